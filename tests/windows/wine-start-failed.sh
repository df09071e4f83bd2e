#!/usr/bin/env bash
# The Wine run tells a start that Wine itself failed (it could not map the shared user data:
# status 1 and its own word, before the program's first instruction) from a program that
# started, whatever that one answered: the first is made again and counted, the second never.
# Here Wine is a stand-in that fails the first start of each command line the Wine way and runs
# every other start by the real Wine: single runs, writers' loops, a follower and a rotate
# beside it, a rotate that waits for a lock, programs stopped by Ctrl-C, a console, and runs
# whose status 1 is their answer (fennix's usage, a second rotate to an archive that exists).
#
# usage: wine-start-failed.sh [windows-bin-dir] [linux-bin-dir]
#   defaults: build/windows/bin and build/default/bin of this checkout
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
winbin="$(cd "${1:-$root/build/windows/bin}" && pwd)" || exit 2
linbin="$(cd "${2:-$root/build/default/bin}" && pwd)" || exit 2
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wine-unstarted.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# starts.txt: "failed <command line>" or "ran <command line>", one a start.
cat >"$scratch/wine64" <<'EOF'
#!/usr/bin/env bash
exec 9>>"$STAND_IN_DIR/starts.lock"
flock 9
if ! grep -qxF "failed $*" "$STAND_IN_DIR/starts.txt" 2>/dev/null; then
    echo "failed $*" >>"$STAND_IN_DIR/starts.txt"
    echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
    exit 1
fi
echo "ran $*" >>"$STAND_IN_DIR/starts.txt"
exec 9>&-
exec "$REAL_WINE" "$@"
EOF
chmod +x "$scratch/wine64"

checks="marklet without its message|fennix without its output|six Windows writers"
checks+="|a writers' lock held on Linux|tallyset rotate while a follower|Ctrl-C while waiting"
checks+="|tallyset.exe reads texts in the code page|tallyset.exe writes wide characters"
real_wine=${WINE:-/usr/lib/wine/wine64}
STAND_IN_DIR=$scratch REAL_WINE=$real_wine WINE=$scratch/wine64 \
    WINE_E2E_ONLY="^($checks)" "$root/tests/windows/run-wine-e2e.sh" "$winbin" "$linbin" \
    >"$scratch/run.txt" 2>&1
ended=$?

fail() {
    cat "$scratch/run.txt"
    echo "     $*"
    echo "FAIL the Wine run makes again only the starts that Wine failed, and counts them"
    exit 1
}
[ "$ended" -eq 0 ] && [ "$(tail -n 1 "$scratch/run.txt")" = "8 passed, 0 failed, 0 skipped" ] ||
    fail "the run ended with status $ended"
failed=$(grep -c '^failed ' "$scratch/starts.txt")
# The run itself: its prefix; the writers' 120 runs; the follower; the rotate during the lock.
[ "$failed" -gt 130 ] || fail "only $failed starts failed"
grep -qx "Wine failed to start a program $failed times; each such run made again" \
    "$scratch/run.txt" || fail "not the $failed failed starts counted"
# Each command line failed once and then ran as many times as the checks start it: a rotate
# to an archive that exists (status 1, nothing on standard output) ran twice, as asked.
rotations=$(grep -c '^ran .*tallyset\.exe rotate ROT\.LOG ROT\.OLD$' "$scratch/starts.txt")
[ "$rotations" -eq 2 ] || fail "the rotate of ROT.LOG ran $rotations times"
usages=$(grep -c '^ran .*fennix\.exe only-one$' "$scratch/starts.txt")
[ "$usages" -eq 1 ] || fail "fennix's usage ran $usages times"
echo "ok   the Wine run makes again only the starts that Wine failed, and counts them ($failed)"
