#!/usr/bin/env bash
# Builds the libFuzzer target with the fuzz preset and runs it for the given time:
#   fuzz/run-fuzz.sh SECONDS
# FUZZ_JOBS (default 1) runs that many fuzzing processes at once; FUZZ_BUILD_DIR (default
# build/fuzz) is the build folder. A crash input is copied to tests/hardening/regressions/,
# where the ordinary test run replays it, and the script fails.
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
exit "$status"
