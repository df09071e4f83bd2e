#!/usr/bin/env python3
"""show and stats through a pager: a fake pager (PAGER names a script that notes that it ran and
keeps what it read) on a terminal that a pseudo-terminal gives, and never for a pipe, with
--no-pager, with PAGER=cat or for --follow. The run waits for the pager, keeps its own status
whatever the pager's, ends quietly by SIGPIPE when the pager is quit before the end, and names a
pager that the shell could not run.

Usage: pager_test.py TALLYSET MARKLET
"""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

FAKE_PAGER = """#!/bin/sh
# What a pager is given: its command line, standard input, and a terminal for its output.
: > "$PAGER_DIR/ran"
for word in "$@"; do printf '%s|' "$word" >> "$PAGER_DIR/ran"; done
if [ -t 1 ]; then echo tty >> "$PAGER_DIR/ran"; else echo notty >> "$PAGER_DIR/ran"; fi
printf '%s' "${LESS-unset}" > "$PAGER_DIR/less"
case "$PAGER_MODE" in
quit) head -n 1 > "$PAGER_DIR/read" ;;
*) cat > "$PAGER_DIR/read" ;;
esac
sleep 0.3
echo done > "$PAGER_DIR/done"
exit "${PAGER_STATUS:-0}"
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def run_on_terminal(args, env, stop_after=None):
    """Runs args with standard output (and input) on a new pseudo-terminal; answers the exit
    status (negative: the signal), what the terminal showed, standard error, and whether the
    pager had ended (its last step done) at the moment the run ended."""
    leader, follower = pty.openpty()
    process = subprocess.Popen(args, stdin=follower, stdout=follower, stderr=subprocess.PIPE,
                               env=env, close_fds=True, start_new_session=True)
    os.close(follower)
    # The moment the run ends, told by a thread that waits for it alone.
    ended = {}

    def await_end():
        process.wait()
        ended["pager done"] = os.path.exists(os.path.join(env["PAGER_DIR"], "done"))

    waiter = threading.Thread(target=await_end)
    waiter.start()
    shown = b""
    started = time.monotonic()
    drain_until = None
    while True:
        if stop_after is not None and stop_after(shown):
            process.send_signal(signal.SIGTERM)
            stop_after = None
        if drain_until is None and not waiter.is_alive():
            drain_until = time.monotonic() + 2
        ready, _, _ = select.select([leader], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(leader, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            shown += chunk
        elif drain_until is not None and time.monotonic() > drain_until:
            break
        if time.monotonic() - started > 30:
            process.kill()
            failures.append("timed out: %s" % args)
            break
    waiter.join()
    pager_done = ended.get("pager done")
    process.wait()
    err = process.stderr.read().decode()
    os.close(leader)
    return process.returncode, shown.decode(errors="replace"), err, pager_done


def plain(text):
    return re.sub(r"\x1b\[[0-9;]*m", "", text).replace("\r\n", "\n")


def main():
    tallyset, marklet = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "apps.log")
        env = {k: v for k, v in os.environ.items()
               if k not in ("MARKLET_KEY", "MARKLET_KEY_FILE", "NO_COLOR", "LESS")}
        for i in range(30):
            subprocess.run([marklet, log, "entry %d" % i], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        big = os.path.join(folder, "big.log")
        with open(log, "rb") as f:
            entries = f.read()
        with open(big, "wb") as f:
            f.write(entries * 400)  # far more than a pipe holds
        fake = os.path.join(folder, "fake-pager")
        with open(fake, "w") as f:
            f.write(FAKE_PAGER)
        os.chmod(fake, 0o755)
        env.update(PAGER=fake, PAGER_DIR=folder, TERM="xterm")
        expected = subprocess.run([tallyset, "show", "--color=never", log], env=env,
                                  capture_output=True, text=True).stdout

        def fresh():
            for name in ("ran", "read", "done"):
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    os.remove(path)

        def paged():
            return os.path.exists(os.path.join(folder, "ran"))

        def read_by_pager():
            with open(os.path.join(folder, "read"), encoding="utf-8", errors="replace") as f:
                return f.read()

        # On a terminal: show and stats go through the pager, which writes to the terminal
        # itself; the run waits for its end and keeps its own status whatever the pager's.
        for command in (["show", log], ["stats", log], ["stats", "-o", "json", log]):
            fresh()
            status, shown, err, done = run_on_terminal([tallyset] + command,
                                                 dict(env, PAGER_STATUS="3"))
            what = " ".join(command[:-1])
            check(status == 0, "%s through a pager: status %s %s" % (what, status, err))
            check(paged(), "%s on a terminal is paged" % what)
            if paged():
                with open(os.path.join(folder, "ran")) as f:
                    check(f.read() == "tty\n", "%s: the pager writes to the terminal" % what)
                check(done, "%s: the run ended before its pager" % what)
                check(shown == "", "%s: nothing went past the pager: %r" % (what, shown[:200]))
                if command[0] == "show":
                    check(plain(read_by_pager()) == expected,
                          "show: the pager reads every line, coloured for the terminal")
                    check("\x1b[" in read_by_pager(), "show: colours go to the pager")
        # Damage's status 4 stays the run's through a pager.
        damaged = os.path.join(folder, "damaged.log")
        with open(damaged, "wb") as f:
            f.write(entries[:331] + b"\x07" * 331 + entries[:331])
        fresh()
        status, _, err, done = run_on_terminal([tallyset, "show", damaged], env)
        check(status == 4 and paged(), "damage through a pager: %s %s" % (status, err))

        # Never for a pipe, with --no-pager, with PAGER=cat or empty, or for --follow.
        fresh()
        piped = subprocess.run([tallyset, "show", log], env=env, capture_output=True, text=True)
        check(piped.returncode == 0 and piped.stdout == expected and not paged(),
              "a pipe is not paged")
        for extra, settings in ((["--no-pager"], {}), ([], {"PAGER": "cat"}),
                                ([], {"PAGER": ""}), ([], {"TERM": "dumb"})):
            for command in ("show", "stats"):
                fresh()
                status, shown, err, done = run_on_terminal([tallyset, command] + extra + [log],
                                                     dict(env, **settings))
                what = "%s %s %s" % (command, extra, settings)
                check(status == 0 and not paged(), "%s is not paged: %s %s" % (what, status, err))
                check("entr" in plain(shown), "%s: the text is on the terminal" % what)
        fresh()
        status, _, _, done = run_on_terminal([tallyset, "stats", "--output",
                                        os.path.join(folder, "s.txt"), log], env)
        check(status == 0 and not paged(), "stats --output is not paged")
        fresh()
        status, shown, err, done = run_on_terminal([tallyset, "show", "-f", log], env,
                                             stop_after=lambda shown: b"entry 29" in shown)
        check(not paged(), "--follow is never paged")
        check("entry 29" in plain(shown), "--follow writes to the terminal: %r" % shown[-200:])

        # A pager quit before the end: the run ends quietly by SIGPIPE, after the pager.
        for command in ("show", "stats"):
            fresh()
            target = big if command == "show" else big
            status, _, err, done = run_on_terminal([tallyset, command, target],
                                             dict(env, PAGER_MODE="quit"))
            if command == "show":
                check(status == -signal.SIGPIPE, "show: a pager quit ends by SIGPIPE: %s" % status)
            else:
                check(status in (0, -signal.SIGPIPE), "stats: a pager quit: %s" % status)
            check(err == "", "%s: a pager quit is no fault: %r" % (command, err))
            check(done, "%s: the run waited for the pager that was quit" % command)

        # A pager the shell cannot run is named, and the run's status says the text was lost.
        for target in (log, big):
            status, shown, err, done = run_on_terminal([tallyset, "show", target],
                                                 dict(env, PAGER=os.path.join(folder, "none")))
            check(status == 6, "a pager that cannot be run: status %s" % status)
            check("tallyset: PAGER: the pager could not be run (the shell's status 127); "
                  "nothing was shown\n" in err, "a pager that cannot be run is named: %r" % err)

        # less reads its options from LESS too: unset, the pager gets the default's, so that a
        # PAGER of less alone shows the colours and not their escapes; the user's own LESS stays.
        for settings, less in (({}, "FRSX"), ({"LESS": "-i"}, "-i"), ({"LESS": ""}, "")):
            fresh()
            run_on_terminal([tallyset, "show", log], dict(env, **settings))
            with open(os.path.join(folder, "less")) as f:
                seen = f.read()
            check(seen == less, "LESS %s reaches the pager as %r: %r" % (settings, less, seen))

        # A pager's command line is PAGER's own: a log's name never reaches it.
        fresh()
        status, _, _, done = run_on_terminal([tallyset, "show", log], dict(env, PAGER=fake + " -x"))
        check(paged(), "PAGER with words is run")
        if paged():
            with open(os.path.join(folder, "ran")) as f:
                check(f.read() == "-x|tty\n", "PAGER's own words alone reach the pager")

    if failures:
        print("%d failed" % len(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
