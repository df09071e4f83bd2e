#!/usr/bin/env bash
# End-to-end checks of the Windows programs under Wine: statuses and console texts, a new log, an
# append, a torn tail, both translations of a log built by hand, the same-file refusal, the
# writers' lock across processes, and logs that pass between the Windows and the Linux build
# byte for byte, and tallyset's check, show, stats, rotate, seal and verify; Ctrl-C while a
# program waits for the lock, programs started without standard handles, files held unshared or
# not readable; and tallyset as a Windows admin uses it beside Linux on one share. Prints "N
# passed, N failed, N skipped" last and exits non-zero on any failure; a check that this Wine
# cannot make is skipped with a word.
#
# usage: run-wine-e2e.sh [windows-bin-dir] [linux-bin-dir]
#   defaults: build/windows/bin and build/default/bin of this checkout
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
winbin="$(cd "${1:-$root/build/windows/bin}" && pwd)" || exit 2
linbin="$(cd "${2:-$root/build/default/bin}" && pwd)" || exit 2
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
for program in "$winbin"/{marklet,fennix,fennixcd,tallyset,start_closed,hold_unshared}.exe \
    "$linbin"/{marklet,fennix,fennixcd,tallyset} \
    "$wine"; do
    [ -x "$program" ] || { echo "missing: $program" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "missing: python3" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/wine-e2e.XXXXXX")"
# Wine says nothing of its own but its errors of virtual memory, among them the one sure sign
# that it could not start a process (see unstarted).
export WINEPREFIX="$work/prefix" WINEDEBUG=-all,err+virtual LC_ALL=C.UTF-8 \
    WINEDLLOVERRIDES="mscoree,mshtml="
unset MARKLET_KEY MARKLET_KEY_FILE
cleanup() {
    "$wineserver" -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# The programs are run from copies of the run's own, taken once no build is writing them: a build
# of either folder during the run (a linker writes a program in place, a piece at a time) would
# else have a check start a program half written, or the checks compare two builds.
# take_programs <from> <to> <names...>: false when they do not stay still long enough to copy.
take_programs() {
    local from=$1 to=$2 name tries
    shift 2
    mkdir -p "$to" || return 1
    for name in "$@"; do
        for tries in $(seq 60); do
            local before
            before=$(stat -c '%s %Y' "$from/$name") || return 1
            # Written more than a second ago, and the same after the copy as before it.
            if [ $(($(date +%s) - ${before#* })) -ge 2 ] && cp -p "$from/$name" "$to/$name" &&
                [ "$(stat -c '%s %Y' "$from/$name")" = "$before" ] && cmp -s "$from/$name" "$to/$name"
            then
                continue 2
            fi
            sleep 1
        done
        echo "$from/$name: still being written" >&2
        return 1
    done
}
take_programs "$winbin" "$work/bin/windows" {marklet,fennix,fennixcd,tallyset,start_closed,hold_unshared}.exe &&
    take_programs "$linbin" "$work/bin/linux" marklet fennix fennixcd tallyset || exit 2
winbin=$work/bin/windows
linbin=$work/bin/linux

passed=0
failed=0
skipped=0
# A check that cannot be made here ends with this status, after saying why.
SKIP=77
# check <name> <command...>: one behaviour, passed when the command succeeds, skipped when it
# ends with $SKIP. With WINE_E2E_ONLY set (an extended regular expression), only the checks whose
# names it matches are made, the others not counted (a check that reads an earlier one's files
# needs that one as well).
check() {
    local name=$1
    shift
    [ -z "${WINE_E2E_ONLY:-}" ] || [[ $name =~ $WINE_E2E_ONLY ]] || return 0
    "$@"
    case $? in
    0)
        passed=$((passed + 1))
        echo "ok   $name"
        ;;
    "$SKIP")
        skipped=$((skipped + 1))
        echo "skip $name"
        ;;
    *)
        failed=$((failed + 1))
        echo "FAIL $name"
        ;;
    esac
}
say() { echo "     $*" >&2; }

# Now and then Wine cannot start a process at all: it fails to map the shared user data at its
# address, says "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data:
# c0000018" and ends with status 1, before the program's first instruction, and so before it
# touched any file. Such a run, and only such a run, is made again (three tries in all); each
# time is said, and counted in $work/unstarted.txt for the last lines of the run. A run that
# started counts as it ended, whatever it says: it may have written.
mkdir -p "$work/tmp"
wine_line='^([0-9a-f]{4}:)?err:virtual:'
# unstarted <status> <err>: true when the run that ended with this status and wrote this
# standard error is one that Wine failed to start. Wine's own lines move out of err into
# $work/wine-said.txt either way, so that a check reads only what the program wrote.
unstarted() {
    local ended=$1 err=$2 failed=1
    [ "$ended" -eq 1 ] &&
        grep -Eq "${wine_line}virtual_alloc_first_teb wine: failed to map the shared user data" \
            "$err" && failed=0
    if grep -Eq "$wine_line" "$err"; then
        grep -E "$wine_line" "$err" >>"$work/wine-said.txt"
        grep -Ev "$wine_line" "$err" >"$err.own"
        mv "$err.own" "$err"
    fi
    return "$failed"
}
# restarted <what>: says and counts a run that Wine failed to start, which is made again.
restarted() {
    echo "$*" >>"$work/unstarted.txt"
    say "Wine did not start $* (status 1, its own word); run again"
}

# wine_run <out> <err> <wine's arguments...>: one run by Wine, in the current folder, without
# standard input; its standard output in the file out, its standard error added to the file err
# (either may be /dev/null); answers its status.
wine_run() {
    local out=$1 err=$2 try result own
    shift 2
    own=$(mktemp "$work/tmp/err.XXXXXX")
    for try in 1 2 3; do
        "$wine" "$@" >"$out" 2>"$own" </dev/null
        result=$?
        if ! unstarted "$result" "$own"; then
            break
        fi
        if [ "$try" -lt 3 ]; then
            restarted "$*"
        else
            say "Wine did not start $* three times; given up"
        fi
    done
    cat "$own" >>"$err"
    rm -f "$own"
    return "$result"
}

# win <program> <args...>: runs the Windows program in the current folder; its standard output
# goes to out.txt, its standard error to err.txt, its status to $status.
status=0
win() {
    : >err.txt
    wine_run out.txt err.txt "$winbin/$1.exe" "${@:2}"
    status=$?
}

# bg_win <out> <err> <program> <args...>: the Windows program started in the background, its
# standard output in the file out, its standard error in err; $bg is its process (Wine's own,
# so that signals reach it). bg_until then waits for it to start.
bg=0
bg_win() {
    bg_out=$1 bg_err=$2
    shift 2
    bg_args=("$winbin/$1.exe" "${@:2}")
    "$wine" "${bg_args[@]}" >"$bg_out" 2>"$bg_err" </dev/null &
    bg=$!
}
# bg_until <command...>: waits up to 15 s for the command to succeed, while the program bg_win
# started runs; started again (twice at most) when Wine failed to start it. False when the
# command did not succeed in time.
bg_until() {
    local tries=0 again=0 ended
    until "$@" 2>/dev/null; do
        if ! kill -0 "$bg" 2>/dev/null; then
            wait "$bg"
            ended=$?
            "$@" 2>/dev/null && return 0
            if [ "$again" -lt 2 ] && unstarted "$ended" "$bg_err"; then
                restarted "${bg_args[*]}"
                again=$((again + 1))
                "$wine" "${bg_args[@]}" >"$bg_out" 2>"$bg_err" </dev/null &
                bg=$!
                continue
            fi
            return 1
        fi
        [ "$tries" -lt 150 ] || return 1
        sleep 0.1
        tries=$((tries + 1))
    done
}
# within <seconds> <command...>: polls the command every tenth of a second until it succeeds,
# false when the seconds run out first. The deadline is for a loaded machine: a run that goes
# well waits no longer than the command takes to come true.
within() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
lin() {
    "$linbin/$1" "${@:2}" >out.txt 2>err.txt </dev/null
    status=$?
}
expect_status() {
    [ "$status" -eq "$1" ] || { say "status $status, expected $1"; return 1; }
}
expect_size() {
    local size
    size=$(stat -c %s "$1" 2>/dev/null || echo missing)
    [ "$size" = "$2" ] || { say "$1: size $size, expected $2"; return 1; }
}
last_line_is() {
    local last
    last=$(tail -n 1 out.txt | tr -d '\r')
    [ "$last" = "$1" ] || { say "last line '$last', expected '$1'"; return 1; }
}
same_bytes() { cmp "$1" "$2" >&2 || { say "$1 and $2 differ"; return 1; }; }

# Entries built by hand, independent of the kit's encoder.
python_entries() {
    python3 - "$@" <<'EOF'
import struct, sys
KEY = b"A Velvet Lanterns Orchestra"
def field(text, width):
    text = text.ljust(width - 1, b" ")
    return bytes(c ^ (KEY[i % len(KEY)] | 0x80) for i, c in enumerate(text)) + b"\0"
def entry(version, y, mo, d, h, mi, s, node, login, message):
    words = struct.pack("<7H", version, y, mo, d, h, mi, s)
    return words + node.ljust(13, b"\0") + field(login, 48) + field(message, 256)
entries = [
    entry(101, 1995, 3, 14, 9, 5, 7, b"00001B023C4D", b"JSMITH", b"User started major application"),
    entry(101, 2024, 12, 31, 23, 59, 59, b"02FC00000001", b"root",
          b'He said "hi", then left'),
    entry(101, 2001, 1, 2, 0, 0, 0, b"ABCDEF012345", b"", b"caf\x82 \x84"),
]
name = sys.argv[1]
what = sys.argv[2]
if what == "log":
    data = b"".join(entries)
elif what == "wrong-version":
    data = entries[0] + entry(100, 1995, 3, 14, 9, 5, 7, b"00001B023C4D", b"X", b"old")
elif what == "torn":
    data = entries[0] + entries[1][:100]
elif what == "letters":
    # Texts beyond ASCII as UTF-8 and as code page 437 (Ü 0x9A, é 0x82), for matching.
    data = b"".join(entry(101, 2025, 1, 2, 3, 4, i, b"00001B023C4D", login, message)
                    for i, (login, message) in enumerate([
                        ("jürgen".encode(), "Café order".encode()),
                        (b"alice", "CAFÉ ORDER".encode()),
                        (b"J\x9aRGEN", b"Caf\x82 order"),
                        (b"bob", b"plain cafe order")]))
elif what == "cases":
    # Logs whose translations the two builds must give alike: name, bytes.
    odd = entry(101, 65535, 300, 0, 0xFFFF, 100, 0xFFF7, b"00001B023C4D", b"ODD", b"odd words")
    zero = entry(101, 1995, 3, 14, 9, 5, 7, b"00001B023C4D", b"\xc1Z", b"\xc1 byte ciphered to zero")
    cases = {"EMPTY": b"", "ODD": odd, "ZERO": zero,
             "THIRDOLD": entries[0] + entries[1] + entry(100, 1, 1, 1, 1, 1, 1, b"", b"", b"old"),
             "ALL": b"".join(entries) + odd + zero}
    for cut in (1, 2, 14, 20, 27, 100, 330):
        cases["CUT%d" % cut] = entries[0] + entries[1][:cut]
    for case, data in cases.items():
        open("CASE_%s.LOG" % case, "wb").write(data)
    sys.exit(0)
open(name, "wb").write(data)
EOF
}

# The lines FennixCD and Fennix give for the hand-built log.
golden_delimited() {
    printf '"19950314","09:05:07","00001B023C4D","JSMITH","User started major application"\r\n'
    printf '"20241231","23:59:59","02FC00000001","root","He said ""hi"", then left"\r\n'
    printf '"20010102","00:00:00","ABCDEF012345","","caf\x82 \x84"\r\n'
}
golden_report() {
    python3 - <<'EOF2'
import sys
for line in [b"19950314 09:05:07 00001B023C4D " + b"JSMITH".ljust(47) + b" " +
             b"User started major application".ljust(255),
             b"20241231 23:59:59 02FC00000001 " + b"root".ljust(47) + b" " +
             b'He said "hi", then left'.ljust(255),
             b"20010102 00:00:00 ABCDEF012345 " + b"".ljust(47) + b" " + b"caf\x82 \x84".ljust(255)]:
    sys.stdout.buffer.write(line + b"\r\n")
EOF2
}

# Every entry of a log is whole and of version 101; prints the messages, one a line.
messages_of() {
    python3 - "$1" <<'EOF'
import sys
KEY = b"A Velvet Lanterns Orchestra"
data = open(sys.argv[1], "rb").read()
if len(data) % 331:
    sys.exit("torn log: %d bytes" % len(data))
for at in range(0, len(data), 331):
    e = data[at:at + 331]
    if e[0] | e[1] << 8 != 101:
        sys.exit("entry at %d: version %d" % (at, e[0] | e[1] << 8))
    text = bytes(c ^ (KEY[i % len(KEY)] | 0x80) for i, c in enumerate(e[75:330]))
    print(text.rstrip(b" ").decode("latin-1"))
EOF
}

# The fields of entry n (from 0) that say who wrote it: node address and enciphered login name.
writer_of() { dd if="$1" bs=1 skip=$((331 * $2 + 14)) count=61 2>/dev/null | od -An -tx1; }

winpath() { echo "Z:${1//\//\\}"; }

mkdir -p "$work/run"
cd "$work/run" || exit 2
echo "Preparing the Wine prefix in $WINEPREFIX"
wine_run /dev/null /dev/null cmd /c exit
"$wineserver" -p >/dev/null 2>&1

# --- console texts and statuses ------------------------------------------------------------

# Each program without enough parameters prints its banner and usage and ends with its status,
# byte for byte as the Linux build does; the bell never lands in the redirected output.
t_usage() {
    local program=$1 want=$2
    lin "$program" only-one
    cp out.txt linux.txt
    win "$program" only-one
    expect_status "$want" && same_bytes linux.txt out.txt && ! grep -q $'\a' out.txt &&
        last_line_is "Incorrect Number of Parameters"
}
check "marklet without its message: usage, status 255" t_usage marklet 255
check "fennix without its output: usage, status 1" t_usage fennix 1
check "fennixcd without its output: usage, status 1" t_usage fennixcd 1

# --- the writer ------------------------------------------------------------------------------

# A new log holds the header entry and the message entry: 662 bytes; the path is put in
# capitals, the message kept as typed.
t_new_log() {
    win marklet new.log "User started major application"
    expect_status 0 && expect_size NEW.LOG 662 && last_line_is "" &&
        grep -q "^Message logged." out.txt &&
        [ "$(messages_of NEW.LOG)" = "Tallyset created by Ostrane Software's Marklet 1.0
User started major application" ]
}
check "marklet creates a log of 662 bytes" t_new_log

t_append() {
    win marklet NEW.LOG "Second event"
    expect_status 0 && expect_size NEW.LOG 993 && [ "$(messages_of NEW.LOG | tail -n 1)" = "Second event" ]
}
check "marklet appends one entry to an existing log" t_append

# An entry torn by a crash is padded with zero bytes to a whole entry before the next one.
t_torn_tail() {
    python_entries TORN.LOG torn
    cp TORN.LOG before.bin
    win marklet TORN.LOG "after the tear"
    expect_status 0 && expect_size TORN.LOG 993 &&
        cmp -n 431 before.bin TORN.LOG && [ "$(dd if=TORN.LOG bs=1 skip=431 count=231 2>/dev/null |
            tr -d '\0' | wc -c)" -eq 0 ] && [ "$(messages_of TORN.LOG | tail -n 1)" = "after the tear" ]
}
check "marklet pads a torn tail to a whole entry" t_torn_tail

# Foreign bytes at the end are no entry cut short: nothing is written, their offset is named.
t_foreign_tail() {
    python_entries FOREIGN.LOG torn
    head -c 331 FOREIGN.LOG >before.bin && printf 'not an entry\n' >>before.bin
    cp before.bin FOREIGN.LOG
    win marklet FOREIGN.LOG "after the foreign bytes"
    expect_status 253 && cmp -s before.bin FOREIGN.LOG &&
        grep -q "the 13 bytes from byte 331 to the end are not the start of an entry" err.txt
}
check "marklet refuses to pad foreign bytes at the end: status 253, the log as it was" t_foreign_tail

# A path in small letters and a folder of it name the same file as in capitals, on Z: as well.
t_path_capitals() {
    mkdir -p SUB
    win marklet "$(winpath "$work/run")\\sub\\mixed.log" "Mixed Case Message"
    expect_status 0 && expect_size SUB/MIXED.LOG 662 &&
        [ "$(messages_of SUB/MIXED.LOG | tail -n 1)" = "Mixed Case Message" ]
}
check "marklet puts the path in capitals and keeps the message as typed" t_path_capitals

# The message reaches the log in the OEM code page, as a DOS station writes it.
t_oem_message() {
    win marklet OEM.LOG "café ä"
    expect_status 0 && lin fennixcd OEM.LOG OEM.CSV &&
        LC_ALL=C grep -q $',"caf\x82 \x84"\r$' OEM.CSV
}
check "marklet stores the message in code page 437" t_oem_message

# Letters beyond ASCII stay as typed in a path: only a to z become capitals, so café.log is
# CAFé.LOG, never the other file CAFE.LOG, and a log that Linux made as résumé.log is found.
t_non_ascii_path() {
    win marklet café.log "beyond ASCII"
    expect_status 0 && expect_size CAFé.LOG 662 && [ ! -e CAFE.LOG ] &&
        [ "$(messages_of CAFé.LOG | tail -n 1)" = "beyond ASCII" ] || return 1
    python_entries résumé.log log
    golden_delimited >want-résumé.csv
    win fennixcd résumé.log Ünïcode.csv
    expect_status 0 && same_bytes want-résumé.csv ÜNïCODE.CSV && [ ! -e RESUME.LOG ]
}
check "paths with letters beyond ASCII name the file as typed" t_non_ascii_path

# Parameters are split from the raw command line as DOS splits them: in a batch file, a quote
# inside an unquoted word stays in it and the word ends at the blank.
t_command_tail() {
    printf '@echo off\r\n"%s" tail.log x"y z"\r\n"%s" tail.log "User started major application"\r\n' \
        "$(winpath "$winbin/marklet.exe")" "$(winpath "$winbin/marklet.exe")" >TAIL.BAT
    wine_run /dev/null /dev/null cmd /c TAIL.BAT
    [ "$(messages_of TAIL.LOG | tail -n 2)" = 'x"y
User started major application' ]
}
check "marklet splits its command line as DOS does" t_command_tail

# A log that cannot be opened ends the run with 254 and creates nothing.
t_cannot_open() {
    win marklet "NO\\SUCH\\FOLDER\\X.LOG" "lost"
    expect_status 254 && last_line_is "Could not open/create log file" && [ ! -e NO ]
}
check "marklet on a missing folder: status 254" t_cannot_open

# An existing empty file counts as a log: it gets the message entry alone.
t_empty_log() {
    : >EMPTY.LOG
    win marklet EMPTY.LOG "into an empty log"
    expect_status 0 && expect_size EMPTY.LOG 331 && [ "$(messages_of EMPTY.LOG)" = "into an empty log" ]
}
check "marklet gives an existing empty log the message entry alone" t_empty_log

# A quoted path with blanks and commas names one file: made by the first run, appended to by the
# second.
t_path_with_blanks() {
    win marklet "a b,c.log" "one" && win marklet "A B,C.LOG" "two"
    expect_status 0 && expect_size "A B,C.LOG" 993
}
check "marklet takes a quoted path with blanks and commas whole" t_path_with_blanks

# A hidden log is no log the exists test finds, but its name is taken: the run can neither open
# nor create it and leaves it as it was.
t_hidden_log() {
    cp NEW.LOG HIDLOG.LOG
    cp NEW.LOG hidden-before.bin
    wine_run /dev/null /dev/null attrib +h HIDLOG.LOG
    win marklet HIDLOG.LOG "into a hidden log"
    expect_status 254 && cmp hidden-before.bin HIDLOG.LOG
}
check "marklet refuses a hidden log with 254 and leaves it unchanged" t_hidden_log

# The key setting reaches the Windows programs; a log under another key reads the same in both
# builds under that key.
t_key_setting() {
    MARKLET_KEY="Another key" win marklet KEYED.LOG "under another key"
    MARKLET_KEY="Another key" lin fennixcd KEYED.LOG KEYED.CSV
    expect_status 0 && grep -q '"under another key"' KEYED.CSV &&
        ! grep -q "under another key" KEYED.LOG
}
check "marklet enciphers under MARKLET_KEY" t_key_setting

# --- the translators -------------------------------------------------------------------------

t_translate_hand_log() {
    python_entries HAND.LOG log
    golden_delimited >want.csv
    golden_report >want.txt
    win fennixcd HAND.LOG HAND.CSV && expect_status 0 &&
        win fennix hand.log hand.txt && expect_status 0 &&
        same_bytes want.csv HAND.CSV && same_bytes want.txt HAND.TXT
}
check "fennix and fennixcd translate a log built by hand byte for byte" t_translate_hand_log

t_output_appended() {
    win fennixcd HAND.LOG HAND.CSV
    { golden_delimited; golden_delimited; } >want2.csv
    expect_status 0 && same_bytes want2.csv HAND.CSV
}
check "fennixcd appends to an existing output" t_output_appended

# The torn last entry of a log is translated as the Linux build translates it.
t_torn_translation() {
    python_entries TORN2.LOG torn
    lin fennix TORN2.LOG LINUX.TXT
    win fennix TORN2.LOG WIN.TXT
    expect_status 0 && same_bytes LINUX.TXT WIN.TXT && [ "$(wc -l <WIN.TXT)" -eq 2 ]
}
check "fennix translates a torn last entry as the Linux build does" t_torn_translation

# Logs built by hand, odd ones among them (empty, odd date and time words, a byte that
# enciphered to zero, a wrong version in the third entry, an entry cut after 1 to 330 bytes):
# each translator gives the status, console text and output of the Linux build, byte for byte.
t_translations_alike() {
    python_entries - cases
    local log program
    for log in CASE_*.LOG; do
        for program in fennix fennixcd; do
            lin "$program" "$log" "L_$log.OUT"
            local linux_status=$status
            cp out.txt "L_$log.console"
            win "$program" "$log" "W_$log.OUT"
            [ "$status" -eq "$linux_status" ] && same_bytes "L_$log.console" out.txt &&
                same_bytes "L_$log.OUT" "W_$log.OUT" ||
                { say "$program $log: status $status, Linux $linux_status"; return 1; }
            rm -f "L_$log.OUT" "W_$log.OUT"
        done
    done
}
check "the translators give the Linux build's status and output on odd logs" t_translations_alike

# Parameters after the second are ignored.
t_third_parameter() {
    win fennixcd HAND.LOG THIRD.CSV extra && expect_status 0 && same_bytes want.csv THIRD.CSV &&
        win marklet THIRD.LOG "first" "second" && expect_status 0 &&
        [ "$(messages_of THIRD.LOG | tail -n 1)" = "first" ]
}
check "a third parameter is ignored" t_third_parameter

t_wrong_version() {
    python_entries OLD.LOG wrong-version
    win fennixcd OLD.LOG OLD.CSV
    expect_status 4 && last_line_is "Wrong version of FENNIX for this logfile"
}
check "fennixcd stops at a wrong version: status 4" t_wrong_version

# Missing, a folder, hidden or system: none of them is a log the exists test finds.
t_not_found() {
    mkdir -p FOLDER.LOG
    cp HAND.LOG HIDDEN.LOG
    cp HAND.LOG SYSTEM.LOG
    wine_run /dev/null /dev/null attrib +h HIDDEN.LOG
    wine_run /dev/null /dev/null attrib +s SYSTEM.LOG
    local input
    for input in MISSING.LOG FOLDER.LOG HIDDEN.LOG SYSTEM.LOG; do
        win fennix "$input" NF.TXT
        expect_status 3 && last_line_is "Could not locate input file" || { say "input $input"; return 1; }
    done
    [ ! -e NF.TXT ]
}
check "fennix refuses a missing, folder, hidden or system input: status 3" t_not_found

# A translator never appends its lines to the log it reads, however the log is named.
t_same_file() {
    cp HAND.LOG SAME.LOG
    win fennix SAME.LOG same.log
    expect_status 2 || return 1
    win fennixcd same.log ".\\SAME.LOG"
    expect_status 2 && last_line_is "Could not open/create log file" && same_bytes HAND.LOG SAME.LOG
}
check "the translators refuse to write into their input: status 2" t_same_file

# --- several writers -------------------------------------------------------------------------

# started_win <out> <err> <program> <args...>: the Windows program run by Wine, its standard
# output in the file out, its standard error added to the file err; answers its status.
started_win() {
    wine_run "$1" "$2" "$winbin/$3.exe" "${@:4}"
}

writer_loop() { # <runner> <id> <log>
    local i
    for i in $(seq 1 20); do
        if [ "$1" = win ]; then
            started_win "loop-$2.out" writer-errors.txt marklet "$3" "writer $2 entry $i" ||
                echo "$2/$i" >>loop-failures
        else
            "$linbin/marklet" "$3" "writer $2 entry $i" >/dev/null 2>>writer-errors.txt </dev/null || echo "$2/$i" >>loop-failures
        fi
    done
}
expected_messages() {
    echo "Tallyset created by Ostrane Software's Marklet 1.0"
    local w i
    for w in "$@"; do for i in $(seq 1 20); do echo "writer $w entry $i"; done; done
}
# Every entry whole, the header first and once, every message exactly once.
all_entries_once() { # <log> <writers...>
    local log=$1
    shift
    [ ! -e loop-failures ] || { say "failed runs: $(cat loop-failures)"; return 1; }
    expect_size "$log" $(((20 * $# + 1) * 331)) || return 1
    messages_of "$log" >got.txt || return 1
    [ "$(head -n 1 got.txt)" = "Tallyset created by Ostrane Software's Marklet 1.0" ] &&
        diff <(sort got.txt) <(expected_messages "$@" | sort) >&2
}

t_concurrent_windows() {
    rm -f loop-failures
    local w
    for w in 1 2 3 4 5 6; do writer_loop win "$w" BUSY.LOG & done
    wait
    all_entries_once BUSY.LOG 1 2 3 4 5 6
}
check "six Windows writers, 20 entries each: every entry whole, every message once" \
    t_concurrent_windows

# Twelve Windows runs creating one new log at once: each says "Message logged." with status 0,
# and the log holds one header entry, first, and each run's message exactly once.
creators_logged() { # <log>
    local w header="Tallyset created by Ostrane Software's Marklet 1.0"
    for w in $(seq 1 12); do
        [ "$(cat "creator-$w.status")" = 0 ] &&
            tr -d '\r' <"creator-$w.out" | grep -qx "Message logged." ||
            { say "creator $w: status $(cat "creator-$w.status"): $(cat "creator-$w.err")"; return 1; }
    done
    messages_of "$1" >got.txt && expect_size "$1" $((13 * 331)) &&
        [ "$(head -n 1 got.txt)" = "$header" ] &&
        diff <(sort got.txt) <({ echo "$header"; seq -f "creator %g" 1 12; } | sort) >&2
}
t_concurrent_creators() {
    local round w
    for round in 1 2 3; do
        rm -f NEWBUSY.LOG creator-*
        for w in $(seq 1 12); do
            {
                started_win "creator-$w.out" "creator-$w.err" marklet NEWBUSY.LOG "creator $w"
                echo $? >"creator-$w.status"
            } &
        done
        wait
        creators_logged NEWBUSY.LOG || { say "round $round"; return 1; }
    done
}
check "twelve Windows runs creating one log at once: each logged once, one header entry first" \
    t_concurrent_creators

# Translations while Windows writers append end with 0 and give only lines of whole entries.
t_reader_during_writers() {
    rm -f loop-failures READ.LOG
    started_win /dev/null /dev/null marklet READ.LOG "before the writers"
    local w
    for w in 1 2 3; do writer_loop win "$w" READ.LOG & done
    local reads=0 bad=0
    while [ "$(jobs -r | wc -l)" -gt 0 ]; do
        rm -f READ.CSV
        started_win read.out read.err fennixcd READ.LOG READ.CSV || bad=$((bad + 1))
        grep -qv -e '^"[0-9]\{8\}","[0-9:]\{8\}","[0-9A-F]\{12\}","[^"]*","\(Tallyset created by Ostrane Software.s Marklet 1.0\|before the writers\|writer [1-3] entry [0-9]*\)"'$'\r''$' \
            READ.CSV && bad=$((bad + 1))
        reads=$((reads + 1))
    done
    wait
    [ "$bad" -eq 0 ] && [ "$reads" -gt 0 ] && [ ! -e loop-failures ] ||
        { say "$bad of $reads translations failed or held a damaged line"; return 1; }
}
check "translations while three Windows writers append hold only whole entries" \
    t_reader_during_writers

# Windows and Linux writers keep out of each other's way through the same lock.
t_concurrent_mixed() {
    rm -f loop-failures
    local w
    for w in 1 2 3; do writer_loop win "w$w" MIXED.LOG & done
    for w in 1 2 3; do writer_loop lin "l$w" MIXED.LOG & done
    wait
    all_entries_once MIXED.LOG w1 w2 w3 l1 l2 l3
}
check "three Windows and three Linux writers at once: every entry whole, every message once" \
    t_concurrent_mixed

# A writers' lock held by a Linux process: the Windows writer waits its 10 seconds, gives up
# with status 253 and leaves the log alone; a Windows rotate waiting at the same time gives up
# with status 3 and says so in Windows' own words for a wait that timed out (ERROR_TIMEOUT, as
# FormatMessage gives it under Wine or on Windows), never in another error's text.
t_lock_held() {
    lin marklet HELD.LOG "before"
    cp HELD.LOG held-before.bin
    python3 -c '
import fcntl, os, sys, time
fd = os.open("HELD.LOG", os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0x4000000000000000, 0)
open("held", "w").close()
time.sleep(40)' &
    local holder=$!
    within 60 test -e held
    local start=$SECONDS
    "$wine" "$winbin/tallyset.exe" rotate HELD.LOG HELD.OLD >rotate.out 2>rotate.err </dev/null &
    local rotator=$!
    win marklet HELD.LOG "while held"
    local took=$((SECONDS - start))
    wait "$rotator"
    local rotated=$?
    # The lock is still held: a rotate that Wine failed to start waits its 10 seconds now.
    if unstarted "$rotated" rotate.err; then
        restarted "tallyset.exe rotate HELD.LOG HELD.OLD"
        started_win rotate.out rotate.err tallyset rotate HELD.LOG HELD.OLD
        rotated=$?
    fi
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    expect_status 253 && [ "$took" -ge 9 ] && same_bytes held-before.bin HELD.LOG || return 1
    [ "$rotated" -eq 3 ] && [ ! -e HELD.OLD ] &&
        grep -qx 'tallyset: HELD.LOG: \(Timeout\|This operation returned because the timeout period expired\)' \
            <(tr -d '\r' <rotate.err) ||
        { say "rotate status $rotated: $(cat rotate.err)"; return 1; }
}
check "a writers' lock held on Linux: the Windows writer gives up (253), rotate says Timeout" \
    t_lock_held

# --- interchange -----------------------------------------------------------------------------

# A log written by the Windows build reads the same in both builds' translators, and its entries
# carry the same station identity as the Linux build's on this machine.
t_windows_to_linux() {
    lin fennix NEW.LOG L.TXT && lin fennixcd NEW.LOG L.CSV &&
        win fennix NEW.LOG W.TXT && win fennixcd NEW.LOG W.CSV &&
        same_bytes L.TXT W.TXT && same_bytes L.CSV W.CSV &&
        grep -q '"Second event"' L.CSV
}
check "a log written on Windows reads byte for byte the same on Linux" t_windows_to_linux

t_linux_to_windows() {
    "$linbin/marklet" FROMLIN.LOG "Written on Linux" >/dev/null &&
        started_win /dev/null /dev/null marklet FROMLIN.LOG "Then on Windows" &&
        "$linbin/marklet" FROMLIN.LOG "Then on Linux again" >/dev/null || return 1
    lin fennixcd FROMLIN.LOG L2.CSV && lin fennix FROMLIN.LOG L2.TXT &&
        win fennixcd FROMLIN.LOG W2.CSV && win fennix FROMLIN.LOG W2.TXT &&
        same_bytes L2.CSV W2.CSV && same_bytes L2.TXT W2.TXT && expect_size FROMLIN.LOG 1324 &&
        [ "$(writer_of FROMLIN.LOG 1)" = "$(writer_of FROMLIN.LOG 2)" ] &&
        [ "$(messages_of FROMLIN.LOG | tail -n 3)" = "Written on Linux
Then on Windows
Then on Linux again" ]
}
check "a log written on Linux reads byte for byte the same on Windows, entries alike" \
    t_linux_to_windows

# --- tallyset ---------------------------------------------------------------------------------

t_tallyset_check() {
    win marklet TSCHECK.LOG "First event" && win marklet TSCHECK.LOG "Second event" &&
        win tallyset check TSCHECK.LOG && expect_status 0 &&
        grep -q '^TSCHECK.LOG: 3 entries' out.txt && grep -q '^TSCHECK.LOG: clean' out.txt || return 1
    python_entries TSTORN.LOG torn
    win tallyset check --json TSTORN.LOG
    expect_status 1 && grep -q '"torn_tail_bytes":100' out.txt
}
check "tallyset check: a clean log is clean (0), a torn tail is found (1)" t_tallyset_check

t_tallyset_csv() {
    python_entries TSCSV.LOG log
    lin fennixcd TSCSV.LOG TSCSV.L.CSV || return 1
    win tallyset show --format csv TSCSV.LOG
    expect_status 0 && same_bytes out.txt TSCSV.L.CSV
}
check "tallyset show --format csv gives FennixCD's lines byte for byte" t_tallyset_csv

t_tallyset_stats() {
    python_entries TSSTATS.LOG log
    lin tallyset stats --format json TSSTATS.LOG || return 1
    cp out.txt TSSTATS.L.JSON
    win tallyset stats --format json TSSTATS.LOG
    expect_status 0 && same_bytes out.txt TSSTATS.L.JSON || return 1
    win tallyset stats --format html --output TSSTATS.HTM TSSTATS.LOG
    expect_status 0 && grep -q 'Content-Security-Policy' TSSTATS.HTM
}
check "tallyset stats: the same JSON figures as on Linux, and a page written whole" t_tallyset_stats

t_tallyset_stats_output() {
    python_entries TSOUT.LOG log
    cp TSOUT.LOG TSOUT.KEEP
    win tallyset stats --output NUL TSOUT.LOG
    expect_status 0 && [ ! -e NUL ] || return 1
    win tallyset stats --format html --output '.\tsout.log' TSOUT.LOG
    expect_status 2 && grep -q 'the output is the log' err.txt && same_bytes TSOUT.LOG TSOUT.KEEP
}
check "tallyset stats: NUL written in place, an output that is the log under another name refused" \
    t_tallyset_stats_output

# rotate --compress on Windows: the archive becomes standard gzip (gzip -t and gzip -dc on Linux
# take it, its bytes exactly); show on Windows reads it, and what gzip made on Linux, as Linux
# shows the plain log.
t_tallyset_compressed() {
    python_entries TSGZ.LOG log
    cp TSGZ.LOG TSGZ.PLAIN
    lin tallyset show TSGZ.PLAIN && cp out.txt TSGZ.L.TXT || return 1
    gzip -c -n -6 TSGZ.PLAIN >LINUX.GZ || return 1
    win tallyset rotate --compress TSGZ.LOG TSGZ.OLD
    expect_status 0 && [ ! -e TSGZ.OLD ] && gzip -t TSGZ.OLD.gz &&
        gzip -dc TSGZ.OLD.gz | cmp - TSGZ.PLAIN >&2 || { say "$(cat err.txt)"; return 1; }
    win tallyset show TSGZ.OLD.gz
    expect_status 0 && same_bytes out.txt TSGZ.L.TXT || return 1
    win tallyset show LINUX.GZ
    expect_status 0 && same_bytes out.txt TSGZ.L.TXT
}
check "tallyset rotate --compress: gzip that Linux takes; Windows shows it and Linux's gzip alike" \
    t_tallyset_compressed

# A hidden file of a killed run in other capitals than the log's name as typed (marklet.exe
# puts names in capitals) is the log's own on Windows: check finds it, --repair removes it.
t_tallyset_hidden_case() {
    win marklet CASED.LOG "An entry" || return 1
    cp CASED.LOG .CASED.LOG.999.0.NEW
    win tallyset check cased.log
    expect_status 1 && grep -q 'hidden file left by a run that ended: .*\.CASED\.LOG\.999\.0\.NEW' out.txt ||
        { say "$(cat out.txt err.txt)"; return 1; }
    win tallyset check --repair cased.log
    expect_status 0 && [ ! -e .CASED.LOG.999.0.NEW ] && grep -q 'cased.log: clean' out.txt ||
        { say "$(cat out.txt err.txt)"; return 1; }
}
check "tallyset check: a dead hidden file in other capitals is found and removed" \
    t_tallyset_hidden_case

# A rotation while a Windows follower holds the log open: the old entries go to the archive,
# the new log has its header entry, a later entry lands there and the follower goes on with it.
t_tallyset_rotate() {
    win marklet ROT.LOG "Before the rotation" || return 1
    bg_win follow.txt follow.err tallyset show --follow --format csv ROT.LOG
    bg_until grep -q 'Before the rotation' follow.txt
    local follower=$bg
    win tallyset rotate ROT.LOG ROT.OLD
    local rotated=$status
    win marklet ROT.LOG "After the rotation"
    within 60 grep -q 'After the rotation' follow.txt
    kill "$follower" 2>/dev/null
    wait "$follower" 2>/dev/null
    [ "$rotated" -eq 0 ] || { say "rotate status $rotated: $(cat err.txt)"; return 1; }
    [ "$(messages_of ROT.OLD | tail -n 1)" = "Before the rotation" ] &&
        [ "$(messages_of ROT.LOG | wc -l)" -eq 2 ] &&
        [ "$(messages_of ROT.LOG | tail -n 1)" = "After the rotation" ] &&
        grep -q 'After the rotation' follow.txt || { say "follower: $(cat follow.txt follow.err)"; return 1; }
    win tallyset rotate ROT.LOG ROT.OLD
    expect_status 1
}
check "tallyset rotate while a follower holds the log: archive, new log, the follower goes on" \
    t_tallyset_rotate

# Rotation and names on Windows. The new log takes exactly the old log's name, in the case the
# folder holds it (a rotation by the name typed in small letters must not make mix.log, which a
# station that does not ignore case takes for another log).
t_rotate_keeps_the_name() {
    win marklet MIX.LOG "Mixed case" || return 1
    win tallyset rotate mix.log mix.old
    expect_status 0 || { say "$(cat err.txt)"; return 1; }
    [ "$(ls | grep -i '^mix\.log$')" = "MIX.LOG" ] ||
        { say "after the rotation: $(ls | grep -i '^mix')"; return 1; }
    [ "$(messages_of mix.old | tail -n 1)" = "Mixed case" ] && expect_size MIX.LOG 331
}
check "tallyset rotate: the new log keeps the old log's name, case and all" t_rotate_keeps_the_name

# Where the old log is moved aside to be replaced (no one-step rename under Wine), the name set
# aside goes with the rotation even when the log is read-only (and the archive stays read-only),
# and once a follower that held the old log lets go; one left all the same is reported by
# check and removed by --repair, the archive keeping its entries.
t_rotate_leaves_nothing_aside() {
    win marklet RONLY.LOG "Read-only" && chmod 444 RONLY.LOG || return 1
    win tallyset rotate RONLY.LOG RONLY.OLD
    expect_status 0 || { say "$(cat err.txt)"; return 1; }
    ! ls RONLY.LOG.*.replaced >/dev/null 2>&1 || { say "left: $(ls RONLY.LOG.*)"; return 1; }
    [ "$(stat -c %a RONLY.OLD)" = 444 ] || { say "RONLY.OLD: mode $(stat -c %a RONLY.OLD)"; return 1; }
    win marklet HELDOLD.LOG "Held" || return 1
    bg_win held.txt held.err tallyset show --follow HELDOLD.LOG
    bg_until grep -q 'Held' held.txt
    local follower=$bg tries
    win tallyset rotate HELDOLD.LOG HELDOLD.OLD
    local rotated=$status
    kill "$follower" 2>/dev/null
    wait "$follower" 2>/dev/null
    [ "$rotated" -eq 0 ] || { say "rotate status $rotated: $(cat err.txt)"; return 1; }
    tries=0
    while ls HELDOLD.LOG.*.replaced >/dev/null 2>&1 && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    ! ls HELDOLD.LOG.*.replaced >/dev/null 2>&1 || { say "left: $(ls HELDOLD.LOG.*)"; return 1; }
    ln HELDOLD.OLD HELDOLD.LOG.77.replaced || return 1
    win tallyset check HELDOLD.LOG
    expect_status 1 && grep -q '^old log set aside by a rotation: HELDOLD.LOG.77.replaced' out.txt ||
        { say "check: $(cat out.txt err.txt)"; return 1; }
    win tallyset check --repair HELDOLD.LOG
    expect_status 0 && [ ! -e HELDOLD.LOG.77.replaced ] &&
        [ "$(messages_of HELDOLD.OLD | tail -n 1)" = "Held" ] ||
        { say "repair: $(cat out.txt err.txt)"; return 1; }
}
check "tallyset rotate leaves no old log set aside; check reports one, --repair removes it" \
    t_rotate_leaves_nothing_aside

# --- statuses and reasons as a Windows admin meets them -------------------------------------

# Ctrl-C reaches a Wine program as SIGINT sent to its process, which Wine turns into the console's
# CTRL_C_EVENT; the status that ends a program by it is 0xC000013A, of which a Linux shell sees
# the low byte, 58. A program waiting for the writers' lock (held from Linux) ends at once by it,
# having written nothing: marklet, check and show on a log with a torn tail, rotate.
t_ctrl_c_while_waiting() {
    lin marklet STOP.LOG "before"
    cp STOP.LOG STOPTORN.LOG
    head -c 100 STOP.LOG >>STOPTORN.LOG
    cp STOP.LOG stop-before.bin
    cp STOPTORN.LOG stoptorn-before.bin
    rm -f held
    python3 -c '
import fcntl, os, time
fds = [os.open(n, os.O_RDWR) for n in ("STOP.LOG", "STOPTORN.LOG")]
for fd in fds:
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0x4000000000000000, 0)
open("held", "w").close()
time.sleep(30)' &
    local holder=$! run
    within 60 test -e held
    for run in "marklet STOP.LOG lost" "tallyset check STOPTORN.LOG" \
        "tallyset show STOPTORN.LOG" "tallyset rotate STOP.LOG STOP.OLD"; do
        local try ended start
        for try in 1 2 3; do
            # shellcheck disable=SC2086
            "$wine" "$winbin/${run%% *}.exe" ${run#* } >stop.out 2>stop.err </dev/null &
            local program=$!
            start=$SECONDS
            sleep 2
            kill -INT "$program" 2>/dev/null
            wait "$program"
            ended=$?
            unstarted "$ended" stop.err && [ "$try" -lt 3 ] || break
            restarted "$run"
        done
        [ "$ended" -eq 58 ] && [ $((SECONDS - start)) -lt 8 ] ||
            { say "$run: status $ended after $((SECONDS - start)) s"; kill "$holder"; return 1; }
    done
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    same_bytes stop-before.bin STOP.LOG && same_bytes stoptorn-before.bin STOPTORN.LOG &&
        [ ! -e STOP.OLD ]
}
check "Ctrl-C while waiting for the lock ends with 0xC000013A and writes nothing" \
    t_ctrl_c_while_waiting

# A program that a scheduler starts without standard input and output does its work, with the
# null device in their place: marklet logs, fennixcd translates, tallyset check can write its
# findings and says clean (0). (A shell cannot hand wine64 itself a closed descriptor 0: Wine's
# own start fails before the program runs. start_closed starts the program from inside Wine,
# as Windows starts it without handles.)
t_without_handles() {
    rm -f NOIO.LOG NOIO.CSV
    started_win /dev/null /dev/null start_closed io "$winbin/marklet.exe" NOIO.LOG "no handles"
    local logged=$?
    started_win /dev/null /dev/null start_closed io "$winbin/fennixcd.exe" NOIO.LOG NOIO.CSV
    local translated=$?
    started_win /dev/null /dev/null start_closed io "$winbin/tallyset.exe" check NOIO.LOG
    local checked=$?
    [ "$logged" -eq 0 ] && [ "$translated" -eq 0 ] && [ "$checked" -eq 0 ] ||
        { say "statuses: marklet $logged, fennixcd $translated, check $checked"; return 1; }
    [ "$(messages_of NOIO.LOG | tail -n 1)" = "no handles" ] && grep -q '"no handles"' NOIO.CSV
}
check "started without standard input and output: the work is done, status 0" t_without_handles

# fennixcd into a comma-delimited file that another program holds open without sharing ends with
# its DOS text and status 2, and says on standard error which output and why.
t_output_held_unshared() {
    python_entries SHARED.LOG log
    rm -f held.txt
    bg_win held.txt held.err hold_unshared HELD.CSV 8
    bg_until grep -q held held.txt
    local holder=$bg
    win fennixcd SHARED.LOG HELD.CSV
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    expect_status 2 && last_line_is "Could not open/create log file" &&
        grep -qx 'fennixcd: HELD.CSV: \(Sharing violation\|The process cannot access the file because it is being used by another process\)' \
            <(tr -d '\r' <err.txt) || { say "$(cat err.txt)"; return 1; }
}
check "fennixcd into a CSV held unshared: status 2, the output and the sharing violation named" \
    t_output_held_unshared

# A log the user may not read is "Access denied" (Windows' words for Linux's "Permission
# denied"), never "no such log file": tallyset show and check, fennix (its DOS text for a file
# that exists but cannot be opened, status 3) and marklet (254), and as marklet's key file. Run
# as the user nobody in a Wine prefix of its own, since root reads every file; skipped where
# that cannot be had.
t_unreadable_log() {
    local home
    home=$(mktemp -d "${TMPDIR:-/tmp}/wine-nobody.XXXXXX") || return 1
    nobody_home=$home
    chmod 755 "$home" && chown nobody "$home" || return 1
    cp "$winbin"/{marklet,fennix,tallyset}.exe "$home/" && chmod 755 "$home"/*.exe || return 1
    python_entries "$home/SECRET.LOG" log
    chmod 600 "$home/SECRET.LOG"
    as_nobody() {
        local try
        for try in 1 2 3; do
            (cd "$home" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
                env HOME="$home" WINEPREFIX="$home/prefix" "$wine" "$@" >"$home/out.txt" \
                2>"$home/err.txt" </dev/null)
            status=$?
            unstarted "$status" "$home/err.txt" && [ "$try" -lt 3 ] || break
            restarted "$* (as nobody)"
        done
        tr -d '\r' <"$home/err.txt" >"$home/reason.txt"
    }
    as_nobody cmd /c exit
    local denied='\(Access denied\|Access is denied\)'
    as_nobody "$home/tallyset.exe" show SECRET.LOG
    expect_status 3 && grep -qx "tallyset: SECRET.LOG: $denied" "$home/reason.txt" || return 1
    as_nobody "$home/tallyset.exe" check SECRET.LOG
    expect_status 3 && grep -qx "tallyset: SECRET.LOG: $denied" "$home/reason.txt" || return 1
    as_nobody "$home/fennix.exe" SECRET.LOG OUT.TXT
    expect_status 3 && [ "$(tail -n 1 "$home/out.txt" | tr -d '\r')" = "Could not open input file" ] &&
        grep -qx "fennix: SECRET.LOG: $denied" "$home/reason.txt" || return 1
    as_nobody "$home/marklet.exe" SECRET.LOG "not written"
    expect_status 254 && grep -qx "marklet: SECRET.LOG: $denied" "$home/reason.txt" || return 1
    # A key file the user may not read is named with the same reason.
    MARKLET_KEY_FILE=SECRET.LOG as_nobody "$home/marklet.exe" KEYED2.LOG "not written"
    expect_status 252 && [ ! -e "$home/KEYED2.LOG" ] &&
        grep -qx "marklet: SECRET.LOG: the key file that MARKLET_KEY_FILE names cannot be opened: $denied" \
            "$home/reason.txt" || { say "$(cat "$home/reason.txt")"; return 1; }
}
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    check "a log the user may not read: Access denied, never no such file" t_unreadable_log
    [ -n "${nobody_home:-}" ] && setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env WINEPREFIX="$nobody_home/prefix" "$wineserver" -k >/dev/null 2>&1
    [ -n "${nobody_home:-}" ] && rm -rf "$nobody_home"
else
    skipped=$((skipped + 1))
    echo "skip a log the user may not read (needs root, setpriv and the user nobody)"
fi

# One log on one share, rotated by either platform: the journal's identities of one platform
# mean nothing to the other (a device number against a volume serial), so the other's cursor and
# follower know the files by what they hold. A cursor of each platform ships every entry once,
# in order, across two rotations by the other while it is down; a follower of each platform held
# up across two rotations by the other writes every file once.
# mixed_cursor <shipper: win|lin> <rotator: win|lin> <name>
mixed_cursor() {
    local ship=$1 other=$2 log=$3.LOG cursor=$3.CUR
    rm -f "$log" "$cursor" ".$log.rotations" "$3".1 "$3".2
    $ship marklet "$log" "one" && $ship tallyset show --format csv --cursor-file "$cursor" "$log" ||
        { say "first run: $(cat err.txt)"; return 1; }
    $other marklet "$log" "two" && $other tallyset rotate "$log" "$3.1" &&
        $other marklet "$log" "three" && $other tallyset rotate "$log" "$3.2" &&
        $other marklet "$log" "four" || { say "rotations: $(cat err.txt)"; return 1; }
    $ship tallyset show --format csv --cursor-file "$cursor" "$log"
    expect_status 0 && [ ! -s err.txt ] || { say "shipper: $(cat err.txt)"; return 1; }
    [ "$(tr -d '\r' <out.txt | sed 's/.*,"\(.*\)"$/\1/; s/ *$//')" = "two
Tallyset created by Ostrane Software's Marklet 1.0
three
Tallyset created by Ostrane Software's Marklet 1.0
four" ] || { say "shipped: $(cat out.txt)"; return 1; }
    $ship tallyset show --format csv --cursor-file "$cursor" "$log"
    expect_status 0 && [ ! -s out.txt ] || { say "shipped again: $(cat out.txt)"; return 1; }
}
check "a Windows cursor ships every entry once across Linux rotations" mixed_cursor win lin XLW
check "a Linux cursor ships every entry once across Windows rotations" mixed_cursor lin win XWL

# mixed_follower <follower: win|lin> <rotator: win|lin> <name>
mixed_follower() {
    local follow=$1 other=$2 log=$3.LOG
    rm -f "$log" ".$log.rotations" "$3".1 "$3".2
    $other marklet "$log" "a1" || return 1
    if [ "$follow" = win ]; then
        bg_win follow.txt follow.err tallyset show --follow --format csv "$log"
        bg_until grep -q 'a1' follow.txt
    else
        "$linbin/tallyset" show --follow --format csv "$log" >follow.txt 2>follow.err </dev/null &
        bg=$!
        within 60 grep -q 'a1' follow.txt
    fi
    local follower=$bg
    kill -STOP "$follower"
    $other tallyset rotate "$log" "$3.1" && $other marklet "$log" "b1" &&
        $other tallyset rotate "$log" "$3.2" && $other marklet "$log" "c1"
    local rotated=$?
    kill -CONT "$follower"
    within 60 grep -q 'c1' follow.txt
    sleep 0.5 # and a line doubled after the last would show
    kill "$follower" 2>/dev/null
    wait "$follower" 2>/dev/null
    [ "$rotated" -eq 0 ] || { say "rotations: $(cat err.txt)"; return 1; }
    [ ! -s follow.err ] || { say "follower: $(cat follow.err)"; return 1; }
    [ "$(tr -d '\r' <follow.txt | sed 's/.*,"\(.*\)"$/\1/; s/ *$//')" = "Tallyset created by Ostrane Software's Marklet 1.0
a1
Tallyset created by Ostrane Software's Marklet 1.0
b1
Tallyset created by Ostrane Software's Marklet 1.0
c1" ] || { say "followed: $(cat follow.txt)"; return 1; }
}
check "a Windows follower held up across two Linux rotations writes every file once" \
    mixed_follower win lin FLW
check "a Linux follower held up across two Windows rotations writes every file once" \
    mixed_follower lin win FWL

# A rotation that a run on one platform left half done, stopped between its link and its rename
# (the log has the archive as a second name, the new log waits under its hidden name), and the
# journal's identities that platform's: the other platform's rotate refuses another archive,
# naming the one left, and its rotate to that archive, or its check --repair, finishes it by what
# the journal says the files hold; every entry once, in the archive or in the new log.
# half_done <stopped: win|lin> <finisher: win|lin> <name> <rotate|repair>
half_done() {
    local stopped=$1 finisher=$2 log=$3.LOG how=$4 fresh
    rm -f "$log" ".$log.rotations" "$3".*
    $stopped marklet "$log" "one" && $stopped tallyset rotate "$log" "$3.1" ||
        { say "rotation: $(cat err.txt)"; return 1; }
    fresh=$(awk '$1 == "rotation" { name = $7 } END { print name }' ".$log.rotations")
    [ -n "$fresh" ] && mv "$log" "$fresh" && ln "$3.1" "$log" || { say "no new log named"; return 1; }
    $stopped marklet "$log" "two" || return 1
    $finisher tallyset rotate "$log" "$3.2"
    expect_status 3 && grep -q "already has a second name, .*$3.1, left by a rotation" err.txt &&
        [ ! -e "$3.2" ] || { say "another archive: $(cat err.txt)"; return 1; }
    if [ "$how" = rotate ]; then
        $finisher tallyset rotate "$log" "$3.1"
    else
        $finisher tallyset check --repair "$log"
    fi
    expect_status 0 || { say "$how: $(cat out.txt err.txt)"; return 1; }
    $finisher marklet "$log" "three" || return 1
    [ "$(stat -c %h "$log")" = 1 ] && [ "$(stat -c %h "$3.1")" = 1 ] && [ ! -e "$fresh" ] &&
        [ "$(messages_of "$3.1")" = "Tallyset created by Ostrane Software's Marklet 1.0
one
two" ] && [ "$(messages_of "$log")" = "Tallyset created by Ostrane Software's Marklet 1.0
three" ] || { say "after the $how: $(ls -a) $(messages_of "$3.1") / $(messages_of "$log")"; return 1; }
}
check "a rotation left half done on Linux: Windows rotate refuses another, finishes it" \
    half_done lin win HLW rotate
check "a rotation left half done on Linux: Windows check --repair finishes it" \
    half_done lin win HLR repair
check "a rotation left half done on Windows: Linux rotate refuses another, finishes it" \
    half_done win lin HWL rotate
check "a rotation left half done on Windows: Linux check --repair finishes it" \
    half_done win lin HWR repair

# An archive in the log's folder named by another spelling of that folder (z:\ and other
# capitals for a log given by its bare name) is the archive beside the log: the cursor goes on in
# it, and says nothing.
t_archive_spelled_another_way() {
    rm -f R17.LOG R17.CUR .R17.LOG.rotations r17-a.log
    win marklet R17.LOG "one" && win tallyset show --format csv --cursor-file R17.CUR R17.LOG &&
        win marklet R17.LOG "two" || return 1
    local here
    here=$(winpath "$work/run")
    here=${here^^}
    win tallyset rotate R17.LOG "z${here#Z}\\r17-a.log"
    expect_status 0 || { say "rotate: $(cat err.txt)"; return 1; }
    win marklet R17.LOG "three" && win tallyset show --format csv --cursor-file R17.CUR R17.LOG
    expect_status 0 && [ ! -s err.txt ] || { say "shipper: $(cat err.txt)"; return 1; }
    [ "$(tr -d '\r' <out.txt | sed 's/.*,"\(.*\)"$/\1/; s/ *$//')" = "two
Tallyset created by Ostrane Software's Marklet 1.0
three" ] || { say "shipped: $(cat out.txt)"; return 1; }
}
check "a cursor goes on in an archive of the log's folder spelled another way" \
    t_archive_spelled_another_way


# --- tallyset as a Windows admin uses it -----------------------------------------------------

# A log whose path holds letters beyond ASCII and a blank is found; the page, the cursor file and
# the archive take the names typed, letter for letter, whatever the ANSI and OEM code pages.
t_tallyset_typed_names() {
    rm -rf "Büro 1" && mkdir "Büro 1" || return 1
    lin marklet "Büro 1/ärger.log" "Søren was here" || return 1
    win tallyset show "$(winpath "$work/run")\\Büro 1\\ärger.log"
    expect_status 0 && grep -q ": Søren was here" out.txt || { say "show: $(cat err.txt)"; return 1; }
    win tallyset stats --format html --output "Büro 1\\Übersicht.html" "Büro 1\\ärger.log"
    expect_status 0 && [ -s "Büro 1/Übersicht.html" ] || { say "stats: $(cat err.txt)"; return 1; }
    win tallyset show --cursor-file "Büro 1\\Zähler.cur" "Büro 1\\ärger.log"
    expect_status 0 && [ -s "Büro 1/Zähler.cur" ] || { say "cursor: $(cat err.txt)"; return 1; }
    win tallyset rotate "Büro 1\\ärger.log" "Büro 1\\ärger.alt"
    expect_status 0 && [ "$(messages_of "Büro 1/ärger.alt" | wc -l)" -eq 2 ] &&
        [ "$(messages_of "Büro 1/ärger.log" | wc -l)" -eq 1 ] ||
        { say "rotate: $(cat err.txt)"; return 1; }
    # Nothing was made under a name of its own.
    local names
    names=$(cd "Büro 1" && ls | LC_ALL=C sort | tr '\n' ' ')
    [ "$names" = "Zähler.cur Übersicht.html ärger.alt ärger.log " ] || { say "names: $names"; return 1; }
}
check "tallyset.exe opens and makes the paths typed with letters beyond ASCII" t_tallyset_typed_names

# cmd leaves wildcards to the program: *.log names every log of the folder, in the order of the
# names (case-blind), hidden files, dot files and other extensions left out; a pattern that
# matches nothing is a log that is not there; an option's value is never expanded.
t_tallyset_wildcards() {
    rm -rf WILD && mkdir WILD || return 1
    lin marklet WILD/b.log "in b" && lin marklet WILD/A.LOG "in a" && lin marklet WILD/c.txt "in c" &&
        lin marklet WILD/.dot.log "in dot" && lin marklet WILD/d.logs "in d" &&
        lin marklet WILD/hid.log "in hidden" || return 1
    wine_run /dev/null /dev/null attrib +h "WILD\\hid.log"
    win tallyset show --format csv "WILD\\*.log"
    expect_status 0 || { say "show: $(cat err.txt)"; return 1; }
    [ "$(grep -o '"in [a-z]*"' out.txt | tr '\n' ' ')" = '"in a" "in b" ' ] ||
        { say "shown: $(cat out.txt)"; return 1; }
    win tallyset check "WILD\\*.none" "WILD\\b.log"
    expect_status 3 && grep -qx 'tallyset: WILD\\\*.none: no such log file' <(tr -d '\r' <err.txt) &&
        grep -q '^WILD\\b.log: clean' out.txt || { say "check: $(cat out.txt err.txt)"; return 1; }
    win tallyset show -F --grep '*' --format csv "WILD\\*.log"
    expect_status 0 && [ ! -s out.txt ] || { say "grep: $(cat out.txt err.txt)"; return 1; }
}
check "tallyset.exe expands *.log among its logs, never in an option" t_tallyset_wildcards

# A log of a code page 850 station: Søren's ø is 0x9B, which code page 437 reads as ¢.
cp850_log() {
    python3 - "$1" <<'EOF'
import struct, sys
KEY = b"A Velvet Lanterns Orchestra"
def field(text, width):
    text = text.ljust(width - 1, b" ")
    return bytes(c ^ (KEY[i % len(KEY)] | 0x80) for i, c in enumerate(text)) + b"\0"
words = struct.pack("<7H", 101, 2026, 5, 4, 3, 2, 1)
open(sys.argv[1], "wb").write(words + b"00001B023C4D".ljust(13, b"\0") + field(b"J\x94rg", 48) +
                              field(b"S\x9bren", 256))
EOF
}

t_tallyset_codepage() {
    cp850_log CP850.LOG
    MARKLET_CODEPAGE=850 win tallyset show --format json CP850.LOG
    expect_status 0 && grep -q '"login":"Jörg","message":"Søren"' out.txt ||
        { say "json: $(cat out.txt err.txt)"; return 1; }
    MARKLET_CODEPAGE=850 win tallyset stats --format json CP850.LOG
    expect_status 0 && grep -q 'Søren' out.txt || { say "stats: $(cat out.txt err.txt)"; return 1; }
    win tallyset show CP850.LOG
    expect_status 0 && grep -q 'Jörg: S¢ren$' out.txt || { say "437: $(cat out.txt err.txt)"; return 1; }
    MARKLET_CODEPAGE=1252 win tallyset show CP850.LOG
    expect_status 2 && grep -q '^tallyset: MARKLET_CODEPAGE: 1252 is not a code page' err.txt
}
check "tallyset.exe reads texts in the code page of MARKLET_CODEPAGE, 437 unless it says" \
    t_tallyset_codepage

# In a console (Wine gives a program on a terminal one), show and stats write wide characters:
# Søren reads as Søren in a console of code page 437, stats shows letters without a UTF-8 locale,
# and the bars, whose eighth blocks 437 lacks, are of #.
in_console() { # <command line for the console>
    local try
    for try in 1 2 3; do
        MARKLET_CODEPAGE=850 script -qec "$1" /dev/null </dev/null >console.txt 2>&1
        unstarted $? console.txt && [ "$try" -lt 3 ] || break
        restarted "$1 (in a console)"
    done
}
t_tallyset_console() {
    command -v script >/dev/null || { say "script (util-linux) is missing"; return 1; }
    local exe="'$wine' '$winbin/tallyset.exe'"
    in_console "$exe show CP850.LOG"
    grep -q 'Jörg.*: Søren' console.txt || { say "show: $(cat -v console.txt)"; return 1; }
    in_console "$exe stats --top 1 CP850.LOG"
    # No isolate marks either: a console orders no text by its direction, and draws them.
    grep -q '  Søren 1 ##' console.txt && ! grep -q '█' console.txt &&
        ! grep -q $'\u2068' console.txt || { say "stats: $(cat -v console.txt)"; return 1; }
    printf '@echo off\r\nset LC_ALL=\r\nset LC_CTYPE=\r\nset LANG=\r\n"%s" stats CP850.LOG\r\n' \
        "$(winpath "$winbin/tallyset.exe")" >NOLOCALE.BAT
    in_console "'$wine' cmd /c NOLOCALE.BAT"
    grep -q '  Jörg 1 ##' console.txt || { say "no locale: $(cat -v console.txt)"; return 1; }
}
check "tallyset.exe writes wide characters to a console; bars of # where it lacks blocks" \
    t_tallyset_console

# Option errors read as on Linux and name the program tallyset, not the path of tallyset.exe;
# marklet names the path as typed.
t_texts_as_typed() {
    local args
    for args in "show --bogus=3 x" "show -x x" "show --format" "check --help=3 x" \
        "show --fo csv x" "stats -t"; do
        # shellcheck disable=SC2086
        lin tallyset $args
        cp err.txt linux.err
        # shellcheck disable=SC2086
        win tallyset $args
        expect_status 2 && tr -d '\r' <err.txt | cmp -s - linux.err ||
            { say "$args: $(cat err.txt) against $(cat linux.err)"; return 1; }
    done
    win marklet "no\\such\\Folder\\x.log" "lost"
    expect_status 254 && grep -q '^marklet: no\\such\\Folder\\x.log: ' err.txt ||
        { say "marklet: $(cat err.txt)"; return 1; }
}
check "option errors in the Linux build's words; marklet names the path as typed" t_texts_as_typed

# A share that both platforms write and rotate: three Windows and three Linux writers, while the
# two builds rotate the log in turn, and a follower of each platform. Every message is in the log
# or in one archive exactly once, each file starts with its header entry, and each follower shows
# every message exactly once.
csv_messages() { # <csv>: the message of each line, the header entries' left out
    tr -d '\r' <"$1" | sed -n 's/^"[^"]*","[^"]*","[^"]*","[^"]*","\(.*\)"$/\1/p' |
        grep -v "^Tallyset created by Ostrane Software's Marklet 1.0$"
}
any_alive() { # <pid...>
    local pid
    for pid; do kill -0 "$pid" 2>/dev/null && return 0; done
    return 1
}
t_mixed_share() {
    rm -f MIXSHARE.* .MIXSHARE* loop-failures rotate-failures writer-errors.txt
    lin marklet MIXSHARE.LOG "first on the share" || return 1
    "$linbin/tallyset" show --follow --format csv MIXSHARE.LOG >lfollow.txt 2>lfollow.err </dev/null &
    local lfollower=$!
    bg_win wfollow.txt wfollow.err tallyset show --follow --format csv MIXSHARE.LOG
    bg_until grep -q 'first on the share' wfollow.txt
    local wfollower=$bg tries=0
    while ! grep -q 'first on the share' lfollow.txt 2>/dev/null && [ $tries -lt 150 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    local writers=() w
    for w in 1 2 3; do
        writer_loop win "w$w" MIXSHARE.LOG &
        writers+=($!)
        writer_loop lin "l$w" MIXSHARE.LOG &
        writers+=($!)
    done
    # A rotation each time the log has taken a dozen entries more, Windows and Linux in turn.
    local r=0 size
    while [ $r -lt 4 ] && any_alive "${writers[@]}"; do
        size=$(stat -c %s MIXSHARE.LOG 2>/dev/null || echo 0)
        if [ "$size" -lt $(((2 + 12) * 331)) ]; then
            sleep 0.05
            continue
        fi
        r=$((r + 1))
        if [ $((r % 2)) -eq 1 ]; then
            started_win /dev/null rotate-failures tallyset rotate MIXSHARE.LOG "MIXSHARE.A$r"
        else
            "$linbin/tallyset" rotate MIXSHARE.LOG "MIXSHARE.A$r" >/dev/null 2>>rotate-failures </dev/null
        fi || echo "rotation $r: status $?" >>rotate-failures
    done
    wait "${writers[@]}"
    expected_messages w1 w2 w3 l1 l2 l3 | tail -n +2 | sort >want-mixed.txt
    echo "first on the share" >>want-mixed.txt
    sort -o want-mixed.txt want-mixed.txt
    tries=0
    while [ $tries -lt 300 ]; do
        [ "$(csv_messages lfollow.txt | wc -l)" -ge 121 ] && [ "$(csv_messages wfollow.txt | wc -l)" -ge 121 ] && break
        sleep 0.1
        tries=$((tries + 1))
    done
    sleep 1
    kill "$lfollower" "$wfollower" 2>/dev/null
    wait "$lfollower" "$wfollower" 2>/dev/null
    [ ! -e loop-failures ] || { say "failed writes: $(cat loop-failures writer-errors.txt)"; return 1; }
    [ ! -s rotate-failures ] || { say "rotations: $(cat rotate-failures)"; return 1; }
    local file all="" busy=0
    for file in MIXSHARE.A? MIXSHARE.LOG; do
        messages_of "$file" >got.txt || { say "$file is torn"; return 1; }
        [ "$(head -n 1 got.txt)" = "Tallyset created by Ostrane Software's Marklet 1.0" ] ||
            { say "$file: no header entry first"; return 1; }
        grep -q '^writer [wl]' got.txt && busy=$((busy + 1))
        all+=$(grep -v "^Tallyset created by Ostrane Software's Marklet 1.0$" got.txt)$'\n'
    done
    # The rotations came while the writers wrote, by both builds.
    [ "$busy" -ge 3 ] || { say "only $busy files hold writers' entries"; return 1; }
    diff <(printf '%s' "$all" | grep -v '^$' | sort) want-mixed.txt >&2 ||
        { say "the log and its archives do not hold every message once"; return 1; }
    local follower
    for follower in lfollow wfollow; do
        diff <(csv_messages "$follower.txt" | sort) want-mixed.txt >&2 ||
            { say "$follower: not every message once: $(cat "$follower.err")"; return 1; }
    done
}
check "Windows and Linux writers, rotations by both and a follower of each: every entry once" \
    t_mixed_share

# A log deleted while a follower holds it open stays until the follower lets it go, and takes
# with it whatever is written meanwhile: marklet refuses it ("the log is being deleted") rather
# than report an entry that is then lost. Wine 8 tells a program of no pending delete at all,
# so there the check is skipped, saying what went with the file.
t_log_being_deleted() {
    rm -f GONE.LOG
    win marklet GONE.LOG "before the delete" || return 1
    bg_win gone.txt gone.err tallyset show --follow --format csv GONE.LOG
    bg_until grep -q 'before the delete' gone.txt
    local follower=$bg
    wine_run /dev/null /dev/null cmd /c del GONE.LOG
    win marklet GONE.LOG "after the delete"
    local logged=$status
    cp err.txt gone-marklet.err
    kill "$follower" 2>/dev/null
    wait "$follower" 2>/dev/null
    "$wineserver" -w
    if [ "$logged" -eq 254 ]; then
        grep -q '^marklet: GONE.LOG: the log is being deleted' gone-marklet.err ||
            { say "refused: $(cat gone-marklet.err)"; return 1; }
        return 0
    fi
    # A delete that freed the name at once: the entry is in the new log.
    [ "$logged" -eq 0 ] && [ -e GONE.LOG ] && messages_of GONE.LOG | grep -q 'after the delete' &&
        return 0
    if [ "$logged" -eq 0 ] && [ ! -e GONE.LOG ]; then
        say "this Wine reports no pending delete: the entry marklet logged went with the file"
        return "$SKIP"
    fi
    say "marklet status $logged: $(cat gone-marklet.err)"
    return 1
}
check "marklet refuses a log whose delete is pending" t_log_being_deleted

# --grep and --user match characters on Windows, from the wide command line, as on Linux in a
# UTF-8 locale; a text that is not UTF-8 as its code page 437 characters.
t_tallyset_matching() {
    local -
    set -f # the expressions are no file names
    python_entries LETTERS.LOG letters
    local options
    for options in "-g Caf.\ order:2" "-i -g café:3" "-g [[:alpha:]]+é:2" "-i -F -g CAFÉ:3" \
        "-g ^.{4}\ :3" "-l JÜRGEN:2" "-l jürgen:2"; do
        local want=${options##*:} args
        eval "args=(${options%:*})"
        win tallyset show --count "${args[@]}" LETTERS.LOG
        local got
        got=$(tr -d '\r' <out.txt)
        [ "$status" -eq 0 ] && [ "$got" = "$want" ] ||
            { say "show ${options%:*}: status $status, '$got', expected $want: $(cat err.txt)"; return 1; }
        lin tallyset show --count "${args[@]}" LETTERS.LOG
        [ "$(cat out.txt)" = "$want" ] || { say "Linux show ${options%:*}: $(cat out.txt)"; return 1; }
    done
    win tallyset stats --format json -g 'Caf. order' LETTERS.LOG
    grep -q '"totals":{"entries":2,' out.txt || { say "stats: $(cat out.txt err.txt)"; return 1; }
    win tallyset show -g "$(printf '(%.0s' $(seq 600))a" LETTERS.LOG
    expect_status 2 && grep -q 'nest too deep' err.txt
}
check "tallyset -g and --user match letters beyond ASCII as Linux does, a deep expression refused (2)" \
    t_tallyset_matching

# tallyset.exe ships a log to the Linux rsyslog's imrelp over RELP (Winsock under the seam): every
# entry arrives with its id, the same bytes as the Linux build sends, and --tls is refused in
# words, the Windows build being made without TLS.
t_tallyset_ship() {
    local rsyslogd
    rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
    [ -x "$rsyslogd" ] || { say "rsyslogd is not installed"; return $SKIP; }
    win tallyset ship --to 127.0.0.1:1 --cursor-file SHIP.CUR --tls --ca ca.pem SHIP.LOG
    expect_status 2 && grep -q "this build of tallyset has no TLS" err.txt ||
        { say "--tls: status $status: $(cat err.txt)"; return 1; }
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    rm -rf rsyslog && mkdir -p rsyslog/work
    cat >rsyslog/rsyslog.conf <<CONF
global(workDirectory="$PWD/rsyslog/work")
main_queue(queue.type="Direct")
module(load="imrelp")
input(type="imrelp" port="$port" address="127.0.0.1")
template(name="bytes" type="string" string="%rawmsg%\\n")
action(type="omfile" file="$PWD/rsyslog/arrived" template="bytes" queue.type="Direct"
       flushOnTXEnd="on" asyncWriting="off")
CONF
    "$rsyslogd" -N1 -f rsyslog/rsyslog.conf >rsyslog/check.out 2>&1 ||
        { say "rsyslogd refuses the configuration (rsyslog-relp missing?): $(cat rsyslog/check.out)"; return $SKIP; }
    "$rsyslogd" -n -f rsyslog/rsyslog.conf -i "$PWD/rsyslog/pid" >rsyslog/out 2>&1 &
    local collector=$!
    rm -f SHIP.LOG SHIP.CUR
    lin marklet SHIP.LOG "shipped from Windows: Grüße"
    bg_win ship.out ship.err tallyset ship --to "127.0.0.1:$port" --cursor-file SHIP.CUR SHIP.LOG
    local arrived=0
    bg_until sh -c '[ "$(wc -l <rsyslog/arrived)" -ge 2 ]' && arrived=1
    kill -INT "$bg" 2>/dev/null
    wait "$bg" 2>/dev/null
    kill "$collector" 2>/dev/null
    wait "$collector" 2>/dev/null
    [ $arrived = 1 ] || { say "nothing arrived: $(cat ship.err rsyslog/out)"; return 1; }
    grep -q 'id="0.2"\] shipped from Windows: Grüße$' rsyslog/arrived ||
        { say "arrived: $(cat rsyslog/arrived)"; return 1; }
    grep -q ' 662 ' SHIP.CUR || { say "cursor: $(cat SHIP.CUR)"; return 1; }
}
check "tallyset.exe ships to a Linux rsyslog over RELP; --tls refused in a build without TLS" \
    t_tallyset_ship


# A log sealed on Linux verifies on Windows and one sealed on Windows verifies on Linux: the
# same seals files, the same verification keys; a changed entry is named on both.
t_tallyset_seals() {
    local lkey wkey
    "$linbin/marklet" SEALED.LOG "sealed on Linux" >/dev/null
    XDG_STATE_HOME="$work/state" lin tallyset seal --setup --interval 1s --lifetime 1h SEALED.LOG
    lkey=$(cat out.txt)
    [ "$status" -eq 0 ] && [ -n "$lkey" ] || { say "Linux setup: $status $(cat err.txt)"; return 1; }
    sleep 1.2
    XDG_STATE_HOME="$work/state" lin tallyset seal SEALED.LOG
    [ "$status" -eq 0 ] || { say "Linux seal: $(cat err.txt)"; return 1; }
    win tallyset verify --verify-key "$lkey" SEALED.LOG
    [ "$status" -eq 0 ] && grep -q '2 of 2 sealed entries intact' out.txt ||
        { say "Windows verify: $status $(cat out.txt err.txt)"; return 1; }

    win marklet WSEALED.LOG "sealed on Windows"
    win tallyset seal --setup --interval 1s --lifetime 1h WSEALED.LOG
    wkey=$(tr -d '\r\n' <out.txt)
    [ "$status" -eq 0 ] && [ -n "$wkey" ] || { say "Windows setup: $status $(cat err.txt)"; return 1; }
    sleep 1.2
    # The name in other capitals is the same log, and its key the same key.
    win tallyset seal wsealed.log
    [ "$status" -eq 0 ] || { say "Windows seal: $(cat out.txt err.txt)"; return 1; }
    lin tallyset verify --verify-key "$wkey" WSEALED.LOG
    [ "$status" -eq 0 ] && grep -q '2 of 2 sealed entries intact' out.txt ||
        { say "Linux verify: $status $(cat out.txt err.txt)"; return 1; }

    # Entry 1's message changed: both name it.
    printf 'X' | dd of=WSEALED.LOG bs=1 seek=$((331 + 200)) conv=notrunc status=none
    win tallyset verify --verify-key "$wkey" WSEALED.LOG
    [ "$status" -eq 1 ] && grep -q 'entry 1 at byte 331, interval [0-9]* (.*): changed after it was sealed' out.txt ||
        { say "Windows verify of a change: $status $(cat out.txt err.txt)"; return 1; }
    lin tallyset verify --verify-key "$wkey" WSEALED.LOG
    [ "$status" -eq 1 ] && grep -q 'entry 1 at byte 331, interval [0-9]* (.*): changed after it was sealed' out.txt ||
        { say "Linux verify of a change: $status $(cat out.txt)"; return 1; }
}
check "a log sealed on Linux verifies on Windows, one sealed on Windows on Linux" t_tallyset_seals

echo "Wine failed to start a program $(cat "$work/unstarted.txt" 2>/dev/null | wc -l) times; each such run made again"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
