#!/usr/bin/env bash
# tallyset stats against fennixcd over the same log, in interleaved rounds (goal: at most 1.0
# times fennixcd's time). Each round runs both, one after the other; fennixcd's output is deleted
# outside the timing. Reports the median (min, max) of each program's time and of the ratio in
# the same round. Four logs: one entry repeated (the bench log of tallyset_bench.sh), a year of
# varied entries built by hand, an office's year (300 users, 2,000 messages; goal 1.0) and the
# same office whose every message is its own (goal 1.5). CPUS, a taskset list (0, 0,1), runs
# both programs on those processors only. A benchmark, not a test: run it by hand.
# Usage: [CPUS=list] bench/stats_bench.sh [bin folder] [entries] [rounds] [folder]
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
for kind in year office messages; do
    python3 "$here/../tests/tallyset/stats_log.py" "$work/$kind.log" "$entries" "$kind"
done

python3 - "$bin" "$work" "$rounds" "${CPUS:-}" <<'PY'
import os, statistics, subprocess, sys, time
bin, work, rounds, cpus = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
pin = ["taskset", "-c", cpus] if cpus else []
out = os.path.join(work, "out")
failed = False
print("%-26s %9s %9s %9s   %s" % ("program", "median s", "min s", "max s", "ratio median (min, max)"))
goals = {"messages.log": 1.5}
for name in ("repeated.log", "year.log", "office.log", "messages.log"):
    log = os.path.join(work, name)
    subprocess.run(["cat", log], check=True, stdout=subprocess.DEVNULL)  # into the page cache
    programs = [("fennixcd " + name, pin + [os.path.join(bin, "fennixcd"), log, out]),
                ("stats " + name, pin + [os.path.join(bin, "tallyset"), "stats", log])]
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
            goal = goals.get(name, 1.0)
            ok = median <= goal
            failed |= not ok
            line += "   %.2f (%.2f, %.2f) vs fennixcd, goal %.1f %s" % (
                median, min(ratios), max(ratios), goal, "ok" if ok else "MISSED")
        print(line)
sys.exit(1 if failed else 0)
PY
