#!/usr/bin/env bash
# Runs a command with the build's own 32-bit Wine prefix and a 24-bit Xvfb display.
# The wine server and the prefix's services start first, detached from every pipe, so that
# nothing the command runs inherits (and holds open) its output.
# Sessions may run side by side (the player in one terminal, the reader in another): each one
# registers itself, and only the last to end stops the prefix's server and what still runs in it.
# Each session has a sound device of its own: a private PulseAudio server with a null sink, which
# Wine's winepulse driver plays to in real time. TINTLAMP_SOUND=none runs a session without one, so
# that programs keep time by the clock; the session's programs see which in TINTLAMP_SOUND.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="$top/build/win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export TINTLAMP_SOUND=${TINTLAMP_SOUND:-pulse}
case $TINTLAMP_SOUND in
  # No Mono or Gecko prompts; ALSA never: the device is the session's own server or none.
  pulse) export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv=" ;;
  none) export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv=" ;;
  *) echo "with-wine: TINTLAMP_SOUND is pulse or none, not '$TINTLAMP_SOUND'" >&2; exit 2 ;;
esac
mkdir -p "$top/build/win32"

# TINTLAMP_OWN_DISPLAY=1 uses the machine's display when it has one; tests always take Xvfb's 24 bits.
managed=N
if [ -n "${TINTLAMP_OWN_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ] && [ -z "${TINTLAMP_IN_XVFB:-}" ]; then
  TINTLAMP_IN_XVFB=own
  managed=Y
fi
if [ -z "${TINTLAMP_IN_XVFB:-}" ]; then
  TINTLAMP_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

# The sessions of this prefix: one file per running session, named by its process id and holding
# its start time, so that a session killed without its cleanup (or a reused id) does not count.
sessions="$top/build/win32/wine-sessions"
mkdir -p "$sessions"
started() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null; }
others() {
  local file pid
  for file in "$sessions"/*; do
    [ -e "$file" ] || continue
    pid=${file##*/}
    if [ "$pid" != $$ ] && [ -n "$(started "$pid")" ] && [ "$(started "$pid")" = "$(cat "$file")" ]; then
      echo "$pid"
    elif [ "$pid" != $$ ]; then
      rm -f "$file"
    fi
  done
}
# The last session out stops the server, and with it anything its programs left running; with
# other sessions still running, the server is theirs and stays.
leave() {
  rm -f "$sessions/$$"
  if [ -z "$(others)" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
  fi
}
# Under a lock that only these steps hold, never the programs: a session killed mid-run leaves
# no lock behind.
(flock 9 && started $$ >"$sessions/$$") 9>"$sessions.lock"

# The session's sound server, in a folder of its own (socket, runtime and state), ended by its process
# id once the session's programs have ended.
pulse= pulse_pid=
end_pulse() {
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  [ -z "$pulse" ] || rm -rf "$pulse"
}
trap '(flock 9 && leave) 9>"$sessions.lock"; end_pulse' EXIT
unset PULSE_SERVER
if [ "$TINTLAMP_SOUND" = pulse ]; then
  command -v pulseaudio >/dev/null ||
    { echo "with-wine: no pulseaudio (tools/ensure-packages.sh installs it; TINTLAMP_SOUND=none runs without sound)" >&2; exit 1; }
  # A short path: a socket's name has room for about a hundred characters.
  pulse=$(mktemp -d "${TMPDIR:-/tmp}/tintlamp-pulse-XXXXXX")
  mkdir "$pulse/runtime" "$pulse/state"
  XDG_RUNTIME_DIR="$pulse/runtime" PULSE_RUNTIME_PATH="$pulse/runtime" PULSE_STATE_PATH="$pulse/state" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --disable-shm=true \
    --load="module-null-sink sink_name=null" \
    --load="module-native-protocol-unix socket=$pulse/native auth-anonymous=1" </dev/null >"$pulse/log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 1 100); do [ -S "$pulse/native" ] && break; sleep 0.1; done
  [ -S "$pulse/native" ] || { echo "with-wine: the sound server did not start:" >&2; cat "$pulse/log" >&2; exit 1; }
  export PULSE_SERVER="unix:$pulse/native"
fi

[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1 || true
# A server left running by the prefix's creation or by another session makes this one exit
# non-zero; either serves.
wineserver -p 60 </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1 || true
# Xvfb runs no window manager: Wine would wait two seconds for one at every window's end.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f </dev/null >/dev/null 2>&1 || true
# A crash is reported at once, not left waiting on Wine's debugger dialog for the test's timeout.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
status=0
"$@" || status=$?
exit $status
