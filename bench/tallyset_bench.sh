#!/usr/bin/env bash
# tallyset's speed against its baselines, in interleaved rounds: check against `cat log > copy`
# (goal: at most 0.5 times its time), show (its short lines), show --format csv and show --format
# json against fennixcd (goals: 1.0, 1.2 and 2 times). Each round runs every program once, one after the other; outputs are
# deleted outside the timing. Reports the median (min, max) of each program's time and of its
# ratio to its baseline in the same round. A benchmark, not a test: run it by hand.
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
cat "$work/log" >/dev/null # into the page cache

python3 - "$bin" "$work" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
bin, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
log = os.path.join(work, "log")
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
]
baseline = {"tallyset check": ("cat log > copy", 0.5), "show (short)": ("fennixcd", 1.0),
            "show --format csv": ("fennixcd", 1.2),
            "show --format json": ("fennixcd", 2.0)}
times = {name: [] for name, _, _ in programs}
for _ in range(rounds):
    for name, command, into in programs:
        if os.path.exists(out):
            os.remove(out)
        start = time.perf_counter()
        if into is None:
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        else:
            with open(into, "wb") as target:
                subprocess.run(command, check=True, stdout=target)
        times[name].append(time.perf_counter() - start)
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
sys.exit(1 if failed else 0)
PY
