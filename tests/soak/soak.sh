#!/usr/bin/env bash
# The soak run: many writers, followers and rotations on one log at once, with processes killed
# and stopped at random moments, then a check that nothing was lost, doubled or hidden.
#
#   16 writers   marklet in a loop, each entry with a message of its own (w07-000123); now and
#                then one is killed (SIGKILL) a few milliseconds after it started.
#   3 followers  tallyset show --follow --format json; the third is stopped (SIGSTOP) and resumed
#                (SIGCONT) at random moments, for up to three seconds at a time.
#   rotation     tallyset rotate LOG ARCHIVE every half second, a new archive name each time;
#                now and then the rotate is killed (SIGKILL), at a random moment or as soon as
#                the archive name appears, or the state that a rotate killed between its two
#                names leaves is made by a rotate that ends right after its link (a kill cannot
#                land in those microseconds: rotate-stopped-after-link); then
#                the same command (same archive) is run again until it answers 0 or 1
#                (rotator.py).
#
# After the run the writers stop, the followers are given time to catch up and are stopped with
# SIGTERM, and verify.py checks every invariant and prints a summary with the first violations.
#
# usage: soak.sh <bin-dir> [seconds] [draw]
#   bin-dir  the folder that holds marklet, tallyset and rotate-stopped-after-link
#            (build/default/bin)
#   seconds  how long the writers write (default 20)
#   draw     the number every random choice is drawn from, printed at the start so that a failing run can be
#            run again with the same choices (default: from the clock; SOAK_DRAW also sets it)
# SOAK_KEEP=1 keeps the work folder for a look afterwards. Exit status: 0 when every invariant
# holds, 1 when one fails, 2 when the run could not be set up.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 <bin-dir> [seconds] [draw]" >&2; exit 2; }
bin="$(cd "$1" && pwd)" || exit 2
seconds=${2:-20}
draw=${3:-${SOAK_DRAW:-$(($(date +%s%N) % 2147483647))}}
for program in "$bin/marklet" "$bin/tallyset" "$bin/rotate-stopped-after-link"; do
    [ -x "$program" ] || { echo "soak: missing: $program" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "soak: missing: python3" >&2; exit 2; }
[[ "$seconds" =~ ^[0-9]+$ && "$draw" =~ ^[0-9]+$ ]] ||
    { echo "soak: seconds and draw are whole numbers" >&2; exit 2; }

writers=16
followers=3
rotate_every=0.5
marklet_kill_percent=3   # of marklet runs killed a few milliseconds after their start
rotate_kill_percent=50   # of rotate runs killed (of the first five runs of a rotation)
catch_up_seconds=${SOAK_CATCH_UP:-15}

echo "soak: draw $draw, $seconds s, $writers writers, $followers followers (rerun: $0 $1 $seconds $draw)"

work="$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")" || exit 2
log="$work/SOAK.LOG"
unset MARKLET_KEY MARKLET_KEY_FILE
export LC_ALL=C.UTF-8

# Every background job runs in a process group of its own (job control), so that the clean-up
# ends a job together with the marklet or rotate it is waiting for.
set -m
jobs_started=()
follower_pids=()
cleanup() {
    local pid
    for pid in "${follower_pids[@]}"; do kill -CONT "$pid" 2>/dev/null; done
    for pid in "${jobs_started[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
    wait 2>/dev/null
    if [ "${SOAK_KEEP:-0}" = 1 ]; then
        echo "soak: work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM HUP

# pause <n>: a pause of n tenths of a millisecond, without starting a process: a read with a
# time-out from a pipe that nobody writes.
mkfifo "$work/never" || exit 2
exec {never}<>"$work/never"
pause() {
    local seconds
    printf -v seconds '%d.%04d' $(($1 / 10000)) $(($1 % 10000))
    read -r -t "$seconds" -u "$never"
}

# writer <n>: appends entries until the stop file appears; each run's message and status go to
# its ledger, one line each: "<message> <status>". A run is killed by its own parent, before the
# parent has waited for it, so that the number can name no other process.
writer() {
    local id=$1 n=0 message pid status
    RANDOM=$((draw + 7919 * id))
    local ledger="$work/ledger.$id" output="$work/marklet.$id.out"
    while [ ! -e "$work/stop" ]; do
        n=$((n + 1))
        printf -v message 'w%02d-%06d' "$id" "$n"
        "$bin/marklet" "$log" "$message" >"$output" 2>&1 </dev/null &
        pid=$!
        if [ $((RANDOM % 100)) -lt $marklet_kill_percent ]; then
            pause $((RANDOM % 80))
            kill -KILL "$pid" 2>/dev/null
        fi
        wait "$pid"
        status=$?
        echo "$message $status" >>"$ledger"
        if [ "$status" -ne 0 ] && [ "$status" -ne 137 ]; then
            { echo "$message: status $status"; cat "$output"; } >>"$work/marklet.failures"
        fi
    done
}

# pauser <pid>: stops the follower for 0.2 to 3 s at random moments until the stop file
# appears, and always leaves it running.
pauser() {
    RANDOM=$((draw + 1299709))
    local pid=$1
    while [ ! -e "$work/stop" ]; do
        pause $((1000 + RANDOM % 9000))
        kill -STOP "$pid" 2>/dev/null || break
        echo "stopped $(date +%s.%N)" >>"$work/pauses"
        pause $((2000 + RANDOM % 28000))
        kill -CONT "$pid" 2>/dev/null
    done
    kill -CONT "$pid" 2>/dev/null
}

lines_of() { wc -l <"$1" 2>/dev/null || echo 0; }

# The log begins with its header entry and one entry, so that a follower that starts with the
# last few entries (as tail -f does) still starts at the log's beginning.
"$bin/marklet" "$log" "w00-000001" >/dev/null 2>&1 </dev/null
echo "w00-000001 $?" >"$work/ledger.0"
[ -s "$log" ] || { echo "soak: marklet made no log" >&2; exit 2; }

for f in $(seq 1 $followers); do
    "$bin/tallyset" show --follow --format json "$log" >"$work/follower.$f.out" \
        2>"$work/follower.$f.err" </dev/null &
    follower_pids+=($!)
    jobs_started+=($!)
done
for f in $(seq 1 $followers); do
    tries=0
    while [ "$(lines_of "$work/follower.$f.out")" -lt 2 ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    [ "$(lines_of "$work/follower.$f.out")" -ge 2 ] ||
        { echo "soak: follower $f wrote nothing: $(cat "$work/follower.$f.err")" >&2; exit 2; }
done

start=$SECONDS
for w in $(seq 1 $writers); do
    writer "$w" 2>>"$work/shell.err" &
    jobs_started+=($!)
done
writer_pids=("${jobs_started[@]:$followers}")
python3 "$here/rotator.py" "$bin/tallyset" "$log" "$work" "$draw" $rotate_kill_percent \
    "$rotate_every" 2>>"$work/shell.err" &
rotator_pid=$!
jobs_started+=($!)
pauser "${follower_pids[$((followers - 1))]}" &
pauser_pid=$!
jobs_started+=($!)
# Every job has its group now; without job control the shell tells no job's end on its own.
set +m

# Until it is waited for, an ended job stays a zombie under its number.
ended() { [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || echo Z)" = Z ]; }

sleep "$seconds"
touch "$work/stop"
# Each loop ends after its current run: a marklet waits at most its 10 s for the lock, so a loop
# still running after 30 s is stuck, and is noted and ended.
for pid in "${writer_pids[@]}" "$rotator_pid" "$pauser_pid"; do
    while ! ended "$pid" && [ $((SECONDS - start)) -lt $((seconds + 30)) ]; do sleep 0.1; done
    if ! ended "$pid"; then
        echo "a loop (process group $pid) still ran 30 s after the stop" >>"$work/stuck"
        kill -KILL -- "-$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
done
for pid in "${follower_pids[@]}"; do kill -CONT "$pid" 2>/dev/null; done
echo "soak: writers and rotations stopped after $((SECONDS - start)) s; the followers catch up"

# The followers have caught up when each has written as many lines as the files hold entries;
# a follower that misses entries is given catch_up_seconds.
total=$(python3 "$here/verify.py" --count "$bin" "$work")
deadline=$((SECONDS + catch_up_seconds))
while [ $SECONDS -lt $deadline ]; do
    behind=0
    for f in $(seq 1 $followers); do
        [ "$(lines_of "$work/follower.$f.out")" -ge "$total" ] || behind=1
    done
    [ $behind -eq 0 ] && break
    sleep 0.25
done
# A follower that already ended on its own is noted as such; the others are ended by SIGTERM.
for f in $(seq 1 $followers); do
    pid=${follower_pids[$((f - 1))]}
    ended "$pid" && echo "ended before SIGTERM" >"$work/follower.$f.early"
    kill -TERM "$pid" 2>/dev/null
done
for f in $(seq 1 $followers); do
    pid=${follower_pids[$((f - 1))]}
    tries=0
    while ! ended "$pid" && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    ended "$pid" || { echo "still running 5 s after SIGTERM" >"$work/follower.$f.hung"; kill -KILL "$pid"; }
    wait "$pid" 2>/dev/null
    echo $? >"$work/follower.$f.status"
done
follower_pids=()

python3 "$here/verify.py" "$bin" "$work"
