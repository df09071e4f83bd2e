#!/usr/bin/env bash
# The Wine run checks the programs as they stood when it began: a build that writes them anew
# while it runs (a linker writes a program in place, a piece at a time) changes none of its
# results. Its check of the translators on odd logs is made while the translators in both of
# its folders are cut to a program half written, the moment the run has begun.
#
# usage: rebuilt-during-run.sh [windows-bin-dir] [linux-bin-dir]
#   defaults: build/windows/bin and build/default/bin of this checkout
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
winbin="$(cd "${1:-$root/build/windows/bin}" && pwd)" || exit 2
linbin="$(cd "${2:-$root/build/default/bin}" && pwd)" || exit 2
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wine-rebuilt.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/windows" "$scratch/linux" &&
    cp -p "$winbin"/{marklet,fennix,fennixcd,tallyset,start_closed,hold_unshared}.exe \
        "$scratch/windows/" &&
    cp -p "$linbin"/{marklet,fennix,fennixcd,tallyset} "$scratch/linux/" || exit 2

WINE_E2E_ONLY="^the translators give the Linux build's status and output on odd logs$" \
    "$root/tests/windows/run-wine-e2e.sh" "$scratch/windows" "$scratch/linux" \
    >"$scratch/run.txt" 2>&1 &
run=$!
tries=0
while ! grep -q '^Preparing the Wine prefix' "$scratch/run.txt" && [ $tries -lt 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
# The build writes them anew now: each is half written while the run goes on.
for program in windows/fennix.exe windows/fennixcd.exe linux/fennix linux/fennixcd; do
    truncate -s 4096 "$scratch/$program"
done
wait "$run"
ended=$?
if [ "$ended" -eq 0 ] && [ "$(tail -n 1 "$scratch/run.txt")" = "1 passed, 0 failed, 0 skipped" ]
then
    echo "ok   the Wine run checks the programs as they stood when it began"
    exit 0
fi
cat "$scratch/run.txt"
echo "FAIL the Wine run checks the programs as they stood when it began"
exit 1
