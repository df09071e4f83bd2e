#!/bin/sh
# tallyset as the source of a log shipper: rsyslog, started as a plain process with a
# configuration of this test's own, takes the lines of `tallyset show --follow --format json`
# through logger and writes them to a file; every entry must arrive exactly once.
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
"$bin/marklet" "$log" "before the shipper started" >/dev/null || exit 1
mkfifo "$dir/lines"
logger -t tallyset -u "$dir/log.sock" --size 8192 <"$dir/lines" &
pids="$pids $!"
"$bin/tallyset" show --follow --format json "$log" >"$dir/lines" &
pids="$pids $!"
n=1
while [ $n -le 20 ]; do
    "$bin/marklet" "$log" "event $n, Grüße" >/dev/null || exit 1
    n=$((n + 1))
done
expected=22 # the header entry, the first entry and twenty events

i=0
while :; do
    got=$(cat "$dir/shipped.jsonl" 2>/dev/null | wc -l)
    [ "$got" -ge $expected ] && break
    i=$((i + 1))
    [ $i -gt 300 ] && { echo "only $got of $expected lines arrived"; cat "$dir/rsyslogd.out"; exit 1; }
    sleep 0.05
done
sleep 0.3 # a line that arrives twice would come now

python3 - "$dir/shipped.jsonl" <<'PY'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
messages = [e["message"] for e in entries]
expected = ["Tallyset created by Ostrane Software's Marklet 1.0", "before the shipper started"]
expected += ["event %d, Grüße" % n for n in range(1, 21)]
if messages != expected:
    sys.exit("shipped messages differ:\n%r" % messages)
offsets = [e["offset"] for e in entries]
if offsets != [331 * i for i in range(len(expected))]:
    sys.exit("offsets differ: %r" % offsets)
print("rsyslog shipped %d entries, each once" % len(entries))
PY
