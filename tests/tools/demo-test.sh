#!/usr/bin/env bash
# The README's main job: tools/demo.sh plays the built-in track and a second process reads it. Both lines
# it prints are checked: the screenshot is a PNG of the window, and the read is the built-in track, playing.
#     tests/tools/demo-test.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "demo-test: $*" >&2; echo "--- the demo printed:" >&2; printf '%s\n' "$output" >&2; exit 1; }
output=$("$top/tools/demo.sh" 2>&1) || fail "the demo failed"
echo "$output"
shot=$(sed -n 's/^Screenshot of the visualizer during playback: //p' <<<"$output")
read=$(sed -n 's/^Read by a second process (nowplaying --json): //p' <<<"$output")
[ -n "$shot" ] || fail "no screenshot line"
[ -s "$shot" ] && [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the screenshot $shot is not a PNG file"
expected='{"title": "Lumawinky Demo", "artist": "iTunesTintlamp", "album": "Built-in Tones", "state": "playing"}'
[ "$read" = "$expected" ] || fail "the second process read '$read', not '$expected'"
