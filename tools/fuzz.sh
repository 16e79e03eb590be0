#!/usr/bin/env bash
# A bounded libFuzzer run of one target of the host build: tools/fuzz.sh TARGET DICTIONARY|"" [FLAGS...].
# The corpus and any crash file stay under build/host/; a crash prints the whole report, its trace
# and the crash file's name, and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
dict=${2:-}
shift $(( $# < 2 ? $# : 2 ))
corpus=build/host/fuzz/$target/corpus
artifacts=build/host/fuzz/$target/artifacts/
log=build/host/fuzz/$target/last-run.log
mkdir -p "$corpus" "$artifacts"
args=(-max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 -artifact_prefix="$artifacts")
[ -n "$dict" ] && args+=(-dict="$dict")
if build/host/tests/native/"$target" "${args[@]}" "$@" "$corpus" >"$log" 2>&1; then
  grep -E "^(stat::number_of_executed_units|Done)" "$log" | sed "s/^/$target: /"
else
  cat "$log" >&2
  echo "$target: the fuzzer found a failure; the input that shows it is in $artifacts" >&2
  exit 1
fi
