#!/usr/bin/env bash
# Builds everything and runs tintbench under Wine: each hot path as a ratio to its floor; then
# nowplaying --serve's latencies (to the wire, to chromium's DOM) and its idle CPU, against their targets.
# Pass --json for the same figures as JSON.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p build
# The build's chatter stays out of the figures; a failed build or library check shows it all.
if ! tools/build-all.sh >build/bench-build.log 2>&1; then
  cat build/bench-build.log >&2
  echo "bench: the build or the library check failed; see above (also in build/bench-build.log)" >&2
  exit 1
fi
tools/with-wine.sh wine build/win32/tintbench.exe "$@"
tools/with-wine.sh python3 bench/serve_bench.py --build build/win32 "$@"
