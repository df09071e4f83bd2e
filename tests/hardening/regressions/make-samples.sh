#!/usr/bin/env bash
# Makes the sample logs kept beside this script with the built marklet, so that the replay of
# kept inputs always has these cases to check:
#   tests/hardening/regressions/make-samples.sh <marklet>
# A valid log, a torn tail, a wrong version, quotes in the texts, a zero byte inside a field.
# Every entry's node address is set to a fixed one, so the files say nothing of this machine.
set -euo pipefail
marklet=$1
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
entry=331

# put <file> <offset> <printf bytes>: overwrites bytes in place.
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# log <file> <message>: appends one entry, then fixes its node address.
log() {
  env -u MARKLET_KEY -u MARKLET_KEY_FILE \
    "$marklet" "$work/$1" "$2" >/dev/null
  local size
  size=$(stat -c %s "$work/$1")
  for ((at = 0; at < size; at += entry)); do put "$work/$1" $((at + 14)) '00001B8A2C4F'; done
}

log valid.log "first event"
cp "$work/valid.log" "$out/sample-valid.log"

head -c $((2 * entry + 100)) "$work/valid.log" >"$out/sample-torn-tail.log"
head -c 100 "$work/valid.log" >>"$out/sample-torn-tail.log"

cp "$work/valid.log" "$out/sample-wrong-version.log"
put "$out/sample-wrong-version.log" "$entry" '\x66\x00'

log quotes.log 'say "hi", then "" and a lone " at the end"'
cp "$work/quotes.log" "$out/sample-quotes.log"

# A raw zero byte in the middle of the login name and of the message, as damage leaves them.
cp "$work/valid.log" "$out/sample-zero-in-field.log"
put "$out/sample-zero-in-field.log" $((entry + 27 + 2)) '\x00'
put "$out/sample-zero-in-field.log" $((entry + 75 + 3)) '\x00'
