#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs the tests: the Windows
# tests under Wine, the plain logic natively under sanitizers, and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh clang-14 libclang-rt-14-dev
tools/build-all.sh
tools/with-wine.sh ctest --preset win32

cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host
mkdir -p build/host/fuzz-corpus
build/host/tests/native/fuzz_query -max_total_time="${FUZZ_SECONDS:-30}" -max_len=2400 -print_final_stats=1 \
  -dict=tests/native/fuzz.dict build/host/fuzz-corpus 2>&1 | grep -E "^(stat::number_of_executed_units|Done)|ERROR|SUMMARY"
mkdir -p build/host/fuzz-tags-corpus build/host/fuzz-artifacts
build/host/tests/native/fuzz_tags -max_total_time="${FUZZ_SECONDS:-30}" -max_len=4096 -print_final_stats=1 \
  -dict=tests/native/fuzz-tags.dict -artifact_prefix=build/host/fuzz-artifacts/ build/host/fuzz-tags-corpus 2>&1 |
  grep -E "^(stat::number_of_executed_units|Done)|ERROR|SUMMARY"
