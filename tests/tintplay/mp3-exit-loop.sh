#!/usr/bin/env bash
# Plays the tagged test MP3 to its end N times in a row (200 by default) with nowplaying polling beside
# it, in one tools/with-wine.sh session, and counts the plays that did not end with exit 0: tintplay
# once crashed as it exited after an MP3, a few times in a few hundred. Too long for the test run; run
# by hand after a change to how tintplay ends:
#     tests/tintplay/mp3-exit-loop.sh [N]     (needs the build and its media: ./test.sh makes both)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/win32"
plays=${1:-200}
[ -f "$build/tintplay-media/tagged.mp3" ] || "$top/tests/tintplay/make-tintplay-media.sh" "$build/tintplay-media"
exec "$top/tools/with-wine.sh" bash -c '
  build=$1 plays=$2
  song="Z:${build//\//\\}\\tintplay-media\\tagged.mp3"
  stop=$(mktemp)
  ( while [ -e "$stop" ]; do wine "$build/nowplaying.exe" >/dev/null 2>&1 || true; done ) &
  poller=$!
  failed=0
  for play in $(seq 1 "$plays"); do
    status=0
    output=$(wine "$build/tintplay.exe" "$song" 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
      failed=$((failed + 1))
      echo "play $play: exit $status: $(head -c 300 <<<"$output" | tr "\r\n" "  ")"
    fi
  done
  rm -f "$stop"
  wait "$poller"
  echo "mp3-exit-loop: $plays MP3 plays with nowplaying polling, $failed not ending with exit 0 (sound: $TINTLAMP_SOUND)"
  [ "$failed" -eq 0 ]' loop "$build" "$plays"
