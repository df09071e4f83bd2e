#!/usr/bin/env python3
"""The rooms of the kit: which folder may include which, and the rules CMake cannot hold.

Each library folder is a room on a floor; a room includes only from the rooms its row allows,
which are all on lower floors but for its own. CMake refuses most wrong includes already (a
library a folder, its include path exactly what it links); this check closes the holes it leaves
and keeps the map in docs/ARCHITECTURE.md true:

  - an include against the table below, found however the include path is set;
  - a circle of modules (a .cpp with its .h is one module);
  - an include that is not a bare name (a folder in it, "..", an absolute path);
  - a header name used twice: includes are bare names, so a second one would be found by chance;
  - malloc, calloc or realloc outside the seam (memory is had through platform.allocate and the
    helpers of shared/allocation.h);
  - an end of the process (exitProcess, endBySignal, endReaderGone, fatalExit, _Exit, exit)
    outside the files that enter a program or a command;
  - a complaint (complain..., sayOnStandardError, printResult) in read/, format/ or follow/,
    which answer results and leave the words to the command.

The last three start with the offenders of today in ALLOWED_* below, by file and count: that list
is the to-do list. A file that offends more than its line allows fails; one that offends less
fails too, until its line is lowered or deleted, so that the list stays exact.

It also holds the seam to its one table: every member that shared/platform.h declares is filled
by name in both platform files, and no platform file fills one it does not declare; the seam's
groups and their members, as shared/platform_linux.cpp fills them, are the Seam section.

  python3 docs/rooms.py --check   fails (exit 1) on any of the above, or when the Rooms or the
                                  Seam section of docs/ARCHITECTURE.md differs from what --write
                                  would make
  python3 docs/rooms.py --write   rewrites those sections between their markers
  python3 docs/rooms.py --self-test   checks how comments and literals are told from code
                                  (--check runs it too)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARCHITECTURE = os.path.join(ROOT, "docs", "ARCHITECTURE.md")
BEGIN, END = "<!-- rooms -->", "<!-- /rooms -->"
SEAM_BEGIN, SEAM_END = "<!-- seam -->", "<!-- /seam -->"
SEAM_HEADER = "shared/platform.h"
SEAM_FILES = ("shared/platform_linux.cpp", "shared/platform_windows.cpp")

# room: (floor, rooms it may include besides itself, where it lives)
COMMAND_MAY = ("cli", "read", "format", "follow", "shared", "lines")
ROOMS = {
    "shared": (1, (), "shared/"),
    "lines": (1, ("shared",), "translators/include/"),
    "translators": (2, ("shared", "lines"), "translators/"),
    "writer": (2, ("shared",), "writer/"),
    "read": (2, ("shared", "lines"), "tallyset/read/"),
    "format": (3, ("read", "shared", "lines"), "tallyset/format/"),
    "follow": (3, ("read", "shared"), "tallyset/follow/"),
    "cli": (3, ("read", "format", "shared", "lines"), "tallyset/cli/"),
    "seals": (3, ("read", "shared"), "tallyset/seals/"),
    "rotate": (4, COMMAND_MAY + ("seals",), "tallyset/rotate/"),
    "seal": (4, COMMAND_MAY + ("seals",), "tallyset/seal/"),
    "verify": (4, COMMAND_MAY + ("seals",), "tallyset/verify/"),
    "relp": (3, ("read", "shared", "lines"), "tallyset/relp/"),
    "ship": (4, COMMAND_MAY + ("relp",), "tallyset/ship/"),
    "tallyset": (5, ("commands", "cli", "shared"), "tallyset/"),
}
# Every other folder of tallyset/ is a command's room, on floor 4, as tallyset/CMakeLists.txt
# takes every other folder for a command: a new command needs no row here.
for _folder in sorted(os.listdir(os.path.join(ROOT, "tallyset"))):
    if os.path.isdir(os.path.join(ROOT, "tallyset", _folder)) and _folder not in ROOMS:
        ROOMS[_folder] = (4, COMMAND_MAY, f"tallyset/{_folder}/")
# The table of commands is a room of its own inside tallyset/: main and the tests include it.
COMMANDS_HEADER = "tallyset/commands.h"

# Where a process may end: the seam, the frame, each program's main run and each command.
ENTRY_FILES = {
    "shared/platform_linux.cpp",
    "shared/platform_windows.cpp",
    "shared/frame.cpp",
    "shared/frame.h",
    "writer/marklet.cpp",
    "translators/core.cpp",
    "tallyset/main.cpp",
}
COMMAND_DEFINITION = re.compile(r"^int \w+Command\(int argc, char\*\* argv\) \{", re.M)
QUIET_ROOMS = ("read", "format", "follow", "relp")

MEMORY = re.compile(r"\b(?:std::)?(?:malloc|calloc|realloc)\s*\(")
ENDING = re.compile(r"(?<![\w*])(?:::|std::|platform\.)?(exitProcess|endBySignal|endReaderGone|"
                    r"fatalExit|_Exit|_exit|exit)\s*\(")
COMPLAINT = re.compile(r"(?<![\w*])(complain\w*|sayOnStandardError|sayErrorOnStandardError|"
                       r"printResult|refuseCommandLine)\s*\(")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

# Today's offenders, by file and count. Each package lowers or deletes its lines.
ALLOWED_MEMORY = {}
ALLOWED_ENDING = {}
ALLOWED_COMPLAINT = {
}


def sources():
    """Every .h and .cpp of the libraries and programs, as paths from the root."""
    found = []
    for top in ("shared", "writer", "translators", "tallyset"):
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    found.append(os.path.relpath(os.path.join(folder, name), ROOT))
    return sorted(found)


def room_of(path):
    if path == COMMANDS_HEADER:
        return "commands"
    best = None
    for room, (_, _, where) in ROOMS.items():
        if path.startswith(where) and (best is None or len(where) > len(ROOMS[best][2])):
            best = room
    return best


def module_of(path):
    """A .cpp with its .h is one module; the file layer's private table belongs to it."""
    stem = os.path.splitext(path)[0]
    if path == "shared/filetable.h":
        stem = "shared/fileops"
    return stem


def code_of(text):
    """The text without its comments, string and character literals, lines kept, so that words
    in them are not taken for calls. One pass from the left: whichever of them opens first
    decides, so a "/*" inside a string opens no comment and a quote inside a comment opens no
    string. A literal becomes an empty one; a quote inside a number (1'000) is no literal."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = min(j + 1, n)
        elif c.isalnum() or c == "_":
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] == "_" or
                             (c.isdigit() and text[j] == "'")):
                j += 1
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


# code_of's cases: (source, calls of malloc/calloc/realloc in it).
CODE_CASES = (
    ('open("/logs/*.log"); char* a = (char*)malloc(4); /* grow */ b = realloc(a, 8);', 2),
    ('/* "quoted */ p = malloc(1); q = calloc(1, 2); // malloc(3)', 2),
    ("char q = '\"'; r = malloc(1); s = \"malloc(2)\";", 1),
    ("n = 1'000; say('x'); t = malloc(n); u = \"\\\" realloc(u, 1)\";", 1),
    ('const char* w = "// not a comment"; v = malloc(2);', 1),
    ('x = 1; // a "string that never ends\ny = malloc(1);', 1),
)


def self_test():
    failed = 0
    for source, wanted in CODE_CASES:
        have = counted(MEMORY, code_of(source))
        if have != wanted:
            print(f"rooms self-test: {have} calls counted where {wanted} stand in: {source}")
            failed += 1
        if code_of(source).count("\n") != source.count("\n"):
            print(f"rooms self-test: lines not kept in: {source}")
            failed += 1
    return 1 if failed else 0


def counted(pattern, code):
    return len(pattern.findall(code))


def check_allowed(kind, counts, allowed, problems):
    for path in sorted(set(counts) | set(allowed)):
        have, may = counts.get(path, 0), allowed.get(path, 0)
        if have > may:
            problems.append(f"{path}: {have} {kind} where {may} are allowed")
        elif have < may:
            problems.append(f"{path}: {have} {kind} now, its allow-list line in docs/rooms.py "
                            f"says {may}: lower or delete the line")


def circles(edges):
    """Tarjan's strongly connected components of more than one module."""
    index, low, stack, on, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            part = []
            while True:
                top = stack.pop()
                on.discard(top)
                part.append(top)
                if top == node:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def survey():
    files = sources()
    problems = []
    headers = {}
    for path in files:
        if path.endswith(".h"):
            headers.setdefault(os.path.basename(path), []).append(path)
    for name, paths in sorted(headers.items()):
        if len(paths) > 1:
            problems.append(f"header name {name} used twice: {', '.join(paths)}")
    texts = {path: open(os.path.join(ROOT, path), encoding="utf-8").read() for path in files}
    edges, used = {}, {}
    memory, ending, complaint = {}, {}, {}
    for path in files:
        text = texts[path]
        room = room_of(path)
        may = (room,) + ROOMS[room][1] if room in ROOMS else (room,)
        for number, line in enumerate(text.split("\n"), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            if "/" in name or "\\" in name:
                problems.append(f"{path}:{number}: #include \"{name}\" is no bare name")
                continue
            targets = headers.get(name)
            if not targets:
                continue  # a header of the system or of a test library
            target = targets[0]
            to = room_of(target)
            used.setdefault(room, set()).add(to)
            if to not in may:
                problems.append(f"{path}:{number}: #include \"{name}\": {room} may not include "
                                f"{to} ({target})")
            if module_of(target) != module_of(path):
                edges.setdefault(module_of(path), set()).add(module_of(target))
        code = code_of(text)
        n = counted(MEMORY, code)
        if n and not path.startswith("shared/platform_"):
            memory[path] = n
        n = counted(ENDING, code)
        if n and path not in ENTRY_FILES and not COMMAND_DEFINITION.search(text):
            ending[path] = n
        if room in QUIET_ROOMS:
            n = counted(COMPLAINT, code)
            if n:
                complaint[path] = n
    for part in circles(edges):
        problems.append("include circle: " + " <-> ".join(part))
    check_allowed("malloc/calloc/realloc", memory, ALLOWED_MEMORY, problems)
    check_allowed("ends of the process", ending, ALLOWED_ENDING, problems)
    check_allowed("complaints", complaint, ALLOWED_COMPLAINT, problems)
    return files, texts, used, problems, (memory, ending, complaint)


def folder_comment(where):
    """The header comment of a folder's CMakeLists.txt, without its '# '."""
    path = os.path.join(ROOT, where, "CMakeLists.txt")
    if not os.path.exists(path):
        return ""
    lines = []
    for line in open(path, encoding="utf-8"):
        if not line.startswith("#"):
            break
        lines.append(line[1:].strip())
    return " ".join(lines)


def section(files, texts, used):
    out = [BEGIN, "",
           "Generated by `python3 docs/rooms.py --write` (the ctest `kit_rooms` runs `--check`); "
           "do not edit by hand. The floors, each room including only from its own and lower "
           "ones:", "", "```"]
    for floor in sorted({f for f, _, _ in ROOMS.values()}, reverse=True):
        rooms = sorted(r for r, (f, _, _) in ROOMS.items() if f == floor)
        out.append(f"floor {floor}  " + "  ".join(ROOMS[r][2] for r in rooms))
    out += ["```", "",
           "| Room | Floor | May include | Includes now | Files |",
           "|---|---|---|---|---|"]
    for room, (floor, may, where) in sorted(ROOMS.items(), key=lambda r: (r[1][0], r[0])):
        mine = [p for p in files if room_of(p) == room]
        if room == "tallyset":
            mine = [p for p in mine if p != COMMANDS_HEADER] + [COMMANDS_HEADER]
        listed = ", ".join(f"`{os.path.basename(p)}`" for p in mine if p in texts)
        now = ", ".join(f"`{r}`" for r in sorted(used.get(room, set()) - {room})) or "—"
        allowed = ", ".join(f"`{r}`" for r in may) or "—"
        out.append(f"| `{where}` | {floor} | {allowed} | {now} | {listed} |")
    out += ["", "What each tallyset folder holds, from the header comment of its CMakeLists.txt:", ""]
    for room, (_, _, where) in sorted(ROOMS.items(), key=lambda r: (r[1][0], r[0])):
        if where.startswith("tallyset/"):
            out.append(f"- `{where}`: {folder_comment(where)}")
    out += ["", END]
    return "\n".join(out)


def seam_members(text):
    """The members of PlatformCalls in shared/platform.h, in their order."""
    body = text.split("struct PlatformCalls {", 1)[1].split("\n};", 1)[0]
    return re.findall(r"^    [^/(\n][^(\n]*\(\*(\w+)\)\(", code_of(body), re.M)


def seam_table(text):
    """The groups of a platform file's table as its comments name them: [(group, [members])]."""
    body = text.split("const PlatformCalls nativePlatform = {", 1)[1].split("\n};", 1)[0]
    groups = []
    for line in body.split("\n"):
        comment = re.match(r"^    // (.+)$", line)
        member = re.match(r"^    \.(\w+) =", line)
        if comment:
            groups.append((comment.group(1), []))
        elif member:
            if not groups:
                groups.append(("", []))
            groups[-1][1].append(member.group(1))
    return groups


def seam(problems):
    """The Seam section, and the problems of a table that does not fill what the header declares."""
    declared = seam_members(open(os.path.join(ROOT, SEAM_HEADER), encoding="utf-8").read())
    tables = {}
    for path in SEAM_FILES:
        tables[path] = seam_table(open(os.path.join(ROOT, path), encoding="utf-8").read())
        filled = [m for _, members in tables[path] for m in members]
        for member in declared:
            if member not in filled:
                problems.append(f"{path}: the seam's member {member} is not filled")
        for member in filled:
            if member not in declared:
                problems.append(f"{path}: fills {member}, which {SEAM_HEADER} does not declare")
    groups = tables[SEAM_FILES[0]]
    count = sum(len(members) for _, members in groups)
    out = [SEAM_BEGIN, "",
           f"Generated by `python3 docs/rooms.py --write` from the table of "
           f"`{SEAM_FILES[0]}`: {count} members in {len(groups)} groups.", "",
           "| Group | Members |", "|---|---|"]
    for group, members in groups:
        out.append(f"| {group} ({len(members)}) | " + ", ".join(f"`{m}`" for m in members) + " |")
    out += ["", SEAM_END]
    return "\n".join(out)


def replaced(page, begin, end, text, problems):
    """page with the part between begin and end made text."""
    if begin not in page or end not in page:
        problems.append(f"docs/ARCHITECTURE.md has no {begin} ... {end} section")
        return page
    head, rest = page.split(begin, 1)
    return head + text + rest.split(end, 1)[1]


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "--check"
    if mode == "--self-test":
        return self_test()
    if mode not in ("--check", "--write"):
        print(__doc__)
        return 2
    files, texts, used, problems, _ = survey()
    page = open(ARCHITECTURE, encoding="utf-8").read()
    wanted = replaced(page, BEGIN, END, section(files, texts, used), problems)
    wanted = replaced(wanted, SEAM_BEGIN, SEAM_END, seam(problems), problems)
    if mode == "--write":
        with open(ARCHITECTURE, "w", encoding="utf-8") as out:
            out.write(wanted)
    elif wanted != page:
        problems.append("docs/ARCHITECTURE.md's Rooms or Seam section is not what the tree says: "
                        "run python3 docs/rooms.py --write")
    for problem in problems:
        print("rooms: " + problem)
    if mode == "--check" and self_test():
        problems.append("self-test")
    if problems:
        return 1
    print(f"rooms: {len(files)} files, every include down the floors, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
