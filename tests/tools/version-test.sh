#!/usr/bin/env bash
# The version is written once: a scratch copy of the sources with project()'s version raised builds, and
# the registration's announced version, every file's VERSIONINFO, both programs' --version, the zip's
# name, the installer's and the package check all follow it. Runs inside a Wine session.
#     tests/tools/version-test.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tintlamp-version-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "version-test: $*" >&2; exit 1; }
raised=7.8.9
# The sources as they stand (committed or not), without any build.
(cd "$top" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$scratch" && tar -xf -)
sed -i "s/^project(iTunesTintlamp VERSION [0-9.]*/project(iTunesTintlamp VERSION $raised/" "$scratch/CMakeLists.txt"
grep -q "^project(iTunesTintlamp VERSION $raised " "$scratch/CMakeLists.txt" || fail "no project() version to raise"

cd "$scratch"
cmake --preset win32 >build.log 2>&1 || { cat build.log >&2; fail "the raised version does not configure"; }
cmake --build --preset win32 --target iTunesTintlamp tintplay nowplaying common_tests >>build.log 2>&1 ||
  { tail -40 build.log >&2; fail "the raised version does not build"; }
for program in tintplay nowplaying; do
  said=$(wine build/win32/$program.exe --version | tr -d '\r')
  [ "$said" = "$program $raised" ] || fail "$program --version says '$said'"
done
wine build/win32/common_tests.exe --gtest_filter='Release.*' || fail "a binary does not carry $raised"
(cd build/win32 && cpack >>../../build.log 2>&1) || { tail -20 build.log >&2; fail "no package"; }
[ -f "build/win32/iTunesTintlamp-$raised-win32.zip" ] || fail "the zip is not named for $raised"
[ -f "build/win32/iTunesTintlamp-$raised-setup.exe" ] || fail "the installer is not named for $raised"
tools/check-package.sh build/win32
echo "version-test: $raised followed everywhere"
