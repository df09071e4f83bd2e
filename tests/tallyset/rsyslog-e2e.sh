#!/bin/sh
# tallyset as the source of a log shipper: rsyslog, started as a plain process with a
# configuration of this test's own, takes the lines of
# `tallyset show --follow --format json --cursor-file FILE` through logger and writes them to a
# file. The pipeline is stopped twice while entries are being written and started again, with a
# rotation in between while it is down: every entry must arrive exactly once, in order.
# Usage: rsyslog-e2e.sh <folder of the built programs>. Exit 77 (skipped) without rsyslog.
set -u
bin=$1
rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
[ -x "$rsyslogd" ] || { echo "skipped: rsyslogd is not installed (Debian package rsyslog)"; exit 77; }
command -v logger >/dev/null || { echo "skipped: logger is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }

dir=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
unset MARKLET_KEY MARKLET_KEY_FILE

mkdir "$dir/work"
cat >"$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir/work")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="$dir/log.sock")
template(name="jsonLine" type="string" string="%msg%\n")
if \$programname == "tallyset" then {
    action(type="omfile" file="$dir/shipped.jsonl" template="jsonLine")
    stop
}
CONF
"$rsyslogd" -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" >"$dir/rsyslogd.out" 2>&1 &
pids="$pids $!"
i=0
while [ ! -S "$dir/log.sock" ]; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "rsyslogd did not start:"; cat "$dir/rsyslogd.out"; exit 1; }
    sleep 0.05
done

log="$dir/apps.log"
cursor="$dir/shipper.cursor"
"$bin/marklet" "$log" "before the shipper started" >/dev/null || exit 1

# The pipeline of the README's recipe; ship_pid and logger_pid name its two processes.
start_shipper() {
    rm -f "$dir/lines"
    mkfifo "$dir/lines"
    logger -t tallyset -u "$dir/log.sock" --size 8192 <"$dir/lines" &
    logger_pid=$!
    "$bin/tallyset" show --follow --format json --cursor-file "$cursor" "$log" >"$dir/lines" &
    ship_pid=$!
    pids="$pids $logger_pid $ship_pid"
}
# Stops it as a service manager does: the follower ends after the line in hand, and logger
# sends what it was given before the next pipeline starts, so that lines keep their order.
stop_shipper() {
    kill -TERM "$ship_pid"
    wait "$ship_pid" 2>/dev/null
    wait "$logger_pid" 2>/dev/null
}
shipped() {
    cat "$dir/shipped.jsonl" 2>/dev/null | wc -l
}
wait_for() { # until $1 lines have arrived
    i=0
    while [ "$(shipped)" -lt "$1" ]; do
        i=$((i + 1))
        [ $i -gt 400 ] && { echo "only $(shipped) of $1 lines arrived"; cat "$dir/rsyslogd.out"; exit 1; }
        sleep 0.05
    done
}
write_events() { # events $1 to $2, a little apart
    n=$1
    while [ "$n" -le "$2" ]; do
        "$bin/marklet" "$log" "event $n, Grüße" >/dev/null || exit 1
        n=$((n + 1))
        sleep 0.02
    done
}

start_shipper
write_events 1 10
wait_for 12 # the header entry, the first entry and ten events
# Stopped while entries are being written: the writer goes on while the shipper is down.
write_events 11 25 &
writer=$!
wait_for 15
stop_shipper
wait "$writer" || exit 1
"$bin/tallyset" rotate "$log" "$dir/apps.1.log" >/dev/null || exit 1
write_events 26 30

start_shipper
write_events 31 40 &
writer=$!
wait_for 33
stop_shipper
wait "$writer" || exit 1
start_shipper
write_events 41 45
expected=48 # two header entries, the first entry and 45 events
wait_for $expected
sleep 0.3 # a line that arrives twice would come now
stop_shipper

python3 - "$dir/shipped.jsonl" <<'PY'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
messages = [e["message"] for e in entries]
header = "Tallyset created by Ostrane Software's Marklet 1.0"
expected = [header, "before the shipper started"]
expected += ["event %d, Grüße" % n for n in range(1, 26)]
expected += [header] + ["event %d, Grüße" % n for n in range(26, 46)]
if messages != expected:
    sys.exit("shipped messages differ:\n%r" % messages)
offsets = [e["offset"] for e in entries]
if offsets != [331 * i for i in range(27)] + [331 * i for i in range(21)]:
    sys.exit("offsets differ: %r" % offsets)
print("rsyslog shipped %d entries across two restarts and a rotation, each once" % len(entries))
PY
