#!/bin/sh
# tallyset ship against rsyslog: rsyslogd runs as a plain process with a configuration of this
# test's own (imrelp on a free port; a Direct main queue and an omfile action with a Direct
# queue, flushOnTXEnd, no async writing and sync, so that an acknowledgement means written)
# and writes each message's id and its bytes as received. Two marklet writers append while the
# shipper is killed with SIGKILL and started again, rsyslogd killed with SIGKILL and started
# again, several times, and the log is rotated once: every entry must arrive, and an entry may
# arrive twice only as a byte-identical copy, no more copies than the window allows.
# Usage: ship-rsyslog-e2e.sh <folder of the built programs>. Exit 77 (skipped) where rsyslog or
# its RELP input is not installed.
set -u
bin=$1
rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
[ -x "$rsyslogd" ] || { echo "skipped: rsyslogd is not installed (Debian package rsyslog)"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }

dir=$(mktemp -d)
ship_pid=""
rsyslog_pid=""
writers=""
cleanup() {
    for pid in $ship_pid $rsyslog_pid $writers; do kill -9 "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
unset MARKLET_KEY MARKLET_KEY_FILE

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$dir/work"
cat >"$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir/work")
main_queue(queue.type="Direct")
module(load="imrelp")
input(type="imrelp" port="$port" address="127.0.0.1")
template(name="idAndBytes" type="string"
         string="%structured-data:R,ERE,1,FIELD:id=\"([^\"]*)\"--end% %rawmsg%\n")
action(type="omfile" file="$dir/arrived" template="idAndBytes" queue.type="Direct"
       flushOnTXEnd="on" asyncWriting="off" sync="on")
CONF
if ! "$rsyslogd" -N1 -f "$dir/rsyslog.conf" >"$dir/check.out" 2>&1; then
    if grep -q imrelp "$dir/check.out"; then
        echo "skipped: rsyslog's RELP input is not installed (Debian package rsyslog-relp)"
        exit 77
    fi
    echo "rsyslogd refuses the configuration:"; cat "$dir/check.out"; exit 1
fi

start_rsyslog() {
    rm -f "$dir/rsyslogd.pid"
    "$rsyslogd" -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" >>"$dir/rsyslogd.out" 2>&1 &
    rsyslog_pid=$!
}
window=40
start_ship() {
    "$bin/tallyset" ship --to "127.0.0.1:$port" --cursor-file "$dir/cursor" --window $window \
        --ack-timeout 2 "$dir/apps.log" 2>>"$dir/ship.err" &
    ship_pid=$!
}
write_events() { # writer $1 writes events 1 to $2
    n=1
    while [ "$n" -le "$2" ]; do
        "$bin/marklet" "$dir/apps.log" "writer $1 event $n: \"quoted\" [x] \\ Grüße" >/dev/null || exit 1
        n=$((n + 1))
    done
}

"$bin/marklet" "$dir/apps.log" "before the shipper started" >/dev/null || exit 1
start_rsyslog
start_ship
write_events a 400 &
writers="$!"
write_events b 400 &
writers="$writers $!"
kills=0
for round in 1 2 3; do
    sleep 0.4
    kill -9 "$ship_pid"; wait "$ship_pid" 2>/dev/null
    kills=$((kills + 1))
    start_ship
    sleep 0.4
    kill -9 "$rsyslog_pid"; wait "$rsyslog_pid" 2>/dev/null
    kills=$((kills + 1))
    sleep 0.3
    start_rsyslog
    if [ $round = 2 ]; then
        "$bin/tallyset" rotate "$dir/apps.log" "$dir/apps.1.log" >/dev/null || exit 1
    fi
done
for pid in $writers; do wait "$pid" || { echo "a writer failed"; exit 1; }; done
writers=""
"$bin/marklet" "$dir/apps.log" "the last entry" >/dev/null || exit 1

# Every entry the log and its archive hold, by the id the shipper gives it.
"$bin/tallyset" show -o json "$dir/apps.1.log" >"$dir/gen0.jsonl" || exit 1
"$bin/tallyset" show -o json "$dir/apps.log" >"$dir/gen1.jsonl" || exit 1
verify() {
    python3 - "$dir" "$window" "$kills" "$1" <<'PY'
import json, sys
folder, window, kills, final = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "final"
expected = {}
for generation in (0, 1):
    for line in open("%s/gen%d.jsonl" % (folder, generation), encoding="utf-8"):
        entry = json.loads(line)
        expected["%d.%d" % (generation, entry["offset"] // 331 + 1)] = entry["message"]
arrived = {}
copies = 0
try:
    lines = open(folder + "/arrived", "rb").read().split(b"\n")[:-1]
except FileNotFoundError:
    lines = []
for line in lines:
    ident, raw = line.split(b" ", 1)
    ident = ident.decode()
    if ident in arrived:
        copies += 1
        if arrived[ident] != raw:
            sys.exit("id %s arrived twice with other bytes:\n%r\n%r" % (ident, arrived[ident], raw))
    arrived[ident] = raw
missing = sorted(set(expected) - set(arrived))
if not final:
    sys.exit(0 if not missing else 1)
if missing:
    sys.exit("%d of %d entries never arrived, among them %s" % (len(missing), len(expected), missing[:5]))
extra = sorted(set(arrived) - set(expected))
if extra:
    sys.exit("ids that no entry has arrived: %s" % extra[:5])
for ident, raw in arrived.items():
    text = raw.decode("utf-8")
    message = expected[ident]
    body = text.split("] ", 1)[1] if "] " in text else ""
    if body != message:
        sys.exit("id %s arrived as %r, the entry says %r" % (ident, text, message))
    if not text.startswith("<13>1 ") or ' marklet - - [marklet@32473 login="' not in text:
        sys.exit("id %s: not the message's head: %r" % (ident, text))
if copies > window * kills:
    sys.exit("%d copies: more than %d kills of a window of %d can make" % (copies, kills, window))
print("rsyslog has all %d entries across %d kills and a rotation; %d byte-identical copies"
      % (len(expected), kills, copies))
PY
}
i=0
until verify partial; do
    i=$((i + 1))
    if [ $i -gt 300 ]; then
        echo "not every entry arrived in time:"; cat "$dir/ship.err"; tail "$dir/rsyslogd.out"
        verify final; exit 1
    fi
    sleep 0.1
done
sleep 0.3 # a copy that arrives late would come now
kill -TERM "$ship_pid"
{ wait "$ship_pid"; } 2>/dev/null
status=$?
ship_pid=""
[ $status = 143 ] || { echo "the shipper ended with $status on SIGTERM, not by the signal"; cat "$dir/ship.err"; exit 1; }
verify final || { echo "standard error of the shipper:"; cat "$dir/ship.err"; exit 1; }
# What the shipper said: a line for each loss and each regain, never one for each entry.
lines=$(wc -l <"$dir/ship.err")
if [ "$lines" -gt 20 ]; then
    echo "the shipper said $lines lines for $kills kills:"; cat "$dir/ship.err"; exit 1
fi
