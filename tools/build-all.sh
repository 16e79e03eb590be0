#!/usr/bin/env bash
# Installs what the build needs, builds the library and its programs, and checks the library.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-packages.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
tools/check-library.sh build/win32/iTunesTintlamp.dll
