#!/usr/bin/env bash
# Builds the libFuzzer targets with the fuzz preset and runs the record loop's for the given
# time, then the line formers' (against the layouts' rules written the simple way), --grep's
# expressions' and the seals reader's for half of it each:
#   fuzz/run-fuzz.sh SECONDS
# FUZZ_JOBS (default 1) runs that many fuzzing processes at once; FUZZ_BUILD_DIR (default
# build/fuzz) is the build folder. A crash input is copied to tests/hardening/regressions/,
# where the ordinary test run replays it, and the script fails; a finding of the formers' fuzzer
# stays in the build folder's lines-artifacts/, named in the output.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run-fuzz.sh SECONDS}
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j8
fuzzer=$build/bin/translate_fuzzer

corpus=$build/corpus
artifacts=$build/artifacts
mkdir -p "$corpus" "$artifacts"
rm -f "$artifacts"/*
fuzz/make-corpus.sh "$build/bin/marklet" "$corpus"

options=(-max_total_time="$seconds" -max_len=4096 -print_final_stats=1
         -artifact_prefix="$artifacts/")
if [ "$jobs" -gt 1 ]; then options+=(-fork="$jobs"); fi

status=0
"$fuzzer" "${options[@]}" "$corpus" tests/hardening/regressions || status=$?
for found in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
  [ -e "$found" ] || continue
  cp "$found" tests/hardening/regressions/
  echo "kept $(basename "$found") in tests/hardening/regressions/" >&2
  status=1
done
# The formers' inputs are single entries, not logs, so their findings are not replayed as logs.
lines_artifacts=$build/lines-artifacts
mkdir -p "$build/lines-corpus" "$lines_artifacts"
rm -f "$lines_artifacts"/*
"$build/bin/lines_fuzzer" -max_total_time=$(((seconds + 1) / 2)) -max_len=340 -print_final_stats=1 \
  -artifact_prefix="$lines_artifacts/" "$build/lines-corpus" || status=$?
for found in "$lines_artifacts"/*; do
  [ -e "$found" ] || continue
  echo "the formers' fuzzer found $found" >&2
  status=1
done
# --grep's expressions from hostile bytes, for half of the time as well.
pattern_artifacts=$build/pattern-artifacts
mkdir -p "$build/pattern-corpus" "$pattern_artifacts"
rm -f "$pattern_artifacts"/*
"$build/bin/pattern_fuzzer" -max_total_time=$(((seconds + 1) / 2)) -max_len=2048 -print_final_stats=1 \
  -artifact_prefix="$pattern_artifacts/" "$build/pattern-corpus" || status=$?
for found in "$pattern_artifacts"/*; do
  [ -e "$found" ] || continue
  echo "the expressions' fuzzer found $found" >&2
  status=1
done
# The seals reader and the verifier from hostile seals files and logs, for half of the time too.
seals_artifacts=$build/seals-artifacts
mkdir -p "$build/seals-corpus" "$seals_artifacts"
rm -f "$seals_artifacts"/*
"$build/bin/seals_fuzzer" -max_total_time=$(((seconds + 1) / 2)) -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$seals_artifacts/" "$build/seals-corpus" || status=$?
for found in "$seals_artifacts"/*; do
  [ -e "$found" ] || continue
  echo "the seals' fuzzer found $found" >&2
  status=1
done
exit "$status"
