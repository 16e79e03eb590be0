#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own that nothing else uses: an older version installed
# silently for the user, the current one over it, the player and the reader run from where it put
# them, a second install refused while the player holds the DLL (nothing changed), the uninstaller
# (nothing of ours left but the page the user edited), then the same for all users. Then, each from
# a clean prefix: an upgrade from a version whose page differs (an unedited page replaced, an edited one
# kept), an uninstall that finds empty folders it did not make (they stay), and an install refused
# while the overlay's nowplaying.exe runs.
#     tests/release/installer-test.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup=$build/iTunesTintlamp-$version-setup.exe
script=$build/_CPack_Packages/win32/NSIS/project.nsi
work=$(mktemp -d "${TMPDIR:-/tmp}/tintlamp-installer-XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv="
server= player= reader=
cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null
  [ -n "$reader" ] && kill "$reader" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "installer-test: $*" >&2; exit 1; }
[ -f "$setup" ] || fail "$setup is missing: build it with cmake --build --preset win32 --target package"
[ -f "$script" ] || fail "$script is missing: it is left by the package build"

wineboot -i </dev/null >/dev/null 2>&1 || true
# The prefix's server, ours alone, ended by its process id.
wineserver -f -p 600 </dev/null >/dev/null 2>&1 &
server=$!
wine wineboot </dev/null >/dev/null 2>&1 || true

users=$WINEPREFIX/drive_c/users/$(whoami)
programs=$users/AppData/Local/Programs/iTunesTintlamp
plugins="$users/AppData/Roaming/Apple Computer/iTunes/iTunes Plug-ins"
overlay=$users/nowplaying
menu="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\iTunesTintlamp'
win() { winepath -w "$1" 2>/dev/null; }
# Every file of the prefix outside Windows' own folder, with its change time: what the installers touch.
files() { (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path "./users/*/Temp" -prune -o \
  -path "./users/*/AppData/Local/Temp" -prune -o -type f -printf '%p %C@\n' | sort); }
entry() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/.*$2 *REG_[A-Z_]* *//p"; }
# The uninstaller runs from a copy in the temporary folder and returns at once: wait for its work.
uninstall() {
  wine "$1" /S "$2"
  for _ in $(seq 1 300); do ! wine reg query "$3" >/dev/null 2>&1 && [ ! -e "$(dirname "$1")" ] && return; sleep 0.1; done
  fail "the uninstaller in $1 did not finish (its key or folder is still there)"
}

# Installed programs find the installed DLL, as typed, with no --dll: tintplay plays a tagged file
# from where the setup put it, and nowplaying --serve, also from there, serves its title.
# installed_programs_find_the_dll PROGRAMS_FOLDER WHAT
installed_programs_find_the_dll() {
  local folder=$1 what=$2 song=$work/Installed\ Song.wav said=$work/serve.errors reading= port= title=
  python3 - "$song" <<'WAVE'
import struct, sys
samples = b"".join(struct.pack("<hh", 9000 if (i // 20) % 2 else -9000, 0) for i in range(8000 * 30))
info = b"INFO"
for tag, text in ((b"INAM", b"Found As Installed"), (b"IART", b"The Setup")):
    info += tag + struct.pack("<I", len(text) + 1) + text + b"\0" + (b"\0" if len(text) % 2 == 0 else b"")
body = b"WAVE" + b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 8000, 32000, 4, 16)
body += b"LIST" + struct.pack("<I", len(info)) + info + b"data" + struct.pack("<I", len(samples)) + samples
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
WAVE
  wine "$folder/tintplay.exe" "$(win "$song")" --seconds 30 >/dev/null 2>"$work/tintplay.errors" &
  player=$!
  wine "$folder/nowplaying.exe" --serve 0 --quiet 2>"$said" &
  reading=$!
  for _ in $(seq 1 150); do
    port=$(sed -n 's|.*serving the overlay at http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$said" | head -1)
    [ -n "$port" ] && title=$(curl -s "http://127.0.0.1:$port/title.txt" || true)
    [ "$title" = "Found As Installed" ] && break
    kill -0 "$reading" 2>/dev/null || break
    kill -0 "$player" 2>/dev/null || break
    sleep 0.2
  done
  kill "$reading" "$player" 2>/dev/null || true
  wait "$reading" "$player" 2>/dev/null || true
  player=
  [ "$title" = "Found As Installed" ] || fail "$what: the installed nowplaying --serve (port '$port') served the title '$title'; it said: $(tr -d '\r' <"$said"); tintplay said: $(tr -d '\r' <"$work/tintplay.errors")"
}

# The overlay holding the DLL: a silent install names it and changes nothing; with /CLOSEOVERLAY it
# closes the overlay (which leaves its folder saying stopped) and installs. Silent without /SIGNIN, no
# start at sign-in. overlay_in_the_way PROGRAMS_FOLDER
overlay_in_the_way() {
  local folder=$1 obs=$work/obs said=$work/overlay.errors overlay= status=0 out=
  mkdir -p "$obs"
  : >"$said"
  wine "$folder/nowplaying.exe" --serve 0 --tray --output-dir "$(win "$obs")" 2>"$said" &
  overlay=$!
  for _ in $(seq 1 150); do grep -q "serving the overlay at" "$said" && break; sleep 0.1; done
  grep -q "serving the overlay at" "$said" || fail "the installed overlay did not start: $(tr -d '\r' <"$said")"
  out=$(wine "$setup" /S /CURRENTUSER 2>&1 | tr -d '\r') || status=$?
  [ $status -eq 3 ] || fail "the install while the overlay ran ended with $status, expected 3"
  [[ $out == *"is in use by the Now playing overlay: quit it (its icon's menu) or give the setup /CLOSEOVERLAY, then retry. Nothing was changed."* ]] ||
    fail "the install while the overlay ran said '$out'"
  kill -0 "$overlay" 2>/dev/null || fail "the refused install ended the overlay"
  status=0
  out=$(wine "$setup" /S /CURRENTUSER /CLOSEOVERLAY 2>&1 | tr -d '\r') || status=$?
  [ $status -eq 0 ] || fail "the install with /CLOSEOVERLAY ended with $status: $out"
  status=0
  wait "$overlay" || status=$?
  [ $status -eq 0 ] || fail "the overlay the setup closed ended with $status: $(tr -d '\r' <"$said")"
  [ "$(cat "$obs/state.txt")" = stopped ] || fail "the overlay the setup closed left its folder saying '$(cat "$obs/state.txt")'"
  [ ! -e "$menu/StartUp/iTunesTintlamp overlay.lnk" ] || fail "a silent install without /SIGNIN starts the overlay at sign-in"
  rm -rf "$obs"
}

before=$(files)

# An older version: the same script under an older version number.
makensis -V1 -DVERSION=0.9.0 "-DOUTFILE=$work/old-setup.exe" "$script" >/dev/null
wine "$work/old-setup.exe" /S /CURRENTUSER || fail "the older version's silent install failed with $?"
[ "$(entry "$key" DisplayVersion)" = 0.9.0 ] || fail "the older version's uninstall entry says '$(entry "$key" DisplayVersion)'"
echo edited >"$work/edited.html"

# The current version over it, with the start at sign-in.
status=0
wine "$setup" /S /CURRENTUSER /SIGNIN || status=$?
[ $status -eq 0 ] || fail "the silent install over 0.9.0 failed with $status"
for file in "$plugins/iTunesTintlamp.dll" "$programs/nowplaying.exe" "$programs/tintplay.exe" "$programs/README.txt" \
  "$programs/LICENSE" "$programs/Uninstall.exe" "$overlay/overlay.html" "$menu/iTunesTintlamp/Now playing overlay.lnk" \
  "$menu/iTunesTintlamp/Overlay folder.lnk" "$menu/StartUp/iTunesTintlamp overlay.lnk"; do
  [ -f "$file" ] || fail "$file was not installed"
done
cmp -s "$build/iTunesTintlamp.dll" "$plugins/iTunesTintlamp.dll" || fail "the plug-ins folder's DLL is not the build's"
cmp -s "$top/apps/nowplaying/overlay.html" "$overlay/overlay.html" || fail "the overlay folder's page is not the built-in one"
[ "$(entry "$key" DisplayVersion)" = "$version" ] || fail "the uninstall entry says version '$(entry "$key" DisplayVersion)', expected $version"
[ "$(entry "$key" UninstallString)" = "\"$(win "$programs")\\Uninstall.exe\" /CURRENTUSER" ] ||
  fail "the uninstall entry runs '$(entry "$key" UninstallString)'"
! wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\iTunesTintlamp' >/dev/null 2>&1 ||
  fail "a per-user install wrote an uninstall entry for all users"
[ "$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' | tr -d '\r' | grep -ci tintlamp)" = 1 ] ||
  fail "more than one uninstall entry after the upgrade"

installed_programs_find_the_dll "$programs" "installed for the user"
overlay_in_the_way "$programs"

# The player as the user has it: the installed DLL loaded from the plug-ins folder, the installed reader
# pointed at it.
wine "$programs/tintplay.exe" --dll "$(win "$plugins")\\iTunesTintlamp.dll" --seconds 60 >/dev/null 2>&1 &
player=$!
read=
for _ in $(seq 1 100); do
  read=$(wine "$programs/nowplaying.exe" --dll "$(win "$plugins")\\iTunesTintlamp.dll" --json 2>&1 | tr -d '\r')
  [[ $read == *'"state": "playing"'* ]] && break
  sleep 0.2
done
[[ $read == *'"title": "Lumawinky Demo"'*'"state": "playing"'* ]] || fail "the installed nowplaying read '$read' while the installed DLL played"
wine "$programs/nowplaying.exe" --quiet --dll "$(win "$plugins")\\iTunesTintlamp.dll" --output-dir "$(win "$overlay")" ||
  fail "the installed nowplaying could not keep the overlay folder"

# Installing while the player holds the DLL: refused in words, and not one file touched.
held=$(files)
status=0
said=$(wine "$setup" /S /CURRENTUSER 2>&1 | tr -d '\r') || status=$?
[ $status -eq 3 ] || fail "the install while the player held the DLL ended with $status, expected 3"
[[ $said == *"close the player, then retry"* ]] || fail "the install while the player held the DLL said '$said'"
[ "$(files)" = "$held" ] || fail "the refused install changed files: $(diff <(echo "$held") <(files) || true)"
# And uninstalling: run in place (_?=), so that its own exit code comes back.
status=0
said=$(wine "$programs/Uninstall.exe" /S /CURRENTUSER "_?=$(win "$programs")" 2>&1 | tr -d '\r') || status=$?
[ $status -eq 3 ] || fail "the uninstall while the player held the DLL ended with $status, expected 3"
[[ $said == *"close the player and nowplaying, then retry. Nothing was removed."* ]] ||
  fail "the uninstall while the player held the DLL said '$said'"
[ "$(files)" = "$held" ] || fail "the refused uninstall changed files: $(diff <(echo "$held") <(files) || true)"
wine reg query "$key" >/dev/null 2>&1 || fail "the refused uninstall removed the uninstall entry"
kill "$player"
wait "$player" 2>/dev/null || true
player=

# The user's own page stays; everything else of ours goes.
echo "<!-- my colours -->" >>"$overlay/overlay.html"
edited=$(cat "$overlay/overlay.html")
uninstall "$programs/Uninstall.exe" /CURRENTUSER "$key"
[ "$(cat "$overlay/overlay.html" 2>/dev/null)" = "$edited" ] || fail "the uninstaller did not keep the edited overlay.html"
rm "$overlay/overlay.html"
left=$(diff <(echo "$before") <(files) || true)
[ -z "$left" ] || fail "the uninstaller left (or took) files: $left"
for folder in "$programs" "$users/AppData/Roaming/Apple Computer" "$menu/iTunesTintlamp"; do
  [ ! -e "$folder" ] || fail "the uninstaller left $folder"
done
rmdir "$overlay" || fail "the uninstaller left files in $overlay"

# For all users: Program Files, the player's own plug-ins folder, HKLM.
allkey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\iTunesTintlamp'
wine "$setup" /S /ALLUSERS || fail "the silent install for all users failed with $?"
for file in "$WINEPREFIX/drive_c/Program Files/iTunes/Plug-ins/iTunesTintlamp.dll" \
  "$WINEPREFIX/drive_c/Program Files/iTunesTintlamp/nowplaying.exe"; do
  [ -f "$file" ] || fail "$file was not installed for all users"
done
[ "$(entry "$allkey" DisplayVersion)" = "$version" ] || fail "no uninstall entry for all users"
installed_programs_find_the_dll "$WINEPREFIX/drive_c/Program Files/iTunesTintlamp" "installed for all users"
! wine reg query "$key" >/dev/null 2>&1 || fail "an install for all users wrote a per-user uninstall entry"
uninstall "$WINEPREFIX/drive_c/Program Files/iTunesTintlamp/Uninstall.exe" /ALLUSERS "$allkey"
rm -f "$overlay/overlay.html"
rmdir "$overlay" 2>/dev/null || true
left=$(diff <(echo "$before") <(files) || true)
[ -z "$left" ] || fail "the uninstaller for all users left (or took) files: $left"
[ ! -e "$WINEPREFIX/drive_c/Program Files/iTunes" ] || fail "the uninstaller left the player's folder it made"

# Each case below starts from the prefix as it was before any install, and leaves it so.

# A per-user install of SETUP that must succeed, then (for the uninstall below) its uninstaller.
install_for_user() { wine "$1" /S /CURRENTUSER || fail "the silent install of $(basename "$1") failed with $?"; }
uninstall_for_user() { uninstall "$programs/Uninstall.exe" /CURRENTUSER "$key"; }

# Upgrading from a version whose page differs from ours: the page it put there, unedited, is replaced by
# ours; once the user has edited it, it is kept.
upgrade_replaces_only_an_unedited_page() {
  local page=$work/page-0.9.0.html edited
  { cat "$top/apps/nowplaying/overlay.html"; echo "<!-- the page of 0.9.0 -->"; } >"$page"
  sed "s|^!define PAGE .*|!define PAGE \"$page\"|" "$script" >"$work/page-0.9.0.nsi"
  makensis -V1 -DVERSION=0.9.0 "-DOUTFILE=$work/page-0.9.0-setup.exe" "$work/page-0.9.0.nsi" >/dev/null
  for edit in no yes; do
    install_for_user "$work/page-0.9.0-setup.exe"
    cmp -s "$page" "$overlay/overlay.html" || fail "0.9.0 did not put its own page in the overlay folder"
    [ $edit = no ] || echo "<!-- my colours -->" >>"$overlay/overlay.html"
    edited=$(cat "$overlay/overlay.html")
    install_for_user "$setup"
    if [ $edit = no ]; then
      cmp -s "$top/apps/nowplaying/overlay.html" "$overlay/overlay.html" ||
        fail "the upgrade from 0.9.0 did not replace its unedited page with this version's"
    else
      [ "$(cat "$overlay/overlay.html")" = "$edited" ] || fail "the upgrade from 0.9.0 replaced the page the user edited"
    fi
    uninstall_for_user
    rm -f "$overlay/overlay.html"
    [ ! -e "$overlay" ] || rmdir "$overlay" || fail "the uninstaller left files in $overlay"
  done
}

# The plug-ins folder's parents that were there before, empty, are the user's: the uninstaller takes away
# only the folders the setup made.
uninstall_keeps_the_folders_it_found() {
  local roaming=$users/AppData/Roaming found
  for found in "$roaming/Apple Computer" "$roaming/Apple Computer/iTunes"; do
    mkdir -p "$found"
    install_for_user "$setup"
    [ -f "$plugins/iTunesTintlamp.dll" ] || fail "no DLL in the plug-ins folder under $found"
    uninstall_for_user
    [ ! -e "$plugins" ] || fail "the uninstaller left the plug-ins folder it made under $found"
    [ -d "$found" ] || fail "the uninstaller removed $found, which was there (empty) before the install"
    rm -r "$roaming/Apple Computer"
  done
}

# Installing while the overlay's nowplaying.exe runs (reading a DLL of its own, so that only the program is
# held): refused in words, and not one file touched.
install_refused_while_the_overlay_runs() {
  local status said held
  install_for_user "$setup"
  mkdir -p "$work/elsewhere"
  cp "$build/iTunesTintlamp.dll" "$work/elsewhere/"
  rm -f "$work/overlay-read.txt"
  wine "$programs/nowplaying.exe" --watch --quiet --output "$(win "$work/overlay-read.txt")" \
    --dll "$(win "$work/elsewhere")\\iTunesTintlamp.dll" >"$work/overlay-said.txt" 2>&1 &
  reader=$!
  for _ in $(seq 1 100); do [ -e "$work/overlay-read.txt" ] && break; sleep 0.1; done
  [ -e "$work/overlay-read.txt" ] || fail "the installed nowplaying --watch wrote nothing: $(cat "$work/overlay-said.txt")"
  held=$(files)
  status=0
  said=$(wine "$setup" /S /CURRENTUSER 2>&1 | tr -d '\r') || status=$?
  [ $status -eq 3 ] || fail "the install while nowplaying.exe ran ended with $status, expected 3"
  [[ $said == *"nowplaying.exe is in use by nowplaying: end it"*"Nothing was changed."* ]] ||
    fail "the install while nowplaying.exe ran said '$said'"
  [ "$(files)" = "$held" ] || fail "the install refused while nowplaying.exe ran changed files: $(diff <(echo "$held") <(files) || true)"
  kill "$reader"
  wait "$reader" 2>/dev/null || true
  reader=
  uninstall_for_user
  rmdir "$overlay" 2>/dev/null || true
}

upgrade_replaces_only_an_unedited_page
uninstall_keeps_the_folders_it_found
install_refused_while_the_overlay_runs
left=$(diff <(echo "$before") <(files) || true)
[ -z "$left" ] || fail "the upgrades, uninstalls and refused install left (or took) files: $left"
echo "installer-test: upgrade, use, refusal while held, uninstall and all-users install as expected; an unedited page upgraded, an edited one kept, found folders kept, refused while nowplaying.exe runs"
