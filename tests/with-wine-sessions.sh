#!/usr/bin/env bash
# Two tools/with-wine.sh sessions side by side: a reader watching in the first goes on running when a
# second session starts, reads and ends; then Ctrl+C ends the watch, which leaves its folder stopped.
#     tests/with-wine-sessions.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/tintlamp-sessions-XXXXXX")
watcher=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null && wait "$watcher" 2>/dev/null
  rm -rf "$folder"
}
trap cleanup EXIT
fail() { echo "with-wine-sessions: $*" >&2; exit 1; }

# The first session: its program's process id is the one to watch.
"$top/tools/with-wine.sh" bash -c 'wine "$1" --watch --quiet --interval 100 --output-dir "$2" &
  echo $! >"$3/watch.pid"; wait' first "$build/nowplaying.exe" "Z:${folder//\//\\}" "$folder" &
watcher=$!
for _ in $(seq 1 200); do [ -s "$folder/state.txt" ] && break; sleep 0.1; done
[ -s "$folder/state.txt" ] || fail "the watch in the first session never wrote its folder"
reader=$(cat "$folder/watch.pid")

# The second session starts, reads and ends.
said=$("$top/tools/with-wine.sh" wine "$build/nowplaying.exe" state | tr -d '\r')
[ "$said" = stopped ] || fail "the second session read '$said', expected 'stopped'"
sleep 1
kill -0 "$reader" 2>/dev/null || fail "the second session's end ended the first session's reader"

# Ctrl+C (Wine hands the signal on as one) ends the watch cleanly.
kill -INT "$reader"
wait "$watcher" || fail "the first session ended with $?"
watcher=
[ "$(cat "$folder/state.txt")" = stopped ] || fail "the watch did not leave its folder stopped"
echo "with-wine-sessions: the first session's reader outlived the second session"
