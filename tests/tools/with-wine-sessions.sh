#!/usr/bin/env bash
# Two tools/with-wine.sh sessions side by side: the first, registered, plays a song and watches it; a
# second session starts, reads and ends, and the first one's programs go on running; then Ctrl+C ends
# the watch while the song still plays, which leaves its folder stopped.
#     tests/tools/with-wine-sessions.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/tintlamp-sessions-XXXXXX")
watcher=
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }
# The session ends once its programs have: Ctrl+C for the reader (so it leaves its folder stopped),
# the player stopped; whatever still runs after 5 s is killed.
cleanup() {
  local pid waited
  for name in watch player; do
    pid=$(cat "$folder/$name.pid" 2>/dev/null || true)
    alive "$pid" && kill -INT "$pid" 2>/dev/null
  done
  for name in watch player; do
    pid=$(cat "$folder/$name.pid" 2>/dev/null || true)
    for waited in $(seq 1 50); do alive "$pid" || break; sleep 0.1; done
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
  done
  [ -n "$watcher" ] && wait "$watcher" 2>/dev/null
  rm -rf "$folder"
}
trap cleanup EXIT
fail() { echo "with-wine-sessions: $*" >&2; exit 1; }

# A minute of silence to play: the test's steps take longer than the built-in track.
python3 -c 'import sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(bytes(2 * 8000 * 60)); w.close()' "$folder/Quiet Minute.wav"

# The first session: its own process id (the script's parent), the player's and the reader's are
# written down; the reader's exit code once it has ended.
"$top/tools/with-wine.sh" bash -c 'echo $PPID >"$3/session.pid"
  wine "$4" "$5" & echo $! >"$3/player.pid"
  wine "$1" --watch --quiet --interval 100 --output-dir "$2" & echo $! >"$3/watch.pid"
  status=0; wait $! || status=$?; echo $status >"$3/watch.status"
  kill "$(cat "$3/player.pid")" 2>/dev/null; wait' \
  first "$build/nowplaying.exe" "Z:${folder//\//\\}" "$folder" "$build/tintplay.exe" "Z:${folder//\//\\}\\Quiet Minute.wav" &
watcher=$!
for _ in $(seq 1 300); do [ "$(cat "$folder/state.txt" 2>/dev/null)" = playing ] && break; sleep 0.1; done
[ "$(cat "$folder/state.txt" 2>/dev/null)" = playing ] || fail "the watch in the first session never saw the song play"
reader=$(cat "$folder/watch.pid")
session=$(cat "$folder/session.pid")

# The second session starts, reads and ends; while it runs, the first is registered, by its start time
# (else the second's end would count only on ctest's own session to leave the first one's programs).
said=$("$top/tools/with-wine.sh" bash -c '
  [ "$(cat "$1" 2>/dev/null)" = "$(awk "{print \$22}" "/proc/$2/stat")" ] || { echo "no registration"; exit; }
  wine "$3" state' second "$top/build/win32/wine-sessions/$session" "$session" "$build/nowplaying.exe" | tr -d '\r')
[ "$said" != "no registration" ] || fail "build/win32/wine-sessions/$session does not hold the first session's start time"
[ "$said" = playing ] || fail "the second session read '$said', expected 'playing'"
sleep 1
alive "$reader" || fail "the second session's end ended the first session's reader"
[ "$(cat "$folder/state.txt")" = playing ] || fail "the song stopped before the interrupt"

# Ctrl+C (Wine hands the signal on as one) ends the watch cleanly, while the song still plays.
kill -INT "$reader"
for _ in $(seq 1 150); do [ -s "$folder/watch.status" ] && break; sleep 0.1; done
[ "$(cat "$folder/watch.status" 2>/dev/null)" = 0 ] || fail "the watch did not end with 0 after Ctrl+C"
[ "$(cat "$folder/state.txt")" = stopped ] || fail "the watch did not leave state.txt stopped"
json='{"title": "", "artist": "", "album": "", "state": "stopped"}'
[ "$(cat "$folder/nowplaying.json")" = "$json" ] || fail "the watch left nowplaying.json '$(cat "$folder/nowplaying.json")'"
wait "$watcher" || fail "the first session ended with $?"
watcher=
echo "with-wine-sessions: the first session's reader outlived the second session"
