#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs the tests: the Windows
# tests under Wine, the plain logic natively under sanitizers, and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh --tests
tools/build-all.sh
# The zip and the installer first: the installer's test installs the one just built, and the package
# check's test runs the check on doctored copies of the zip.
cmake --build --preset win32 --target package
tools/check-package.sh build/win32
tools/with-wine.sh ctest --preset win32

cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host
tools/fuzz.sh fuzz_query tests/native/fuzz.dict -max_len=2400
tools/fuzz.sh fuzz_tags tests/native/fuzz-tags.dict -max_len=4096
tools/fuzz.sh fuzz_serve "" -max_len=1024
