#!/usr/bin/env bash
# Installs what the build needs, builds the library and its programs, and runs the demo: the
# built-in track played through the visualizer, its texts read by a second process.
set -euo pipefail
cd "$(dirname "$0")"
tools/build-all.sh
tools/demo.sh
