#!/usr/bin/env bash
# tallyset ship's speed against the ceiling of rsyslog's imrelp: a local rsyslogd (a plain
# process with this script's configuration: imrelp and imtcp, a Direct main queue, an omfile
# action with a Direct queue to /dev/null, so that the one imrelp thread is the limit, not the
# disk) takes, in each round, 1,000,000 frames from bench/relp_reference, which keeps a window of
# 20,000 prepared frames in flight, and the same number of entries from tallyset ship (from the
# start of the log, a fresh cursor, until the cursor names the log's end: every entry
# acknowledged and saved; goal: at least 0.8 times the reference's rate), and the lines of
# `tallyset show -o short | logger --tcp` into imtcp (at most once: no acknowledgement, nothing
# resent; for comparison only). Rounds run the three one after the other; reports the median
# (min, max) of each one's rate and of ship's ratio to the reference in the same round. Ends
# with 1 when the goal is missed. A benchmark, not a test: run it by hand.
# Usage: bench/ship_bench.sh [bin folder] [entries] [rounds] [folder]
set -euo pipefail
bin=${1:-build/default/bin}
entries=${2:-1000000}
rounds=${3:-5}
work=${4:-/tmp}/ship-bench.$$
rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
mkdir -p "$work/spool"
rsyslog_pid=""
trap '[ -n "$rsyslog_pid" ] && kill "$rsyslog_pid" 2>/dev/null; rm -rf "$work"' EXIT
unset MARKLET_KEY MARKLET_KEY_FILE

# A log of the given size from one marklet entry, doubled again and again.
"$bin/marklet" "$work/first.log" "A bench entry with a message of a usual length, user started job" \
    >/dev/null
cp "$work/first.log" "$work/log"
while [ $(($(stat -c %s "$work/log") / 331)) -lt "$entries" ]; do
    cat "$work/log" "$work/log" >"$work/log2" && mv "$work/log2" "$work/log"
done
head -c $((entries * 331)) "$work/log" >"$work/log2" && mv "$work/log2" "$work/log"

read -r relp tcp < <(python3 -c '
import socket
ports = []
for _ in range(2):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); ports.append(s.getsockname()[1]); s.close()
print(*ports)')
cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work/spool")
main_queue(queue.type="Direct")
module(load="imrelp")
module(load="imtcp")
input(type="imrelp" port="$relp" address="127.0.0.1")
input(type="imtcp" port="$tcp" address="127.0.0.1")
template(name="idOnly" type="string" string="%structured-data% %msg%\n")
action(type="omfile" file="/dev/null" template="idOnly" queue.type="Direct"
       flushOnTXEnd="on" asyncWriting="off")
CONF
"$rsyslogd" -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" >"$work/rsyslogd.out" 2>&1 &
rsyslog_pid=$!
sleep 1

python3 - "$bin" "$work" "$rounds" "$entries" "$relp" "$tcp" <<'PY'
import os, signal, statistics, subprocess, sys, time
bin, work, rounds, entries, relp, tcp = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
log = os.path.join(work, "log")
cursor = os.path.join(work, "cursor")
end = " %d " % (entries * 331)

def reference():
    begin = time.monotonic()
    subprocess.run([os.path.join(bin, "relp_reference"), "127.0.0.1", relp, str(entries), "20000"],
                   check=True, stderr=subprocess.DEVNULL)
    return time.monotonic() - begin

def ship():
    for name in (cursor, os.path.join(work, ".cursor.lock")):
        if os.path.exists(name):
            os.remove(name)
    begin = time.monotonic()
    shipper = subprocess.Popen([os.path.join(bin, "tallyset"), "ship", "--to", "127.0.0.1:" + relp,
                                "--cursor-file", cursor, log])
    while True:
        try:
            if end in open(cursor).read():
                break
        except FileNotFoundError:
            pass
        time.sleep(0.002)
    took = time.monotonic() - begin
    shipper.send_signal(signal.SIGTERM)
    shipper.wait()
    return took

def logger():
    begin = time.monotonic()
    subprocess.run("'%s' show -o short '%s' | logger --tcp -n 127.0.0.1 -P %s -t tallyset --size 8192"
                   % (os.path.join(bin, "tallyset"), log, tcp), shell=True, check=True)
    return time.monotonic() - begin

times = {"reference": [], "ship": [], "show | logger --tcp": []}
ratios = []
for _ in range(rounds):
    r = reference()
    s = ship()
    times["reference"].append(r)
    times["ship"].append(s)
    times["show | logger --tcp"].append(logger())
    ratios.append(r / s)
def line(name, values):
    rates = sorted(entries / v for v in values)
    print("%-22s %9.0f entries/s (min %.0f, max %.0f)" % (name, statistics.median(rates), rates[0], rates[-1]))
for name, values in times.items():
    line(name, values)
ratios.sort()
ratio = statistics.median(ratios)
print("ship / reference       %.2fx (min %.2f, max %.2f); goal at least 0.8x" % (ratio, ratios[0], ratios[-1]))
sys.exit(0 if ratio >= 0.8 else 1)
PY
