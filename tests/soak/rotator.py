#!/usr/bin/env python3
"""The soak run's rotation driver: a rotation every half second until the stop file appears,
each to a new archive (ARCH0001.LOG, ARCH0002.LOG, ...). Now and then the rotate is killed
(SIGKILL): at a random moment of its run, or as soon as the archive name appears; or the state
that a rotate killed between its two names leaves is made before the run (by
rotate-stopped-after-link, a rotate that ends right after its link: its new log, its journal
line and the archive as a second name of the log), and a rotation to another archive
(ARCH0001B.LOG) is tried first, which must be refused. A rotate cut short so is run again with
the same archive until it answers 0 or 1 (at most 20 runs). Every run goes to the ledger as one line:
"<archive> <run> <cut short: no|pause|appear|link, or other> <status> <what it said>".

usage: rotator.py <tallyset> <log> <work-dir> <draw> <kill-percent> <interval-seconds>

It is written in Python rather than in the shell because the kill that comes as the archive name
appears must come within microseconds. A run is killed only by this process, before it has
waited for it, so that the number can name no other process.
"""
import os
import random
import signal
import subprocess
import sys
import time

MAX_RUNS = 20
KILLED_RUNS = 5  # the runs of one rotation that may be killed; later ones run to their end
STOPPED_AFTER_LINK = 99  # rotate-stopped-after-link's status when it ended after its link


def wait_for_name(path, process, limit_s=0.2):
    """Spins until path exists or the process ended (or the limit passed)."""
    deadline = time.monotonic() + limit_s
    while not os.path.lexists(path):
        if process.poll() is not None or time.monotonic() > deadline:
            return


def run_once(tallyset, log, archive, kill, rng, ledger=None):
    """One run of rotate: (how it was cut short, its status, what it said). A kill comes after
    a random pause, or as the archive name appears. The two names of a rotation follow each
    other within microseconds, too fast for a kill from outside to land between them, so that
    crash is also made as it would leave the files, before the run that must finish it: by a
    rotate that ends right after its link, so that its journal line and new log are there too,
    as a killed rotate leaves them (a second name alone is a hard link that no rotation made,
    which rotate refuses to take for an archive)."""
    how = "no"
    if kill:
        how = rng.choice(("pause", "pause", "appear", "link"))
    if how == "link":
        stopper = os.path.join(os.path.dirname(tallyset), "rotate-stopped-after-link")
        made = subprocess.run([stopper, log, archive], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode != STOPPED_AFTER_LINK or not (
                os.path.exists(archive) and os.path.samefile(log, archive)):
            how = "no"
    if how == "link":
        # While the log has a second name, a rotation to another archive is refused.
        other = archive[:-len(".LOG")] + "B.LOG"
        _, status, said = run_once(tallyset, log, other, False, rng)
        ledger.write("%s 1 other %d %s\n" % (os.path.basename(other), status, said))
    process = subprocess.Popen([tallyset, "rotate", log, archive], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if how in ("pause", "appear"):
        if how == "pause":
            time.sleep(rng.uniform(0, 0.006))
        else:
            wait_for_name(archive, process)
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
        else:
            how = "no"
    _, said = process.communicate()
    status = process.returncode
    if status < 0:
        status = 128 - status
    return how, status, said.decode("utf-8", "replace").replace("\n", " ").strip()


def main(argv):
    tallyset, log, work, draw, kill_percent, interval = argv[1:7]
    rng = random.Random(int(draw))
    stop = os.path.join(work, "stop")
    with open(os.path.join(work, "rotations"), "a") as ledger:
        k = 0
        while not os.path.exists(stop):
            time.sleep(float(interval))
            if os.path.exists(stop):
                break
            k += 1
            archive = os.path.join(work, "ARCH%04d.LOG" % k)
            for run in range(1, MAX_RUNS + 1):
                kill = run <= KILLED_RUNS and rng.randrange(100) < int(kill_percent)
                how, status, said = run_once(tallyset, log, archive, kill, rng, ledger)
                ledger.write("%s %d %s %d %s\n" % (os.path.basename(archive), run, how, status,
                                                   said))
                ledger.flush()
                if status in (0, 1):
                    break
                if status != 128 + signal.SIGKILL and how != "link":
                    time.sleep(0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
