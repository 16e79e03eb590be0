#!/usr/bin/env bash
# The demo: tintplay plays the built-in track through the visualizer while a second process reads
# the now-playing texts with nowplaying; a screenshot of the window is saved.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/win32/demo
mkdir -p "$out"
rm -f "$out/lumawinky.png" "$out/read.txt"
export TINTLAMP_OWN_DISPLAY=1  # a display of the machine's own, if it has one
tools/with-wine.sh bash -c '
  shot=$(winepath -w "$1/lumawinky.png" 2>/dev/null)
  wine build/win32/tintplay.exe --seconds 5 --screenshot-at 3 --screenshot "$shot" &
  player=$!
  for i in $(seq 1 50); do
    wine build/win32/nowplaying.exe --json > "$1/read.txt" 2>&1 || true
    grep -q "\"title\": \"[^\"]" "$1/read.txt" && break
    sleep 0.2
  done
  wait $player' demo "$out"
if [ ! -s "$out/lumawinky.png" ]; then
  echo "demo: no screenshot was saved" >&2
  exit 1
fi
echo "Screenshot of the visualizer during playback: $(pwd)/$out/lumawinky.png"
echo "Read by a second process (nowplaying --json): $(tr -d '\r' < "$out/read.txt")"
