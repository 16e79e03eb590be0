#!/usr/bin/env bash
# tools/check-package.sh on the release as built (it passes), then on doctored copies of its zip that
# must never reach a user, each refused with its reason: a file too many, a file missing, and a
# tintplay.exe that imports Media Foundation (a Windows "N" edition has none: tintplay loads it only
# when it needs it).
#     tests/release/package-check-test.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=iTunesTintlamp-$version-win32
fail() { echo "package-check-test: $*" >&2; exit 1; }
[ -f "$build/$name.zip" ] || fail "$build/$name.zip is missing: build it with cmake --build --preset win32 --target package"
work=$(mktemp -d "${TMPDIR:-/tmp}/tintlamp-package-check-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A build folder of the test's own: everything of the build's (linked, not copied) but the zip under test.
checked=$work/build
mkdir "$checked"
for entry in "$build"/*; do
  [ "$entry" = "$build/$name.zip" ] || ln -s "$entry" "$checked/"
done

# Two programs as small as they come, one importing each of Media Foundation's DLLs.
cat >"$work/mfplat.c" <<'EOF'
#include <mfapi.h>
int main(void) { return MFStartup(MF_VERSION, MFSTARTUP_LITE) != 0; }
EOF
cat >"$work/mfreadwrite.c" <<'EOF'
#include <mfidl.h>
#include <mfreadwrite.h>
int main(void) { IMFSourceReader* reader = 0; return MFCreateSourceReaderFromURL(L"a.mp3", 0, &reader) != 0; }
EOF
for dll in mfplat mfreadwrite; do
  i686-w64-mingw32-gcc -O -s -o "$work/$dll.exe" "$work/$dll.c" -l$dll
done

# The zip unpacked afresh, changed by the case, packed again in its place.
doctor() {
  rm -rf "$work/unpacked" "$checked/$name.zip"
  mkdir "$work/unpacked"
  (cd "$work/unpacked" && cmake -E tar xf "$build/$name.zip")
  (cd "$work/unpacked/$name" && eval "$1")
  (cd "$work/unpacked" && cmake -E tar cf "$checked/$name.zip" --format=zip "$name")
}

doctor true
said=$("$top/tools/check-package.sh" "$checked" 2>&1) || fail "the zip as built, repacked, was refused: $said"

# Each case: what is done to the unpacked zip, and the words the check must refuse it with.
cases=(
  "echo '{}' >nowplaying.json|holds"
  "rm LICENSE|holds"
  "cp '$work/mfplat.exe' tintplay.exe|tintplay.exe imports mfplat.dll"
  "cp '$work/mfreadwrite.exe' tintplay.exe|tintplay.exe imports mfreadwrite.dll"
)
for c in "${cases[@]}"; do
  change=${c%|*} words=${c##*|}
  doctor "$change"
  status=0
  said=$("$top/tools/check-package.sh" "$checked" 2>&1) || status=$?
  [ $status -ne 0 ] || fail "a zip doctored with '$change' passed the check: $said"
  [[ $said == *"$words"* ]] || fail "a zip doctored with '$change' was refused with '$said', not for '$words'"
done
echo "package-check-test: the zip as built passes; an extra file, a missing one and Media Foundation imports are refused"
