#!/usr/bin/env bash
# Checks the release zip and the installer in a build directory: their names carry the project's version,
# the zip holds exactly the files the build lists for a user (package/files.txt), the DLL inside passes
# the library check, and the programs import no runtime DLL a user's machine lacks (nor Media Foundation, which tintplay loads only
# when it needs it), only the system DLLs allowed for each, and no file carries debugging sections (a user
# has no use for them; they triple the programs' size). README.txt is plain text for users. The installer is a 32-bit program that asks for
# no elevation and carries the same files (tests/release/installer-test.sh installs it under Wine).
# Usage: tools/check-package.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
# The version the build was configured with, from the project's one statement of it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=iTunesTintlamp-$version-win32
zip=$build/$name.zip
fail() { echo "check-package: $zip: $*" >&2; exit 1; }
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
[ -f "$zip" ] || fail "missing"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
listing=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort)
# The files the build lists, once, for the zip and the installer alike.
files=$build/package/files.txt
[ -s "$files" ] || fail "no list of the package's files in $files"
expected=$(sed "s|^|$name/|" "$files" | sort)
[ "$listing" = "$expected" ] || fail "holds
$listing
instead of
$expected"

"$top/tools/check-library.sh" "$unpacked/$name/iTunesTintlamp.dll"
# Each program imports only system DLLs every Windows has (both ADVAPI32, to read where the setup put the
# DLL): tintplay ACM besides (for ADPCM), nowplaying
# the sockets (WS2_32, and MSWSOCK for Asio's AcceptEx).
declare -A allowed=(
  [tintplay]="kernel32.dll msvcrt.dll user32.dll gdi32.dll shell32.dll advapi32.dll ole32.dll winmm.dll msacm32.dll"
  [nowplaying]="kernel32.dll msvcrt.dll user32.dll shell32.dll advapi32.dll ws2_32.dll mswsock.dll"
)
for program in tintplay nowplaying; do
  imports=$(i686-w64-mingw32-objdump -p "$unpacked/$name/$program.exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')
  for unwanted in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll mfplat.dll mfreadwrite.dll; do
    ! grep -qx "$unwanted" <<<"$imports" || fail "$program.exe imports $unwanted"
  done
  for dll in $imports; do
    [[ " ${allowed[$program]} " == *" $dll "* ]] || fail "$program.exe imports $dll, which is not among its allowed system DLLs"
  done
done
while IFS= read -r file; do
  # Text files are no object file: objdump refuses them, and they have no sections to carry.
  sections=$(i686-w64-mingw32-objdump -h "$unpacked/$file" 2>/dev/null) || continue
  ! grep -q ' \.debug' <<<"$sections" || fail "$file carries .debug sections (link it with -s)"
done <<<"$listing"
readme=$unpacked/$name/README.txt
grep -q "^START IN THREE STEPS" "$readme" || fail "README.txt does not start with the three steps"
grep -q "32-bit" "$readme" || fail "README.txt does not say the DLL is 32-bit"
grep -q "iTunesTintlamp-$version-setup.exe" "$readme" || fail "README.txt does not name this version's installer"
# Plain text: no Markdown headings, links or pictures, and nothing about building it.
! grep -nE '^#|\]\(|!\[|`|cmake|tools/|with-wine|\.md\b' "$readme" || fail "README.txt holds Markdown or build instructions (above)"
grep -q "^MIT License" "$unpacked/$name/LICENSE" || fail "LICENSE is not the MIT licence"

setup=$build/iTunesTintlamp-$version-setup.exe
[ -f "$setup" ] || fail "no installer beside it: $setup is missing"
i686-w64-mingw32-objdump -f "$setup" | grep -q 'file format pei-i386' || fail "$setup is not a 32-bit Windows program"
# The manifest sits uncompressed in the installer's resources: per user, no elevation asked for.
grep -aq 'requestedExecutionLevel level="asInvoker"' "$setup" || fail "$setup asks for elevation"
# Its script: the same files the zip holds, and the uninstaller.
script=$build/_CPack_Packages/win32/NSIS/project.nsi
for file in $(cat "$files"); do
  grep -q "^ *File \"\${STAGED}\\\\$file\"" "$script" || fail "the installer's script does not install $file"
done
grep -q '^ *WriteUninstaller ' "$script" || fail "the installer writes no uninstaller"
echo "$zip: $(wc -l <<<"$listing") files; iTunesTintlamp.dll passes the library check; $(basename "$setup") beside it"
