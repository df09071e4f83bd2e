#!/usr/bin/env bash
# Makes the fuzzer's starting corpus of real logs with the built marklet:
#   fuzz/make-corpus.sh <marklet> <folder>
# A new log, several entries, damaged logs, tails of 1 and 330 bytes and odd field values.
set -euo pipefail
marklet=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

log() { "$marklet" "$work/$1" "$2" >/dev/null; }
# put <file> <offset> <printf bytes>: overwrites bytes in place.
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
entry=331

log new.log "first event"
cp "$work/new.log" "$out/new.log"

cp "$work/new.log" "$work/several.log"
log several.log ""
log several.log "$(printf 'x%.0s' $(seq 300))"
log several.log 'say "hi", then, "bye"'
log several.log "$(printf '\xc1\xe9 high bytes \xff')"
cp "$work/several.log" "$out/several.log"

cp "$work/several.log" "$out/version102-third.log"
put "$out/version102-third.log" $((2 * entry)) '\x66\x00'

head -c 200 "$work/new.log" >"$out/out-of-step.log"
cat "$work/several.log" >>"$out/out-of-step.log"

head -c $((3 * entry + 1)) "$work/several.log" >"$out/tail-1.log"
head -c $((3 * entry + 330)) "$work/several.log" >"$out/tail-330.log"
head -c 8 "$work/new.log" >"$out/cut-8.log"

# Date and time words at their odd values: year 65535, month 100, day 0, hour -1, minute 100,
# second -32768; then year 0, month 0, day 0, hour 99, minute -10, second 59.
cp "$work/new.log" "$out/odd-words.log"
put "$out/odd-words.log" 2 '\xff\xff\x64\x00\x00\x00\xff\xff\x64\x00\x00\x80'
put "$out/odd-words.log" $((entry + 2)) '\x00\x00\x00\x00\x00\x00\x63\x00\xf6\xff\x3b\x00'

# Text fields without their zero bytes, as damage leaves them.
cp "$work/new.log" "$out/no-zero-bytes.log"
put "$out/no-zero-bytes.log" $((14 + 12)) 'Z'
put "$out/no-zero-bytes.log" $((27 + 47)) '\xaa'
put "$out/no-zero-bytes.log" $((entry - 1)) '\xbb'

: >"$out/empty.log"
