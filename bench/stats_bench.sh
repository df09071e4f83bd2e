#!/usr/bin/env bash
# tallyset stats against fennixcd over the same log, in interleaved rounds (goal: at most 1.0
# times fennixcd's time). Each round runs both, one after the other; fennixcd's output is deleted
# outside the timing. Reports the median (min, max) of each program's time and of the ratio in
# the same round. Two logs: one entry repeated (the bench log of tallyset_bench.sh) and a year of
# varied entries built by hand. A benchmark, not a test: run it by hand.
# Usage: bench/stats_bench.sh [bin folder] [entries] [rounds] [folder]
set -euo pipefail
bin=${1:-build/default/bin}
entries=${2:-1000000}
rounds=${3:-11}
work=${4:-/tmp}/stats-bench.$$
here=$(CDPATH="" cd -- "$(dirname -- "$0")" && pwd)
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
unset MARKLET_KEY MARKLET_KEY_FILE

"$bin/marklet" "$work/first.log" "A bench entry with a message of a usual length, user started job" \
    >/dev/null
cp "$work/first.log" "$work/repeated.log"
while [ $(($(stat -c %s "$work/repeated.log") / 331)) -lt "$entries" ]; do
    cat "$work/repeated.log" "$work/repeated.log" >"$work/log2" && mv "$work/log2" "$work/repeated.log"
done
head -c $((entries * 331)) "$work/repeated.log" >"$work/log2" && mv "$work/log2" "$work/repeated.log"
python3 "$here/../tests/tallyset/stats_log.py" "$work/year.log" "$entries" year

python3 - "$bin" "$work" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
bin, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = os.path.join(work, "out")
failed = False
print("%-26s %9s %9s %9s   %s" % ("program", "median s", "min s", "max s", "ratio median (min, max)"))
for name in ("repeated.log", "year.log"):
    log = os.path.join(work, name)
    subprocess.run(["cat", log], check=True, stdout=subprocess.DEVNULL)  # into the page cache
    programs = [("fennixcd " + name, [os.path.join(bin, "fennixcd"), log, out]),
                ("stats " + name, [os.path.join(bin, "tallyset"), "stats", log])]
    times = {p: [] for p, _ in programs}
    for _ in range(rounds):
        for p, command in programs:
            if os.path.exists(out):
                os.remove(out)
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            times[p].append(time.perf_counter() - start)
    if os.path.exists(out):
        os.remove(out)
    for p, _ in programs:
        t = times[p]
        line = "%-26s %9.3f %9.3f %9.3f" % (p, statistics.median(t), min(t), max(t))
        if p.startswith("stats"):
            ratios = [a / b for a, b in zip(t, times[programs[0][0]])]
            median = statistics.median(ratios)
            ok = median <= 1.0
            failed |= not ok
            line += "   %.2f (%.2f, %.2f) vs fennixcd, goal 1.0 %s" % (
                median, min(ratios), max(ratios), "ok" if ok else "MISSED")
        print(line)
sys.exit(1 if failed else 0)
PY
