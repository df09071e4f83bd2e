#!/usr/bin/env python3
"""Checks what a soak run (soak.sh) left in its work folder and prints one line per invariant,
PASS or FAIL, with the first few violations of each that failed.

usage: verify.py <bin-dir> <work-dir>          check every invariant; exit 1 when one fails
       verify.py --count <bin-dir> <work-dir>  print how many entries the files hold

The files are the log (SOAK.LOG) and the archives (ARCH*.LOG), read through
`tallyset show --format json`. The ledgers say what each marklet run answered: ledger.<n> holds
"<message> <status>" lines, 0 for logged, 137 for killed by SIGKILL. A follower's output
(follower.<n>.out) holds the JSON lines that it wrote.
"""
import collections
import json
import os
import re
import subprocess
import sys

HEADER = "Tallyset created by Ostrane Software's Marklet 1.0"
SHOWN = 5  # violations printed for each invariant
KILLED = 137


def names_in(work):
    """The log and its archives, oldest first: the archives in the order they were made."""
    archives = sorted(n for n in os.listdir(work) if re.fullmatch(r"ARCH\d+B?\.LOG", n))
    return archives + (["SOAK.LOG"] if os.path.exists(os.path.join(work, "SOAK.LOG")) else [])


def key_of(entry):
    """What tells one entry from another: its place in its file and its fields."""
    return (entry.get("offset"), entry.get("timestamp"), entry.get("date"), entry.get("time"),
            entry.get("node"), entry.get("login"), entry.get("message"))


def read_file(tallyset, path):
    """The entries of one file as show gives them, its status and what it said on stderr."""
    run = subprocess.run([tallyset, "show", "--format", "json", path], capture_output=True,
                         timeout=120)
    entries = []
    bad_lines = []
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        try:
            entries.append(json.loads(line))
        except ValueError:
            bad_lines.append(line)
    return entries, run.returncode, run.stderr.decode("utf-8", "replace").strip(), bad_lines


class Files:
    """Every name of the run with its entries; names that hold one file share one record."""

    def __init__(self, tallyset, work):
        self.names = names_in(work)
        self.paths = {n: os.path.join(work, n) for n in self.names}
        self.inode_of = {}
        self.names_of_file = collections.OrderedDict()
        for name in self.names:
            st = os.stat(self.paths[name])
            ident = (st.st_dev, st.st_ino)
            self.inode_of[name] = ident
            self.names_of_file.setdefault(ident, []).append(name)
        self.entries = {}
        self.read_status = {}
        for ident, names in self.names_of_file.items():
            self.entries[ident] = read_file(tallyset, self.paths[names[0]])

    def distinct(self):
        """(identity, first name, entries) of each file, oldest first."""
        for ident, names in self.names_of_file.items():
            yield ident, names[0], self.entries[ident][0]

    def total(self):
        return sum(len(entries) for _, _, entries in self.distinct())


class Report:
    def __init__(self):
        self.failed = 0
        self.passed = 0

    def invariant(self, text, violations, detail=""):
        if violations:
            self.failed += 1
            print("FAIL  %s: %d violation%s" % (text, len(violations),
                                                 "" if len(violations) == 1 else "s"))
            for v in violations[:SHOWN]:
                print("        " + v)
            if len(violations) > SHOWN:
                print("        ... and %d more" % (len(violations) - SHOWN))
        else:
            self.passed += 1
            print("PASS  %s%s" % (text, " (%s)" % detail if detail else ""))

    @staticmethod
    def note(text, lines=()):
        print("note  " + text)
        for line in list(lines)[:SHOWN]:
            print("        " + line)


def read_ledgers(work):
    """message -> status of the marklet run that wrote it."""
    status = {}
    for name in os.listdir(work):
        if re.fullmatch(r"ledger\.\d+", name):
            with open(os.path.join(work, name)) as ledger:
                for line in ledger:
                    message, code = line.split()
                    status[message] = int(code)
    return status


def where(files, message_names, message):
    return " and ".join(message_names.get(message, [])) or "no file"


def check_entries(report, files, ledger):
    # Where each message is, counted over names: a file with two names holds its entries twice.
    message_names = collections.defaultdict(list)
    unknown = []
    for name in files.names:
        for entry in files.entries[files.inode_of[name]][0]:
            message = entry.get("message")
            if message == HEADER and entry.get("offset") == 0:
                continue
            if message not in ledger:
                unknown.append("%s offset %s: %s" % (name, entry.get("offset"),
                                                    json.dumps(entry)))
            message_names[message].append(name)

    logged = [m for m, s in ledger.items() if s == 0]
    killed = [m for m, s in ledger.items() if s == KILLED]
    failed = [m for m, s in ledger.items() if s not in (0, KILLED)]
    bad = ["%s (logged): in %s" % (m, where(files, message_names, m)) for m in sorted(logged)
           if len(message_names.get(m, [])) != 1]
    report.invariant("every entry that marklet reported as logged is in exactly one file", bad,
                     "%d entries" % len(logged))
    found = sum(1 for m in killed if message_names.get(m))
    bad = ["%s (killed): in %s" % (m, where(files, message_names, m)) for m in sorted(killed)
           if len(message_names.get(m, [])) > 1]
    report.invariant("a killed marklet's entry is in at most one file", bad,
                     "%d killed, %d of them logged before the kill" % (len(killed), found))
    bad = ["%s (status %d): in %s" % (m, ledger[m], where(files, message_names, m))
           for m in sorted(failed) if message_names.get(m)]
    report.invariant("an entry whose marklet reported a failure is in no file", bad,
                     "%d failed runs" % len(failed))
    # A kill can land inside the write of an entry where it crosses a page of the file, and
    # the next marklet pads the torn entry to a whole one: such entries, at most one for each
    # killed run whose entry is nowhere else, are sound.
    lost_kills = sum(1 for m in killed if not message_names.get(m))
    report.invariant("every entry in the files is a header, one that a writer wrote, or at most "
                     "one padded tear for each killed run", unknown if len(unknown) > lost_kills
                     else [])
    if unknown and len(unknown) <= lost_kills:
        report.note("%d entries that no writer wrote, taken as padded tears of killed runs:"
                    % len(unknown), unknown)


def check_names(report, files):
    bad = []
    for ident, names in files.names_of_file.items():
        if len(names) > 1:
            bad.append("%s are one file (inode %d): every entry in it is in each of them"
                       % (" and ".join(names), ident[1]))
    report.invariant("the log and the archives are distinct files", bad,
                     "%d files" % len(files.names))


def check_readable(report, files):
    bad = []
    for ident, name, entries in files.distinct():
        _, status, stderr, bad_lines = files.entries[ident]
        if status != 0 or stderr or bad_lines:
            bad.append("%s: show status %d, %d entries read%s%s" % (
                name, status, len(entries), "; stderr: " + stderr.replace("\n", " | ")
                if stderr else "", "; %d lines not JSON" % len(bad_lines) if bad_lines else ""))
    report.invariant("every file reads through show without damage", bad)


def describe_missing(files, expected, seen):
    """The missing entries, summed up by file (how many, their first and last offsets), and the
    entries that several files hold alike (headers made in the same second), each on its own."""
    holders = collections.defaultdict(list)
    lines = []
    for ident, name, entries in files.distinct():
        lost = []
        for entry in entries:
            k = key_of(entry)
            if expected[k] > 1:
                holders[k].append(name)
            elif seen[k] == 0:
                lost.append(k)
        if lost:
            lines.append("%s: %d of its %d entries missing (offsets %s to %s, first %s)" % (
                name, len(lost), len(entries), lost[0][0], lost[-1][0], lost[0][-1]))
    for k, names in holders.items():
        if seen[k] < expected[k]:
            lines.append("the entry at offset %s (%s) that %s hold alike: written %d of %d times"
                         % (k[0], k[-1], " and ".join(names), seen[k], expected[k]))
    return lines


def check_follower(report, files, work, n):
    path = os.path.join(work, "follower.%d.out" % n)
    got = []
    not_json = []
    with open(path, encoding="utf-8", errors="replace") as out:
        for line in out:
            try:
                got.append(key_of(json.loads(line)))
            except ValueError:
                not_json.append(line.rstrip("\n"))
    expected = collections.Counter()
    owner = {}
    for ident, name, entries in files.distinct():
        for entry in entries:
            k = key_of(entry)
            expected[k] += 1
            owner[k] = name
    seen = collections.Counter(got)
    doubled = ["%s offset %s %s: written %d times, held %d times" % (
        owner[k], k[0], k[-1], seen[k], expected[k]) for k in seen
        if k in expected and seen[k] > expected[k]]
    foreign = ["offset %s %s: in no file" % (k[0], k[-1]) for k in seen if k not in expected]
    order = []
    for ident, name, entries in files.distinct():
        # The entries held once across all files tell their order in the output apart.
        position = {}
        for i, k in enumerate(got):
            if expected.get(k) == 1 and owner.get(k) == name and k not in position:
                position[k] = i
        last = None
        for entry in entries:
            k = key_of(entry)
            if k not in position:
                continue
            if last is not None and position[k] < position[last]:
                order.append("%s: the entry at offset %s (%s) was written before the one at "
                             "offset %s (%s)" % (name, k[0], k[-1], last[0], last[-1]))
                break
            last = k
    text = "follower %d wrote each entry of every file exactly once, in each file's order" % n
    bad = describe_missing(files, expected, seen) + doubled + foreign + order
    bad += ["a line that is not JSON: %r" % line[:120] for line in not_json]
    for what in ("early", "hung"):
        mark = os.path.join(work, "follower.%d.%s" % (n, what))
        if os.path.exists(mark):
            bad.append("the follower " + open(mark).read().strip())
    report.invariant(text, bad, "%d lines" % len(got))


def hidden_files(work):
    return sorted(n for n in os.listdir(work) if n.startswith("."))


def check_repair(report, tallyset, files):
    bad = []
    headerless = []
    for ident, name, entries in files.distinct():
        run = subprocess.run([tallyset, "check", "--repair", files.paths[name]],
                             capture_output=True, timeout=120)
        out = run.stdout.decode("utf-8", "replace").splitlines()
        path = files.paths[name]
        if out and out[-1] == path + ": clean":
            continue
        # A file that lacks only its header entry, as a rotation may leave it, is sound.
        findings = [line for line in out[1:-1]
                    if not re.match(r"(first|last|repaired): ", line)]
        if findings == ["header entry first: no"] and out[-1] == path + ": 1 problem":
            headerless.append(name)
            continue
        said = " | ".join(out + run.stderr.decode("utf-8", "replace").splitlines())
        bad.append("%s: status %d: %s" % (name, run.returncode, said.replace(path, name)))
    report.invariant("check --repair of each file then prints clean", bad,
                     "%d files" % len(files.names_of_file))
    if headerless:
        report.note("%d files without their header entry, taken as clean:" % len(headerless),
                    headerless)


def summarise_rotations(report, work):
    path = os.path.join(work, "rotations")
    runs = []
    if os.path.exists(path):
        with open(path) as ledger:
            for line in ledger:
                archive, attempt, how, status, *said = line.split(" ", 4)
                runs.append((archive, int(attempt), how, int(status),
                             said[0].strip() if said else ""))
    others = [r for r in runs if r[2] == "other"]
    runs = [r for r in runs if r[2] != "other"]
    last = collections.OrderedDict()
    for run in runs:
        last[run[0]] = run
    cut = collections.Counter(r[2] for r in runs if r[2] != "no")
    statuses = collections.Counter(r[3] for r in runs)
    bad = ["%s: the last of its %d runs answered %d: %s" % (a, r[1], r[3], r[4])
           for a, r in last.items() if r[3] not in (0, 1)]
    report.invariant("every rotation, run again after a kill, ends with 0 or 1", bad,
                     "%d rotations, %d runs; killed after a pause %d, as the archive appeared "
                     "%d; left between its names %d; statuses %s" % (
                         len(last), len(runs), cut["pause"], cut["appear"], cut["link"],
                         dict(sorted(statuses.items()))))
    # The archive already a second name of the log, as a rotate killed after its link leaves
    # it: the same command run again finishes the rotation.
    linked = [r for r in runs if r[2] == "link"]
    bad = ["%s: answered %d: %s" % (r[0], r[3], r[4] or "(nothing)") for r in linked
           if r[3] != 0]
    report.invariant("rotate run again where a killed rotate left the archive as a second name "
                     "of the log finishes the rotation (0)", bad, "%d such runs" % len(linked))
    bad = ["%s: answered %d%s: %s" % (r[0], r[3], ", and the name exists" if os.path.exists(
        os.path.join(work, r[0])) else "", r[4] or "(nothing)") for r in others
        if r[3] == 0 or os.path.exists(os.path.join(work, r[0]))]
    report.invariant("rotate to another archive while the log has a second name is refused "
                     "and names no file", bad, "%d such runs" % len(others))
    after_kill = []
    previous = None
    for run in runs:
        if previous and previous[0] == run[0] and previous[3] == KILLED and run[3] == 1:
            after_kill.append("%s: run %d after a kill answered 1: %s" % (run[0], run[1],
                                                                          run[4]))
        previous = run
    if after_kill:
        report.note("%d reruns of a killed rotate answered 1 (archive exists; sound only where "
                    "the kill came after the rename):" % len(after_kill), after_kill)


def summarise_writers(report, work, ledger):
    statuses = collections.Counter(ledger.values())
    report.note("marklet runs: %d; statuses %s" % (len(ledger), dict(sorted(statuses.items()))))
    path = os.path.join(work, "marklet.failures")
    if os.path.exists(path):
        with open(path, errors="replace") as failures:
            lines = [line.rstrip() for line in failures if line.strip()]
        report.note("what failed marklet runs said:", lines)


def summarise_followers(report, work, count):
    for n in range(1, count + 1):
        status = os.path.join(work, "follower.%d.status" % n)
        err = os.path.join(work, "follower.%d.err" % n)
        said = []
        if os.path.exists(err):
            with open(err, errors="replace") as f:
                said = [line.rstrip() for line in f if line.strip()]
        code = open(status).read().strip() if os.path.exists(status) else "?"
        report.note("follower %d ended with status %s%s" % (
            n, code, ", and said on stderr:" if said else ""), said)
    pauses = os.path.join(work, "pauses")
    if os.path.exists(pauses):
        report.note("follower %d was stopped %d times" % (count, len(open(pauses).readlines())))


def main(argv):
    if len(argv) == 4 and argv[1] == "--count":
        print(Files(os.path.join(argv[2], "tallyset"), argv[3]).total())
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    tallyset = os.path.join(argv[1], "tallyset")
    work = argv[2]
    followers = len([n for n in os.listdir(work) if re.fullmatch(r"follower\.\d+\.out", n)])
    files = Files(tallyset, work)
    ledger = read_ledgers(work)
    report = Report()
    print("soak: %d names (%d files) hold %d entries" % (
        len(files.names), len(files.names_of_file), files.total()))
    stuck = os.path.join(work, "stuck")
    report.invariant("every writer and the rotations stopped within 30 s of the stop",
                     open(stuck).read().splitlines() if os.path.exists(stuck) else [])
    check_entries(report, files, ledger)
    check_names(report, files)
    check_readable(report, files)
    for n in range(1, followers + 1):
        check_follower(report, files, work, n)
    summarise_rotations(report, work)
    hidden = hidden_files(work)
    check_repair(report, tallyset, files)
    left = hidden_files(work)
    if hidden:
        report.note("%d hidden files beside the log before the repair, %d after it:"
                    % (len(hidden), len(left)), left or hidden)
    summarise_writers(report, work, ledger)
    summarise_followers(report, work, followers)
    print("soak: %d of %d invariants hold" % (report.passed, report.passed + report.failed))
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
