#!/bin/sh
# tallyset ship over TLS to rsyslog's imrelp: a CA, the collector's certificate (for localhost
# only) and a client's made here with openssl; rsyslogd, a plain process with this test's
# configuration, asks for a client certificate signed by the CA. Entries arrive with the right
# CA and the client's certificate; a collector whose certificate another CA signed, or that
# bears another name than the one connected to, is refused in words, and nothing is sent to it.
# Usage: ship-tls-e2e.sh <folder of the built programs>. Exit 77 (skipped) where rsyslog, its
# RELP input or openssl is not installed.
set -u
bin=$(cd "$1" && pwd)
rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
[ -x "$rsyslogd" ] || { echo "skipped: rsyslogd is not installed (Debian package rsyslog)"; exit 77; }
command -v openssl >/dev/null || { echo "skipped: openssl is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }

dir=$(mktemp -d)
rsyslog_pid=""
cleanup() {
    [ -n "$rsyslog_pid" ] && kill "$rsyslog_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
unset MARKLET_KEY MARKLET_KEY_FILE
cd "$dir" || exit 1

certificate() { # $1 name, $2 subject, $3 extension file or empty, signed by ca
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null &&
        openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" \
            -days 2 ${3:+-extfile "$3"} 2>/dev/null
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=test CA" 2>/dev/null || exit 1
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 \
    -subj "/CN=other CA" 2>/dev/null || exit 1
printf 'subjectAltName=DNS:localhost\n' >server.ext
certificate server "/CN=localhost" server.ext || exit 1
certificate client "/CN=shipper" "" || exit 1
# A private key is its owner's alone, whatever the umask of the run.
chmod 600 server.key client.key

# rsyslogd on a free port, listening before the test goes on; the port chosen again when another
# process took it in between.
listening() { # $1 port: true once something accepts connections there
    python3 -c '
import socket, sys, time
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)' "$1"
}
mkdir work
for try in 1 2 3; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >rsyslog.conf <<CONF
global(workDirectory="$dir/work")
main_queue(queue.type="Direct")
module(load="imrelp")
input(type="imrelp" port="$port" address="127.0.0.1" tls="on" tls.cacert="$dir/ca.pem"
      tls.mycert="$dir/server.pem" tls.myprivkey="$dir/server.key" tls.authmode="certvalid")
template(name="idAndText" type="string"
         string="%structured-data:R,ERE,1,FIELD:id=\"([^\"]*)\"--end% %msg%\n")
action(type="omfile" file="$dir/arrived" template="idAndText" queue.type="Direct"
       flushOnTXEnd="on" asyncWriting="off" sync="on")
CONF
    if ! "$rsyslogd" -N1 -f rsyslog.conf >check.out 2>&1; then
        if grep -q imrelp check.out; then
            echo "skipped: rsyslog's RELP input is not installed (Debian package rsyslog-relp)"
            exit 77
        fi
        echo "rsyslogd refuses the configuration:"; cat check.out; exit 1
    fi
    rm -f "$dir/rsyslogd.pid"
    "$rsyslogd" -n -f rsyslog.conf -i "$dir/rsyslogd.pid" >>rsyslogd.out 2>&1 &
    rsyslog_pid=$!
    listening "$port" && break
    kill "$rsyslog_pid" 2>/dev/null
    wait "$rsyslog_pid" 2>/dev/null
    rsyslog_pid=""
done
[ -n "$rsyslog_pid" ] || { echo "rsyslogd did not start:"; cat rsyslogd.out; exit 1; }

"$bin/marklet" apps.log "over TLS" >/dev/null || exit 1
# Ships until the shell command $2 holds (30 s at most), then stops it as a service manager
# does; its standard error in $1.err. The answer timeout is the default's: on a loaded machine
# a handshake and the open can take seconds, and a good run must say nothing.
ship_until() { # $1 name, $2 the condition, then the options
    name=$1
    until=$2
    shift 2
    "$bin/tallyset" ship --cursor-file "$name.cursor" --ack-timeout 10 "$@" apps.log 2>"$name.err" &
    pid=$!
    i=0
    until sh -c "$until" || [ $i -gt 300 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    kill -TERM $pid
    { wait $pid; } 2>/dev/null
}
fail=0
ship_until good '[ "$(cat arrived 2>/dev/null | wc -l)" -ge 2 ]' --to "localhost:$port" --tls --ca ca.pem --cert client.pem --key client.key
if [ "$(cat arrived 2>/dev/null)" != "$(printf '0.1 Tallyset created by Ostrane Software'"'"'s Marklet 1.0\n0.2 over TLS')" ]; then
    echo "over TLS, not what the log holds arrived:"; cat arrived; cat good.err; tail rsyslogd.out
    fail=1
fi
[ -s good.err ] && { echo "a good TLS run said:"; cat good.err; fail=1; }
: >arrived
ship_until foreign '[ -s foreign.err ]' --to "localhost:$port" --tls --ca other.pem --cert client.pem --key client.key
grep -q "certificate is refused: The certificate is NOT trusted. The certificate issuer is unknown.)" foreign.err ||
    { echo "a certificate of another CA was not refused in words:"; cat foreign.err; fail=1; }
ship_until name '[ -s name.err ]' --to "127.0.0.1:$port" --tls --ca ca.pem --cert client.pem --key client.key
grep -q "The name in the certificate does not match the expected.)" name.err ||
    { echo "a certificate for another name was not refused in words:"; cat name.err; fail=1; }
[ -s arrived ] && { echo "entries went to a collector that was refused:"; cat arrived; fail=1; }
[ $fail = 0 ] && echo "ship over TLS: the collector checked by its CA and its name"
exit $fail
