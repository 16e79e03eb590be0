#!/usr/bin/env bash
# Runs a command with the build's own 32-bit Wine prefix and a 24-bit Xvfb display.
# The wine server and the prefix's services start first, detached from every pipe, so that
# nothing the command runs inherits (and holds open) its output.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="$top/build/win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko prompts, and no sound drivers: the programs keep time by the clock without one.
export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv="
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

[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1 || true
# A server left running by the prefix's creation makes this one exit non-zero; either serves.
wineserver -p 60 </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1 || true
# Xvfb runs no window manager: Wine would wait two seconds for one at every window's end.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f </dev/null >/dev/null 2>&1 || true
# A crash is reported at once, not left waiting on Wine's debugger dialog for the test's timeout.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
status=0
"$@" || status=$?
wineserver -k </dev/null >/dev/null 2>&1 || true
exit $status
