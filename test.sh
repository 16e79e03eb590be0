#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs the tests under Wine.
set -euo pipefail
cd "$(dirname "$0")"
./build.sh
tools/with-wine.sh ctest --preset win32
