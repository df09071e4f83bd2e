#!/usr/bin/env bash
# Compressed archives against gzip, in interleaved rounds over two logs of the given entries (one
# entry repeated, as tallyset_bench.sh makes it, and a year of an office built by hand):
# tallyset rotate --compress of an archive against gzip -6 of the same file (goal: at most 0.5
# times its wall time, and a compressed size within 5% of gzip -6's), and tallyset show of the
# compressed archive against gzip -dc ARCHIVE | tallyset show - (goal: at most 1.0 times). Each
# round runs each pair once, one after the other; outputs go to files that are removed outside the
# timing. Reports the median (min, max) of each time and of the ratio in the same round. Ends with
# 1 when a goal is missed. A benchmark, not a test: run it by hand.
# Usage: bench/archive_bench.sh [bin folder] [entries] [rounds] [folder]
set -euo pipefail
bin=$(cd "${1:-build/default/bin}" && pwd)
entries=${2:-1000000}
rounds=${3:-11}
work=${4:-/tmp}/archive-bench.$$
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
python3 "$here/../tests/tallyset/stats_log.py" "$work/office.log" "$entries" office

# Each log rotated once into an archive that a second name keeps: a round gives the archive its
# name again from that second name, so that rotate --compress (which finds nothing to rotate
# below 1G) compresses the same file each time.
for name in repeated office; do
    mkdir -p "$work/$name"
    mv "$work/$name.log" "$work/$name/apps.log"
    "$bin/tallyset" rotate "$work/$name/apps.log" "$work/$name/archive.log"
    ln "$work/$name/archive.log" "$work/$name.kept"
done

python3 - "$bin" "$work" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
bin, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
tallyset = os.path.join(bin, "tallyset")
failed = False

def timed(command, out=None):
    start = time.perf_counter()
    with open(out or os.devnull, "wb") as sink:
        subprocess.run(command, check=True, stdout=sink, shell=isinstance(command, str))
    return time.perf_counter() - start

def report(name, t, base, goal, what):
    global failed
    ratios = [a / b for a, b in zip(t, base)]
    median = statistics.median(ratios)
    ok = median <= goal
    failed |= not ok
    print("%-34s %9.3f %9.3f %9.3f   %.2f (%.2f, %.2f) vs %s, goal %.1f %s" % (
        name, statistics.median(t), min(t), max(t), median, min(ratios), max(ratios), what, goal,
        "ok" if ok else "MISSED"))

print("%-34s %9s %9s %9s   %s" % ("program", "median s", "min s", "max s",
                                  "ratio median (min, max)"))
for name in ("repeated", "office"):
    folder = os.path.join(work, name)
    log = os.path.join(folder, "apps.log")
    archive = os.path.join(folder, "archive.log")
    kept = os.path.join(work, name + ".kept")
    gz = archive + ".gz"
    gzip6 = os.path.join(work, name + ".gzip6.gz")
    subprocess.run(["cat", kept], check=True, stdout=subprocess.DEVNULL)  # into the page cache
    compress, gzip, show, piped = [], [], [], []
    for _ in range(rounds):
        if os.path.exists(gz):
            os.remove(gz)
        if not os.path.exists(archive):
            os.link(kept, archive)
        compress.append(timed([tallyset, "rotate", "--compress", "--min-size", "1G", log]))
        gzip.append(timed(["gzip", "-6", "-c", kept], gzip6))
        show.append(timed([tallyset, "show", gz], os.path.join(work, "show.out")))
        piped.append(timed("gzip -dc '%s' | '%s' show -" % (gz, tallyset),
                           os.path.join(work, "piped.out")))
        os.remove(os.path.join(work, "show.out"))
        os.remove(os.path.join(work, "piped.out"))
    report("gzip -6 " + name, gzip, gzip, 1.0, "itself")
    report("rotate --compress " + name, compress, gzip, 0.5, "gzip -6")
    size, base = os.path.getsize(gz), os.path.getsize(gzip6)
    ok = size <= base * 1.05
    failed |= not ok
    print("%-34s %d bytes against gzip -6's %d: %.3f, goal 1.05 %s" % (
        "  compressed size", size, base, size / base, "ok" if ok else "MISSED"))
    report("gzip -dc | show - " + name, piped, piped, 1.0, "itself")
    report("show ARCHIVE.gz " + name, show, piped, 1.0, "gzip -dc | show -")
sys.exit(1 if failed else 0)
PY
