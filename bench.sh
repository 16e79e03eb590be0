#!/usr/bin/env bash
# Builds everything and runs tintbench under Wine: each hot path as a ratio to its floor.
# Pass --json for the same figures as JSON.
set -euo pipefail
cd "$(dirname "$0")"
tools/build-all.sh >/dev/null
tools/with-wine.sh wine build/win32/tintbench.exe "$@"
