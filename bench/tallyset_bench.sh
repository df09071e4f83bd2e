#!/usr/bin/env bash
# tallyset's speed against its baselines, in interleaved rounds: check against `cat log > copy`
# (goal: at most 0.5 times its time), show (its short lines), show --format csv and show --format
# json against fennixcd (goals: 1.0, 1.2 and 2 times); show -n 10 against `tail -n 10` of
# fennixcd's output of the same log (goal 1.0), show --grep of a fixed text against `grep -F` over
# that output (goal 1.0; on one core 2.0) and of an extended regular expression against `grep -E`
# (goal 1.5).
# Each round runs every program once, one after the other; outputs are deleted outside the
# timing. Reports the median (min, max) of each program's time and of its ratio to its baseline
# in the same round. Then the time from the start of `show -n 10 --follow` on a log of four times
# the entries to its tenth line read from its pipe (goal: 10 ms), in as many rounds. Ends with 1
# when a goal is missed. A benchmark, not a test: run it by hand.
# Usage: bench/tallyset_bench.sh [bin folder] [entries] [rounds] [folder]
set -euo pipefail
bin=${1:-build/default/bin}
entries=${2:-1000000}
rounds=${3:-11}
work=${4:-/tmp}/tallyset-bench.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
unset MARKLET_KEY MARKLET_KEY_FILE

# A log of the given size from one marklet entry, doubled again and again.
"$bin/marklet" "$work/first.log" "A bench entry with a message of a usual length, user started job" \
    >/dev/null
cp "$work/first.log" "$work/log" # the header entry first, as check expects
while [ $(($(stat -c %s "$work/log") / 331)) -lt "$entries" ]; do
    cat "$work/log" "$work/log" >"$work/log2" && mv "$work/log2" "$work/log"
done
head -c $((entries * 331)) "$work/log" >"$work/log2" && mv "$work/log2" "$work/log"
# fennixcd's output of the log, the input of tail and grep.
"$bin/fennixcd" "$work/log" "$work/csv" >/dev/null
# The follower's log: four copies of the log, the header entry of the copies after the first
# among the others as any entry.
cat "$work/log" "$work/log" "$work/log" "$work/log" >"$work/big.log"
cat "$work/log" "$work/csv" >/dev/null # into the page cache

python3 - "$bin" "$work" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
bin, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
log = os.path.join(work, "log")
csv = os.path.join(work, "csv")
# A fixed text and an expression that no entry holds, so that both sides read everything.
text, expression = "backup aborted", "fa.led|ok$"
out = os.path.join(work, "out")
tallyset = os.path.join(bin, "tallyset")
# Each program as it is started, and the file its standard output is sent to, if any: opened
# here as a shell's redirection would open it, so that no shell is timed with one program only.
programs = [
    ("cat log > copy", ["cat", log], out),
    ("tallyset check", [tallyset, "check", log], None),
    ("fennixcd", [os.path.join(bin, "fennixcd"), log, out], None),
    ("show (short)", [tallyset, "show", log], out),
    ("show --format csv", [tallyset, "show", "--format", "csv", log], out),
    ("show --format json", [tallyset, "show", "--format", "json", log], out),
    ("tail -n 10 csv", ["tail", "-n", "10", csv], out),
    ("show -n 10", [tallyset, "show", "-n", "10", log], out),
    ("grep -F csv", ["grep", "-F", text, csv], out),
    ("show --grep TEXT", [tallyset, "show", "--grep", text, log], out),
    ("grep -E csv", ["grep", "-E", expression, csv], out),
    ("show --grep REGEX", [tallyset, "show", "--grep", expression, log], out),
]
# The programs whose status 1 means "nothing found", not a failure.
finders = {"grep -F csv", "grep -E csv"}
baseline = {"tallyset check": ("cat log > copy", 0.5), "show (short)": ("fennixcd", 1.0),
            "show --format csv": ("fennixcd", 1.2),
            "show --format json": ("fennixcd", 2.0), "show -n 10": ("tail -n 10 csv", 1.0),
            "show --grep TEXT": ("grep -F csv", 1.0),
            "show --grep REGEX": ("grep -E csv", 1.5)}
times = {name: [] for name, _, _ in programs}
for _ in range(rounds):
    for name, command, into in programs:
        if os.path.exists(out):
            os.remove(out)
        start = time.perf_counter()
        if into is None:
            done = subprocess.run(command, stdout=subprocess.DEVNULL)
        else:
            with open(into, "wb") as target:
                done = subprocess.run(command, stdout=target)
        times[name].append(time.perf_counter() - start)
        if done.returncode != 0 and not (name in finders and done.returncode == 1):
            sys.exit("%s failed with status %d" % (name, done.returncode))
    os.remove(out)
failed = False
print("%-20s %9s %9s %9s   %s" % ("program", "median s", "min s", "max s", "ratio median (min, max)"))
for name, _, _ in programs:
    t = times[name]
    line = "%-20s %9.3f %9.3f %9.3f" % (name, statistics.median(t), min(t), max(t))
    if name in baseline:
        base, goal = baseline[name]
        ratios = [a / b for a, b in zip(t, times[base])]
        median = statistics.median(ratios)
        ok = median <= goal
        failed |= not ok
        line += "   %.2f (%.2f, %.2f) vs %s, goal %.1f %s" % (
            median, min(ratios), max(ratios), base, goal, "ok" if ok else "MISSED")
    print(line)

# The same --grep and grep -F on one core (the first this process may run on), where the
# threads cannot hide the work: goal 2.0. Twice: first with both files' pages in the cache as
# this script wrote them, then with both files' pages dropped and read back in by one read, as
# a reader finds a log that came from the disk or the share. The kernel keeps pages it was
# written in small pieces and pages it read ahead in large ones, and finding a page costs the
# same whatever its size: the log is three times the bytes of its csv, so the first figure
# weighs that more. The goal is judged on the second; both are printed.
cores = sorted(os.sched_getaffinity(0))
commands = {name: command for name, command, _ in programs
            if name in ("grep -F csv", "show --grep TEXT")}


def read_in_again(path):
    """Drops the file's clean pages from the cache, then reads it once, as a cold reader does."""
    with open(path, "rb") as f:
        os.fsync(f.fileno())
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        while f.read(1 << 20):
            pass


for state in ("as written", "read in"):
    if state == "read in":
        read_in_again(log)
        read_in_again(csv)
    pinned = {"grep -F csv": [], "show --grep TEXT": []}
    for _ in range(rounds):
        for name in pinned:
            if os.path.exists(out):
                os.remove(out)
            with open(out, "wb") as target:
                start = time.perf_counter()
                done = subprocess.run(commands[name], stdout=target,
                                      preexec_fn=lambda: os.sched_setaffinity(0, {cores[0]}))
                pinned[name].append(time.perf_counter() - start)
            if done.returncode not in (0, 1):
                sys.exit("%s on one core failed with status %d" % (name, done.returncode))
    os.remove(out)
    for name in pinned:
        t = pinned[name]
        line = "%-20s %9.3f %9.3f %9.3f" % (name + ", 1 core", statistics.median(t), min(t),
                                            max(t))
        if name == "show --grep TEXT":
            ratios = [a / b for a, b in zip(t, pinned["grep -F csv"])]
            median = statistics.median(ratios)
            judged = state == "read in"
            ok = median <= 2.0
            failed |= judged and not ok
            line += "   %.2f (%.2f, %.2f) vs grep -F csv, 1 core, pages %s%s" % (
                median, min(ratios), max(ratios), state,
                (", goal 2.0 " + ("ok" if ok else "MISSED")) if judged else "")
        print(line)

# show -n 10 --follow on the large log: from just before the process is started to its tenth
# line read from its pipe; then it is stopped, outside the timing.
big = os.path.join(work, "big.log")
follow = []
for _ in range(rounds):
    start = time.perf_counter()
    child = subprocess.Popen([tallyset, "show", "-n", "10", "--follow", big],
                             stdout=subprocess.PIPE)
    for _ in range(10):
        child.stdout.readline()
    follow.append(time.perf_counter() - start)
    child.terminate()
    child.communicate()
median = statistics.median(follow) * 1000
ok = median <= 10.0
failed |= not ok
print("%-20s %9.1f %9.1f %9.1f   ms to its 10th line on %d entries, goal 10 ms %s" % (
    "show -n 10 --follow", median, min(follow) * 1000, max(follow) * 1000,
    4 * os.path.getsize(log) // 331, "ok" if ok else "MISSED"))
sys.exit(1 if failed else 0)
PY
