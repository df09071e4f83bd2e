// tallyset check: reads a whole log and tells what is in it and what is wrong with it.
#include "damage.h"
#include "entrytime.h"
#include "frame.h"
#include "logargs.h"
#include "options.h"
#include "output.h"
#include "scan.h"
#include "status.h"

#include "cipher.h"
#include "codepage.h"
#include "jsonl.h"
#include "keyfit.h"
#include "logcreate.h"
#include "logentry.h"
#include "loglock.h"
#include "rotation.h"
#include "stdinlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

constexpr char CheckUsage[] =
    "Usage:\n"
    " tallyset check [options] <log>...\n"
    "\n"
    "Read each whole log and tell its number of entries, whether the header entry is\n"
    "first, its first and last date and time, each run of damage (read past as show\n"
    "reads past it), a torn tail, a field without its terminator, the hidden files\n"
    "that killed runs left beside the log, and an old log a rotation set aside\n"
    "(<log>.<process>.replaced). A log of - is read from standard input (no --repair\n"
    "then). Options may stand anywhere; -- ends them.\n"
    "\n"
    "Options:\n"
    " -r, --repair   pad a torn tail to a whole entry, as marklet does; keep foreign\n"
    "                bytes at the end in a file beside the log and cut them off;\n"
    "                remove the hidden files of runs that have ended and an old\n"
    "                log set aside that is a second name of its archive; check\n"
    "                again\n"
    " -j, --json     write the findings as one JSON object\n"
    " -h, --help     display this help\n"
    " -V, --version  display version\n"
    "\n"
    "Examples:\n"
    " tallyset check /logs/*.log\n"
    " zcat apps.1.log.gz | tallyset check -\n"
    "\n"
    "Exit status: 0 clean, 1 a problem found, 2 command-line error, 3 a log cannot\n"
    "be read, 5 the key setting is refused, 6 standard output cannot be written; of\n"
    "several logs, the worst.\n";

// The findings of a kind that the walk keeps with their places: the first Kept of them, and
// the count of all, so that the memory of a check stays the same whatever the damage.
constexpr std::size_t Kept = 100;

struct OffsetList {
    std::int64_t offsets[Kept];
    std::size_t kept;
    std::int64_t count;
};

void addOffset(OffsetList* list, std::int64_t offset) {
    if (list->kept < Kept) list->offsets[list->kept++] = offset;
    ++list->count;
}

// A run of damage, and the entries read after it up to the next run or the end of the log that
// stand out of step with the log's whole entries (after bytes that are no whole number of
// entries).
struct DamageRun {
    ScanDamage damage;
    std::int64_t shifted;
};

struct DamageList {
    DamageRun runs[Kept];
    std::size_t kept;
    std::int64_t count;
};

// What the log's first entry says about its header entry.
enum class HeaderState {
    none,     // no whole entry at all
    first,    // the first entry is the header entry
    wrongKey, // the first entry is a header entry, but enciphered under another key
    garbled,  // no header entry, and the first entries do not read back under this key
    missing,  // the first entry is an ordinary entry: another tool made the log or cut its start
    damaged,  // the log begins with damage, in step with whole entries after it
    notALog   // no entry at its start: the file is something else (a text, an archive, an image)
};

// What a file is whose first bytes are no entry, said by check and by a repair that refuses it.
constexpr const char* NotALog = "not an activity log: no entry at its start";

// A hidden file beside the log and what a look at it found.
struct HiddenLeft {
    char* path;
    HiddenState state;
    int error;
    bool isTheLog;   // a second name of the log itself
    NameHolds holds; // what stands at the name
};

struct HiddenList {
    HiddenLeft* files;
    std::size_t count;
    std::size_t room;
    bool shortOfMemory;
    int listError; // the folder could not be listed: the system's error
};

// Where the entries' times go backwards by more than BackSlackSeconds: stations on other clocks
// or in other zones. A warning, not damage: the entries read as they are.
constexpr std::int64_t BackSlackSeconds = 300;
constexpr std::size_t BackPlacesKept = 10;

struct TimeBack {
    std::int64_t at;      // the byte of the entry whose time is earlier than the one before it
    std::int64_t seconds; // by how much
    char from[TimestampLength + 1];
    char to[TimestampLength + 1];
};

struct TimesBack {
    bool havePrevious;
    std::int64_t previous;                          // the time of the last entry with a valid one
    unsigned char previousStamp[NodeAddressOffset]; // its version, date and time words
    std::int64_t count;                             // every step back beyond the slack
    std::size_t kept;                               // the first of them, with their places
    TimeBack places[BackPlacesKept];
};

struct Findings {
    std::int64_t entries;
    bool headerFirst;
    HeaderState header;
    bool tornForeign; // the torn tail does not begin as an entry begins
    bool haveFirst;
    char first[TimestampLength + 1];
    char last[TimestampLength + 1];
    bool firstValid;
    bool lastValid;
    DamageList damage;
    OffsetList unterminated;
    std::int64_t phase;      // where the walk's step stands at the end: its offset modulo 331
    std::int64_t foreignEnd; // where foreign bytes or zeros begin, in step with whole entries,
                             // that run to the log's end; -1 when the log ends otherwise
    bool shiftedSinceRun;    // the entries read since the last run of damage stand out of step
    bool endsOutOfStep;      // the log's last entry (or the damage at its end) stands there too
    std::size_t tornBytes;
    std::int64_t tornAt;
    HiddenList hidden;
    TimesBack back;
    SetAsideList setAside; // old logs that a rotation in steps set aside beside the log
};

// What a repair did.
struct Repair {
    bool changed;
    std::int64_t paddedBytes;
    std::int64_t cutBytes; // foreign bytes cut off the end, kept in keptIn
    std::int64_t cutAt;
    char* keptIn;
    std::size_t removedHidden;
    bool tailLeft;      // foreign bytes after a damaged entry, left as they are
    bool tailOutOfStep; // a torn tail behind entries out of step, left as it is
};

// The ends of the three text fields: a well-formed field's last byte is zero.
constexpr std::size_t FieldStarts[3] = {NodeAddressOffset, LoginNameOffset, MessageOffset};
constexpr std::size_t FieldWidths[3] = {NodeAddressWidth, LoginNameWidth, MessageWidth};

// The header finding from the entries in step from the log's start (count of them at entries),
// by the readers' one test of the key.
HeaderState headerStateOf(const unsigned char* entries, std::size_t count) {
    switch (keyFitOf(entries, count, cipherKey())) {
    case KeyFit::header:
        return HeaderState::first;
    case KeyFit::otherHeader:
        return HeaderState::wrongKey;
    case KeyFit::garbled:
        return HeaderState::garbled;
    case KeyFit::text:
    case KeyFit::unknown:
        break;
    }
    return HeaderState::missing;
}

void noteUnterminated(Findings* findings, const unsigned char* entry, std::int64_t at) {
    for (int field = 0; field < 3; ++field)
        if (entry[FieldStarts[field] + FieldWidths[field] - 1] != 0)
            addOffset(&findings->unterminated, at + static_cast<std::int64_t>(FieldStarts[field]));
}

// Notes the entry's time against the one before it.
void noteTime(TimesBack* back, const unsigned char* entry, std::int64_t at) {
    std::int64_t seconds;
    if (!entrySeconds(entry, &seconds)) return;
    if (back->havePrevious && seconds < back->previous - BackSlackSeconds) {
        if (back->kept < BackPlacesKept) {
            TimeBack* place = &back->places[back->kept++];
            place->at = at;
            place->seconds = back->previous - seconds;
            unsigned char previous[LogRecordSize] = {};
            std::memcpy(previous, back->previousStamp, sizeof back->previousStamp);
            formTimestamp(previous, place->from);
            formTimestamp(entry, place->to);
        }
        ++back->count;
    }
    back->havePrevious = true;
    back->previous = seconds;
    std::memcpy(back->previousStamp, entry, sizeof back->previousStamp);
}

// Notes the entry at offset at, which the walk read as an entry, of inStep entries in step from
// it in the walk's block. Only its version word and its three terminators are looked at, and its
// date and time; the date and time of the last entry are formed once the walk has ended.
void noteEntry(Findings* findings, const unsigned char* entry, std::size_t inStep,
               std::int64_t at) {
    if (!findings->haveFirst) {
        findings->haveFirst = true;
        findings->header = at == 0 ? headerStateOf(entry, inStep) : findings->header;
        findings->headerFirst = findings->header == HeaderState::first;
        findings->firstValid = formTimestamp(entry, findings->first);
    }
    noteTime(&findings->back, entry, at);
    if ((entry[NodeAddressOffset + NodeAddressWidth - 1] |
         entry[LoginNameOffset + LoginNameWidth - 1] | entry[MessageOffset + MessageWidth - 1]) !=
        0)
        noteUnterminated(findings, entry, at);
    if (findings->shiftedSinceRun && findings->damage.kept > 0 &&
        findings->damage.kept == static_cast<std::size_t>(findings->damage.count))
        ++findings->damage.runs[findings->damage.kept - 1].shifted;
    ++findings->entries;
}

// Notes a run of damage. Damage at the log's start tells what the log is: one that begins with
// damage in step with whole entries after it (a damaged header entry, zeros in place of the first
// entries) is a log whose start was damaged; anything else at the start is no log at all.
void noteDamage(Findings* findings, const ScanDamage* damage) {
    DamageList* list = &findings->damage;
    if (list->kept < Kept) list->runs[list->kept++] = DamageRun{*damage, 0};
    ++list->count;
    findings->shiftedSinceRun = damage->next % EntrySize != 0;
    bool noEntry = damage->kind == DamageKind::foreign || damage->kind == DamageKind::zeros;
    if (!damage->entryFollows && noEntry && damage->at % EntrySize == 0)
        findings->foreignEnd = damage->at;
    if (!findings->haveFirst && damage->at == 0)
        findings->header = damage->entryFollows && !damageShifts(damage) ? HeaderState::damaged
                                                                         : HeaderState::notALog;
}

void collectHidden(const char* hidden, void* context) {
    HiddenList* list = static_cast<HiddenList*>(context);
    if (list->count == list->room) {
        std::size_t room = list->room == 0 ? 8 : list->room * 2;
        void* grown = std::realloc(list->files, room * sizeof(HiddenLeft));
        if (grown == nullptr) {
            list->shortOfMemory = true;
            return;
        }
        list->files = static_cast<HiddenLeft*>(grown);
        list->room = room;
    }
    std::size_t length = std::strlen(hidden);
    char* path = static_cast<char*>(std::malloc(length + 1));
    if (path == nullptr) {
        list->shortOfMemory = true;
        return;
    }
    std::memcpy(path, hidden, length + 1);
    list->files[list->count++] = HiddenLeft{path, HiddenState::unknown, 0, false, NameHolds::file};
}

// Opens the log at path in mode and takes the writers' lock of kind on the file that its name
// holds then (a rotation may give the name to another file while this waits). noFile, complained
// of, when it cannot.
FileHandle lockNamedLog(const char* path, OpenMode mode, OsLock kind) {
    std::int64_t deadline = platform.monotonicMs() + LogLockWaitMs;
    for (;;) {
        FileHandle log = openFile(path, mode);
        if (log == noFile) {
            complainOfError(path, lastError());
            return noFile;
        }
        std::int64_t left = deadline - platform.monotonicMs();
        if (lockLog(log, kind, left < 0 ? 0 : static_cast<int>(left)) == 0) {
            complainOfError(path, lastError());
            closeFile(log);
            return noFile;
        }
        FileHandle named = openFile(path, sharedReadOnly);
        if (named == noFile) {
            complainOfError(path, lastError());
            unlockLog(log);
            closeFile(log);
            return noFile;
        }
        bool same = sameFile(log, named) == 1;
        closeFile(named);
        if (same) return log;
        unlockLog(log);
        closeFile(log);
    }
}

// Foreign bytes to keep: count bytes at bytes, or, when bytes is null, of the log open for
// reading as source from at on.
struct Foreign {
    const unsigned char* bytes;
    OsFile source;
    std::int64_t at;
    std::int64_t count;
};

// Whether the file at name holds exactly the foreign bytes.
bool holdsExactly(const char* name, const Foreign* foreign) {
    FileHandle file = openFile(name, sharedReadOnly | refuseLink);
    if (file == noFile) return false;
    constexpr std::int64_t Piece = 4096;
    unsigned char held[Piece];
    unsigned char kept[Piece];
    bool same = fileSize(file) == foreign->count;
    for (std::int64_t done = 0; same && done < foreign->count; done += Piece) {
        std::int64_t want = foreign->count - done < Piece ? foreign->count - done : Piece;
        auto count = static_cast<std::size_t>(want);
        const unsigned char* theirs = foreign->bytes + done;
        if (foreign->bytes == nullptr) {
            same = platform.readAt(foreign->source, kept, count, foreign->at + done) == want;
            theirs = kept;
        }
        same = same && platform.readAt(systemFileOf(file), held, count, done) == want &&
               std::memcmp(held, theirs, count) == 0;
    }
    closeFile(file);
    return same;
}

// Keeps the foreign bytes found at offset at in a new file beside the log,
// "<log>.foreign-<offset>" (then "-2" and on when that name holds other bytes), whole and on
// stable storage before anything cuts them off the log. A file of that name that already holds
// them (a repair killed before its cut) serves. The file's name (allocated), or a null pointer,
// complained of.
char* keepForeign(const char* path, const Foreign* foreign) {
    std::int64_t at = foreign->at;
    std::size_t size = std::strlen(path) + 48;
    char* name = static_cast<char*>(std::malloc(size));
    if (name == nullptr) {
        complain(path, "out of memory");
        return nullptr;
    }
    for (int copy = 1; copy <= 9; ++copy) {
        if (copy == 1)
            std::snprintf(name, size, "%s.foreign-%lld", path, static_cast<long long>(at));
        else
            std::snprintf(name, size, "%s.foreign-%lld-%d", path, static_cast<long long>(at), copy);
        int error = 0;
        WholeCreate made =
            foreign->bytes != nullptr
                ? createWholeFile(name, foreign->bytes, foreign->count, &error)
                : createWholeCopy(name, foreign->source, foreign->at, foreign->count, &error);
        if (made == WholeCreate::created) return name;
        if (made == WholeCreate::nameTaken) {
            if (holdsExactly(name, foreign)) return name;
            continue;
        }
        if (made == WholeCreate::notDurable) platform.remove(name);
        if (made == WholeCreate::cannotLink)
            complain(name, "the file system cannot link; the foreign bytes stay in the log");
        else
            complainOfError(name, error != 0 ? error : osError.io);
        std::free(name);
        return nullptr;
    }
    complain(name, "names taken; the foreign bytes stay in the log");
    std::free(name);
    return nullptr;
}

// How one try of the repair of the tail went.
enum class TailRepair { done, again, failed };

// One try at the log's tail under the writers' exclusive lock, the log open for appending. The
// size is taken as it settles, since a writer that takes no lock may be in the middle of an
// append that ends the tail. A tail that begins as an entry is padded with zero bytes to a whole
// entry, as marklet pads it: appended at the end as the system finds it, never written at an
// offset, where it could land on another writer's bytes, and counted only where it landed in
// step; else its own bytes are taken back while nothing follows them. Foreign bytes are kept in
// a file beside the log, then cut off, again only while nothing follows them. Complains of a
// failure.
TailRepair repairTailOnce(FileHandle log, const char* path, Repair* repair) {
    OsFile file = systemFileOf(log);
    std::int64_t size = settledLogSize(file);
    if (size < 0) {
        complainOfError(path, lastError() != 0 ? lastError() : osError.io);
        return TailRepair::failed;
    }
    std::int64_t torn = size % EntrySize;
    if (torn == 0) return TailRepair::done; // whole by now: an append in flight has ended
    unsigned char bytes[LogRecordSize] = {};
    int error = 0;
    TornTail tail = tornTailOf(file, path, size, bytes, &error);
    if (tail == TornTail::unread) {
        complainOfError(path, error != 0 ? error : osError.io);
        return TailRepair::failed;
    }
    if (tail == TornTail::outOfStep) {
        // The log is out of step already, and the tail may be the end of an entry that a writer
        // without a lock put there: it is left.
        repair->tailLeft = true;
        return TailRepair::done;
    }
    if (tail == TornTail::foreign) {
        Foreign foreign{bytes, -1, size - torn, torn};
        char* kept = keepForeign(path, &foreign);
        if (kept == nullptr) return TailRepair::failed;
        std::free(repair->keptIn);
        repair->keptIn = kept;
        // The bytes are kept; the rollback rule of the writers cuts them only while they are
        // still the end of the log.
        if (cutOwnBytes(file, size, torn) == 0) return TailRepair::again;
        repair->changed = true;
        repair->cutBytes = torn;
        repair->cutAt = size - torn;
        if (syncFile(log) == 0) {
            complainOfError(path, lastError());
            return TailRepair::failed;
        }
        return TailRepair::done;
    }
    const unsigned char zeros[LogRecordSize] = {};
    std::int64_t pad = EntrySize - torn;
    std::int64_t landed = writeBytes(log, zeros, pad);
    error = lastError();
    std::int64_t end = landed > 0 ? appendEnd(file, size + landed) : -1;
    if (landedInStep(size, pad, pad, landed, end)) {
        if (syncFile(log) == 1) {
            repair->changed = true;
            repair->paddedBytes = pad;
            return TailRepair::done;
        }
        error = lastError();
    } else if (landed == pad && cutOwnBytes(file, end, landed) == 1) {
        return TailRepair::again; // it landed after another writer's bytes, and was taken back
    }
    if (landed <= 0) {
        complainOfError(path, error != 0 ? error : osError.io);
        return TailRepair::failed;
    }
    if (end >= 0 && cutOwnBytes(file, end, landed) == 1) {
        complainOfError(path, error != 0 ? error : osError.io);
        return TailRepair::failed;
    }
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  "the repair's %lld zero bytes could not be taken back: another writer appended "
                  "after them, and they stay in the log",
                  static_cast<long long>(landed));
    complain(path, reason);
    return TailRepair::failed;
}

// One try at foreign bytes (or zeros) of an entry's length or more from offset at, in step
// with the whole entries before them, to the log's end, under the writers' exclusive lock: once
// they are found so again as the size settles, they are copied into a file beside the log and
// cut off while nothing follows them, as a shorter foreign tail is. Bytes that no longer run to
// the end as no entry are left to the check after the repair. Complains of a failure.
TailRepair repairForeignEndOnce(FileHandle log, const char* path, std::int64_t at, Repair* repair) {
    OsFile file = systemFileOf(log);
    std::int64_t size = settledLogSize(file);
    if (size < 0) {
        complainOfError(path, lastError() != 0 ? lastError() : osError.io);
        return TailRepair::failed;
    }
    if (size - at < EntrySize) return TailRepair::done;
    LogScan scan;
    if (!openScan(&scan, path, 0)) return TailRepair::failed;
    unsigned char entry[LogRecordSize];
    bool read = sameFile(log, scan.file) == 1 &&
                platform.readAt(systemFileOf(scan.file), entry, LogRecordSize, at) == EntrySize;
    ScanDamage damage{};
    ScanCheck check = read ? checkEntry(&scan, entry, at, size, &damage) : ScanCheck::failed;
    if (check == ScanCheck::failed) {
        if (!read) complainOfError(path, lastError() != 0 ? lastError() : osError.io);
        closeScan(&scan);
        return TailRepair::failed;
    }
    bool noEntry = damage.kind == DamageKind::foreign || damage.kind == DamageKind::zeros;
    if (check != ScanCheck::damaged || damage.entryFollows || !noEntry) {
        closeScan(&scan);
        return TailRepair::done;
    }
    Foreign foreign{nullptr, systemFileOf(scan.file), at, size - at};
    char* kept = keepForeign(path, &foreign);
    closeScan(&scan);
    if (kept == nullptr) return TailRepair::failed;
    std::free(repair->keptIn);
    repair->keptIn = kept;
    if (cutOwnBytes(file, size, size - at) == 0) return TailRepair::again;
    repair->changed = true;
    repair->cutBytes = size - at;
    repair->cutAt = at;
    if (syncFile(log) == 0) {
        complainOfError(path, lastError());
        return TailRepair::failed;
    }
    return TailRepair::done;
}

// Repairs the tail (or, when foreignEnd is not -1, the foreign bytes from there to the end),
// trying again while writers that take no lock keep it moving. false when it failed (complained
// of).
bool repairTail(FileHandle log, const char* path, Repair* repair, std::int64_t foreignEnd) {
    constexpr int Tries = 3;
    for (int tries = 0; tries < Tries; ++tries) {
        TailRepair result = foreignEnd >= 0 ? repairForeignEndOnce(log, path, foreignEnd, repair)
                                            : repairTailOnce(log, path, repair);
        if (result == TailRepair::done) return true;
        if (result == TailRepair::failed) return false;
    }
    complain(path, "the tail kept changing under writers that take no lock; it is left as it is");
    return false;
}

// Whether the hidden file at name is a second name of the log, whose writers' lock this run
// holds: a run killed as it put a new log in place, between the log's name and the removal of
// the hidden one, leaves that. Its run has ended, since a run holds the log's lock byte until it
// has removed the hidden name; the log keeps its entries when that name goes. dead (or removed,
// with remove) when it is; unknown when it is not or cannot be told.
HiddenState isSecondNameOf(FileHandle log, const char* name, bool remove, int* error) {
    FileHandle hidden = openFile(name, sharedReadOnly | refuseLink);
    if (hidden == noFile) return HiddenState::unknown;
    bool same = sameFile(log, hidden) == 1;
    closeFile(hidden);
    if (!same) return HiddenState::unknown;
    if (!remove) return HiddenState::dead;
    std::int64_t removed = platform.remove(name);
    if (removed == 0) return HiddenState::removed;
    *error = static_cast<int>(-removed);
    return HiddenState::dead;
}

// Tells what the hidden name holds and, with remove, removes a leftover. Every look opens
// without waiting and without following a link: a FIFO or a link at a hidden name is named as
// what it is, and a repair removes the name (and a folder when it is empty), as no run of the
// kit makes such a thing there.
void tellHidden(FileHandle log, HiddenLeft* hidden, bool remove) {
    hidden->holds = whatNameHolds(hidden->path);
    if (hidden->holds == NameHolds::file) {
        hidden->state = isSecondNameOf(log, hidden->path, remove, &hidden->error);
        hidden->isTheLog = hidden->state != HiddenState::unknown;
        if (hidden->isTheLog) return;
        hidden->state = testHiddenFile(hidden->path, remove, &hidden->error);
        if (hidden->state != HiddenState::notAFile) return;
        hidden->holds = whatNameHolds(hidden->path); // it changed in the meantime
    }
    if (hidden->holds == NameHolds::nothing) {
        hidden->state = HiddenState::gone;
        return;
    }
    hidden->state = HiddenState::notAFile;
    if (!remove) return;
    std::int64_t removed = removeHiddenName(hidden->path);
    if (removed == 0)
        hidden->state = HiddenState::removed;
    else
        hidden->error = static_cast<int>(-removed);
}

// Frees the hidden files' names.
void releaseFindings(Findings* findings) {
    for (std::size_t i = 0; i < findings->hidden.count; ++i)
        std::free(findings->hidden.files[i].path);
    std::free(findings->hidden.files);
    releaseSetAside(&findings->setAside);
    *findings = Findings{};
}

// Walks the whole log into findings the way every reader walks it: entry after entry, and past
// damage on from the next offset that bears the sign of an entry, so that each run of damage is
// one finding, whatever its length. false when a read failed (complained of).
bool walkLog(LogScan* scan, Findings* findings) {
    const unsigned char* entries;
    std::size_t count;
    std::int64_t at;
    std::size_t length;
    ScanStep step = ScanStep::end;
    unsigned char last[NodeAddressOffset]; // the version, date and time of the last entry
    bool ended = false;
    while (!ended && (step = nextRun(scan, &entries, &count, &at, &length)) == ScanStep::entry) {
        if (length < LogRecordSize) {
            findings->tornBytes = length;
            findings->tornAt = at;
            findings->tornForeign = !beginsAsEntry(entries, length);
            if (at == 0 && findings->tornForeign) findings->header = HeaderState::notALog;
            break;
        }
        const unsigned char* lastEntry = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* entry = entries + i * LogRecordSize;
            std::int64_t offset = at + static_cast<std::int64_t>(i) * EntrySize;
            if (!beginsEntry(entry)) {
                std::int64_t limit = fileSize(scan->file);
                if (limit < 0) {
                    complainOfError(scan->path, lastError());
                    return false;
                }
                ScanDamage damage;
                ScanCheck check = checkEntry(scan, entry, offset, limit, &damage);
                if (check == ScanCheck::failed) return false;
                if (check == ScanCheck::damaged) {
                    noteDamage(findings, &damage);
                    if (damage.entryFollows) {
                        skipTo(scan, damage.next);
                    } else {
                        ended = true;
                        findings->endsOutOfStep = damage.at % EntrySize != 0;
                    }
                    break;
                }
            }
            // Damage within an entry is a finding of its own; the entry still counts.
            ScanDamage within;
            if (hasZeroField(entry) && damagedWithin(entry, offset, LogRecordSize, &within))
                noteDamage(findings, &within);
            noteEntry(findings, entry, count - i, offset);
            lastEntry = entry;
        }
        if (lastEntry != nullptr) std::memcpy(last, lastEntry, sizeof last);
    }
    if (!ended && step == ScanStep::failed) return false;
    findings->phase = (findings->tornAt >= 0 ? findings->tornAt : scan->offset) % EntrySize;
    if (!ended) findings->endsOutOfStep = findings->phase != 0;
    if (findings->haveFirst) {
        unsigned char stamp[LogRecordSize] = {};
        std::memcpy(stamp, last, sizeof last);
        findings->lastValid = formTimestamp(stamp, findings->last);
    }
    return true;
}

// Walks the log at path into findings, lists the hidden files beside it and tells for each
// whether a live run holds it, and with a repair mends what it may. The hidden files are told
// under the writers' lock of the log (exclusive for a repair, shared else): a rotation holds it
// from the making of its new log under a hidden name until it has put it in place, so none of
// its hidden files is taken for dead. StatusOk, or the failure's status (complained of).
int inspect(const char* path, Findings* findings, Repair* repair) {
    *findings = Findings{};
    findings->tornAt = -1;
    findings->foreignEnd = -1;
    bool fromInput = isStandardInputPath(path);
    LogScan scan;
    bool opened = fromInput ? openStandardInputScan(&scan, ScanBlockEntries)
                            : openScan(&scan, path, ScanBlockEntries);
    if (!opened) {
        dropStandardInputCopy();
        return StatusUnreadable;
    }
    bool walked = walkLog(&scan, findings);
    closeScan(&scan);
    dropStandardInputCopy();
    if (!walked) return StatusUnreadable;
    // Standard input has no folder of its own and no writers to wait for.
    if (fromInput) return StatusOk;
    // A file that is no log is not the repair's to change: its bytes are not foreign bytes
    // behind entries, they are all it holds.
    if (repair != nullptr && findings->header == HeaderState::notALog) {
        complain(path, NotALog);
        return StatusProblem;
    }

    std::int64_t listed = listHiddenBeside(path, collectHidden, &findings->hidden);
    if (listed != 0) findings->hidden.listError = static_cast<int>(-listed);
    if (findings->hidden.shortOfMemory) {
        complain(path, "out of memory");
        return StatusUnreadable;
    }
    // A torn tail behind entries out of step is the end of the last of them or foreign bytes;
    // which, the log's size cannot tell, and a pad in either step misleads a reader of the other.
    bool mendTail = repair != nullptr && findings->tornBytes > 0 && findings->phase == 0;
    if (repair != nullptr && findings->tornBytes > 0 && !mendTail) repair->tailOutOfStep = true;
    findSetAside(path, false, &findings->setAside);
    bool mendEnd = repair != nullptr && findings->foreignEnd > 0;
    if (findings->hidden.count == 0 && findings->setAside.count == 0 && !mendTail && !mendEnd)
        return StatusOk;
    FileHandle log = repair != nullptr
                         ? lockNamedLog(path, sharedWriteOnly | appendAtEnd, OsLock::exclusive)
                         : lockNamedLog(path, sharedReadOnly, OsLock::shared);
    if (log == noFile) return StatusUnreadable;
    for (std::size_t i = 0; i < findings->hidden.count; ++i) {
        HiddenLeft* hidden = &findings->hidden.files[i];
        tellHidden(log, hidden, repair != nullptr);
        if (hidden->state == HiddenState::removed) {
            repair->changed = true;
            ++repair->removedHidden;
        }
    }
    // Under the lock, as a rotation sets a name aside and takes it back under it.
    if (repair != nullptr && findings->setAside.count > 0) {
        releaseSetAside(&findings->setAside);
        findSetAside(path, true, &findings->setAside);
        for (std::size_t i = 0; i < findings->setAside.count; ++i)
            if (wasRemoved(findings->setAside.files[i].state)) repair->changed = true;
    }
    bool mended = (!mendTail || repairTail(log, path, repair, -1)) &&
                  (!mendEnd || repairTail(log, path, repair, findings->foreignEnd));
    unlockLog(log);
    closeFile(log);
    return mended ? StatusOk : StatusUnreadable;
}

bool isHeaderProblem(HeaderState header) {
    return header == HeaderState::wrongKey || header == HeaderState::garbled ||
           header == HeaderState::missing || header == HeaderState::damaged ||
           header == HeaderState::notALog;
}

int problemCount(const Findings* findings) {
    std::int64_t problems = findings->damage.count + findings->unterminated.count;
    if (findings->tornBytes > 0) ++problems;
    if (isHeaderProblem(findings->header)) ++problems;
    for (std::size_t i = 0; i < findings->hidden.count; ++i) {
        HiddenState state = findings->hidden.files[i].state;
        if (state == HiddenState::dead || state == HiddenState::unknown ||
            state == HiddenState::notAFile)
            ++problems;
    }
    for (std::size_t i = 0; i < findings->setAside.count; ++i)
        if (!wasRemoved(findings->setAside.files[i].state)) ++problems;
    return problems > 0x7fffffff ? 0x7fffffff : static_cast<int>(problems);
}

// Writes the findings through printf-like pieces; false when standard output fails. A piece
// longer than the line buffer (a long path) is formed in memory of its own size.
struct Writer {
    bool ok;
};

void put(Writer* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put(Writer* out, const char* format, ...) {
    if (!out->ok) return;
    char line[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    char* text = line;
    if (length >= 0 && static_cast<std::size_t>(length) >= sizeof line) {
        text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
        if (text != nullptr)
            std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
    }
    va_end(again);
    if (length < 0 || text == nullptr || !printResult(text)) out->ok = false;
    if (text != line) std::free(text);
}

// A text as a JSON string, quotes and all.
void putJsonString(Writer* out, const char* text) {
    std::size_t length = std::strlen(text);
    char* escaped = static_cast<char*>(std::malloc(6 * length + 1));
    if (escaped == nullptr) {
        out->ok = false;
        return;
    }
    char* end = putJsonText(reinterpret_cast<const unsigned char*>(text), length, false, escaped);
    *end = '\0';
    put(out, "\"%s\"", escaped);
    std::free(escaped);
}

void putList(Writer* out, const OffsetList* list) {
    put(out, "[");
    for (std::size_t i = 0; i < list->kept; ++i)
        put(out, i == 0 ? "%lld" : ",%lld", static_cast<long long>(list->offsets[i]));
    put(out, "]");
}

void putStamp(Writer* out, bool have, bool valid, const char* stamp) {
    if (have && valid)
        put(out, "\"%s\"", stamp);
    else
        put(out, "null");
}

const char* headerKey(HeaderState header) {
    switch (header) {
    case HeaderState::none:
        return "none";
    case HeaderState::first:
        return "first";
    case HeaderState::wrongKey:
    case HeaderState::garbled:
        return "wrong_key";
    case HeaderState::missing:
        return "missing";
    case HeaderState::damaged:
        return "damaged";
    case HeaderState::notALog:
        return "not_a_log";
    }
    return "none";
}

const char* damageKey(DamageKind kind) {
    switch (kind) {
    case DamageKind::wrongVersion:
        return "wrong_version";
    case DamageKind::cutEntry:
        return "cut_entry";
    case DamageKind::zeros:
        return "zeros";
    case DamageKind::foreign:
        return "foreign";
    case DamageKind::zeroLoginName:
        return "zero_login_name";
    case DamageKind::zeroMessage:
        return "zero_message";
    case DamageKind::zeroFields:
        return "zero_fields";
    case DamageKind::tornEntry:
        return "torn_entry";
    }
    return "foreign";
}

const char* hiddenKey(HiddenState state) {
    switch (state) {
    case HiddenState::live:
        return "live";
    case HiddenState::dead:
        return "dead";
    case HiddenState::removed:
        return "removed";
    case HiddenState::gone:
        return "gone";
    case HiddenState::unknown:
        return "unknown";
    case HiddenState::notAFile:
        return "not_a_file";
    }
    return "unknown";
}

const char* holdsKey(NameHolds holds) {
    switch (holds) {
    case NameHolds::nothing:
        return "nothing";
    case NameHolds::file:
        return "file";
    case NameHolds::link:
        return "link";
    case NameHolds::folder:
        return "folder";
    case NameHolds::fifo:
        return "fifo";
    case NameHolds::device:
        return "device";
    case NameHolds::other:
        break;
    }
    return "other";
}

void putJsonFindings(Writer* out, const Findings* f) {
    put(out, "{\"entries\":%lld,\"header_first\":%s,\"header\":\"%s\",\"first\":",
        static_cast<long long>(f->entries), f->headerFirst ? "true" : "false",
        headerKey(f->header));
    putStamp(out, f->haveFirst, f->firstValid, f->first);
    put(out, ",\"last\":");
    putStamp(out, f->haveFirst, f->lastValid, f->last);
    put(out, ",\"wrong_version\":[");
    for (std::size_t i = 0; i < f->damage.kept; ++i)
        put(out, i == 0 ? "%lld" : ",%lld", static_cast<long long>(f->damage.runs[i].damage.at));
    put(out, "],\"damage\":[");
    for (std::size_t i = 0; i < f->damage.kept; ++i) {
        const DamageRun* run = &f->damage.runs[i];
        put(out, "%s{\"at\":%lld,\"bytes\":%lld,\"kind\":\"%s\",\"entries\":%lld,\"next\":",
            i == 0 ? "" : ",", static_cast<long long>(run->damage.at),
            static_cast<long long>(run->damage.next - run->damage.at), damageKey(run->damage.kind),
            static_cast<long long>(damageEntries(&run->damage)));
        if (run->damage.entryFollows)
            put(out, "%lld", static_cast<long long>(run->damage.next));
        else
            put(out, "null");
        put(out, ",\"shifted\":%lld}", static_cast<long long>(run->shifted));
    }
    put(out, "],\"damage_runs\":%lld,\"ends_out_of_step\":%s",
        static_cast<long long>(f->damage.count), f->endsOutOfStep ? "true" : "false");
    put(out, ",\"torn_tail_bytes\":%llu,\"torn_tail_foreign\":%s,\"unterminated\":",
        static_cast<unsigned long long>(f->tornBytes), f->tornForeign ? "true" : "false");
    putList(out, &f->unterminated);
    put(out, ",\"unterminated_fields\":%lld", static_cast<long long>(f->unterminated.count));
    put(out, ",\"hidden_files\":[");
    for (std::size_t i = 0; i < f->hidden.count; ++i) {
        put(out, i == 0 ? "{\"path\":" : ",{\"path\":");
        putJsonString(out, f->hidden.files[i].path);
        put(out, ",\"state\":\"%s\",\"holds\":\"%s\"}", hiddenKey(f->hidden.files[i].state),
            holdsKey(f->hidden.files[i].holds));
    }
    put(out, "],\"set_aside_files\":[");
    for (std::size_t i = 0; i < f->setAside.count; ++i) {
        static const char* const keys[] = {"second_name", "removed", "only_name", "held",
                                           "pending"};
        put(out, i == 0 ? "{\"path\":" : ",{\"path\":");
        putJsonString(out, f->setAside.files[i].path);
        put(out, ",\"state\":\"%s\"}", keys[static_cast<int>(f->setAside.files[i].state)]);
    }
    put(out, "],\"times_back\":{\"count\":%lld,\"first\":[", static_cast<long long>(f->back.count));
    for (std::size_t i = 0; i < f->back.kept; ++i) {
        const TimeBack* place = &f->back.places[i];
        put(out, "%s{\"at\":%lld,\"seconds\":%lld,\"from\":\"%s\",\"to\":\"%s\"}",
            i == 0 ? "" : ",", static_cast<long long>(place->at),
            static_cast<long long>(place->seconds), place->from, place->to);
    }
    put(out, "]}");
    put(out, ",\"problems\":%d", problemCount(f));
}

bool writeJson(const Findings* f, const Repair* repair, const Findings* again) {
    Writer out{true};
    putJsonFindings(&out, f);
    if (repair != nullptr) {
        put(&out, ",\"padded_bytes\":%lld,\"cut_bytes\":%lld,\"kept_in\":",
            static_cast<long long>(repair->paddedBytes), static_cast<long long>(repair->cutBytes));
        if (repair->keptIn != nullptr)
            putJsonString(&out, repair->keptIn);
        else
            put(&out, "null");
        put(&out, ",\"tail_left\":%s,\"removed_hidden_files\":%llu,\"after_repair\":",
            repair->tailLeft || repair->tailOutOfStep ? "true" : "false",
            static_cast<unsigned long long>(repair->removedHidden));
        if (again != nullptr) {
            putJsonFindings(&out, again);
            put(&out, "}");
        } else {
            put(&out, "null");
        }
    }
    put(&out, "}\n");
    return out.ok;
}

const char* fieldName(std::int64_t offsetInEntry) {
    if (offsetInEntry == static_cast<std::int64_t>(NodeAddressOffset)) return "node address";
    if (offsetInEntry == static_cast<std::int64_t>(LoginNameOffset)) return "login name";
    return "message";
}

void putHeader(Writer* out, const Findings* f) {
    switch (f->header) {
    case HeaderState::first:
        put(out, "header entry first: yes\n");
        break;
    case HeaderState::wrongKey:
    case HeaderState::garbled: {
        char setting[KeyTextRoom];
        keySettingName(setting, sizeof setting);
        if (f->header == HeaderState::wrongKey) {
            put(out, "the header does not read back under this key: wrong key?\n");
            put(out, "  (the first entry is a header entry enciphered under another key than %s",
                setting);
        } else {
            put(out, "the entries do not read back as text under this key: wrong key?\n");
            put(out,
                "  (no header entry, and not one of the first entries reads back as text "
                "under %s",
                setting);
        }
        put(out, ": set MARKLET_KEY or MARKLET_KEY_FILE to the key of this log)\n");
        break;
    }
    case HeaderState::missing:
        put(out, "header entry first: no: the log begins with an ordinary entry\n");
        put(out, "  (another tool made this log, or cut its start away, as a rotation by copy "
                 "and truncate does; the entries read as they are; rotate with 'tallyset "
                 "rotate', which begins each new log with its header entry)\n");
        break;
    case HeaderState::damaged:
        put(out, "header entry first: no: the first entry is damaged (see below)\n");
        break;
    case HeaderState::notALog:
        put(out, "%s\n", NotALog);
        break;
    case HeaderState::none:
        if (f->entries == 0 && f->tornBytes == 0) {
            put(out, "no header entry: the log is empty\n");
            put(out, "  (another tool made or emptied it, as a rotation by create or "
                     "copytruncate does; marklet appends to it without a header entry; rotate "
                     "with 'tallyset rotate', which begins each new log with its header "
                     "entry)\n");
        }
        break;
    }
}

void putHidden(Writer* out, const HiddenLeft* hidden) {
    if (hidden->holds != NameHolds::file && hidden->state == HiddenState::removed) {
        put(out, "repaired: removed %s, %s at a hidden name\n", hidden->path,
            nameHoldsText(hidden->holds));
        return;
    }
    if (hidden->state == HiddenState::notAFile) {
        put(out, "hidden name that holds %s, not a file of a run: %s", nameHoldsText(hidden->holds),
            hidden->path);
        if (hidden->error != 0) {
            char reason[256];
            platform.errorText(hidden->error, reason, sizeof reason);
            put(out, " (it cannot be removed: %s)\n", reason);
        } else {
            put(out, hidden->holds == NameHolds::folder
                         ? " (--repair removes it when it is empty)\n"
                         : " (--repair removes the name, not what it may stand for)\n");
        }
        return;
    }
    if (hidden->isTheLog && hidden->state == HiddenState::dead) {
        put(out,
            "hidden file that is a second name of the log: %s (left by a run killed as it put "
            "the log in place; --repair removes the name, the log keeps its entries)\n",
            hidden->path);
        return;
    }
    if (hidden->isTheLog && hidden->state == HiddenState::removed) {
        put(out, "repaired: removed %s, a second name of the log\n", hidden->path);
        return;
    }
    switch (hidden->state) {
    case HiddenState::dead:
        put(out,
            "hidden file left by a run that ended: %s (never put in place; its entries were "
            "never reported as logged; --repair removes it)\n",
            hidden->path);
        break;
    case HiddenState::live:
        put(out, "hidden file of a run still at work: %s\n", hidden->path);
        break;
    case HiddenState::unknown: {
        char reason[256];
        platform.errorText(hidden->error, reason, sizeof reason);
        put(out, "hidden file beside the log, whose run cannot be told alive or ended: %s (%s)\n",
            hidden->path, reason);
        break;
    }
    case HiddenState::removed:
        put(out,
            "repaired: removed %s, left by a run that ended (its entries were never reported as "
            "logged)\n",
            hidden->path);
        break;
    case HiddenState::gone:
    case HiddenState::notAFile:
        break;
    }
}

// The warning of times that go backwards, with the first places.
void putTimesBack(Writer* out, const TimesBack* back) {
    constexpr long long size = static_cast<long long>(LogRecordSize);
    if (back->count == 0) return;
    put(out,
        "warning: the times of entries go backwards by more than %lld minutes %lld time%s "
        "(stations on other clocks or in other time zones?)\n",
        static_cast<long long>(BackSlackSeconds / 60), static_cast<long long>(back->count),
        back->count == 1 ? "" : "s");
    for (std::size_t i = 0; i < back->kept; ++i) {
        const TimeBack* place = &back->places[i];
        long long at = static_cast<long long>(place->at);
        long long seconds = static_cast<long long>(place->seconds);
        put(out, "  entry %lld at byte %lld: %s after %s, %lld:%02lld:%02lld back\n", at / size, at,
            place->to, place->from, seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    if (back->count > static_cast<std::int64_t>(back->kept))
        put(out, "  (and %lld more)\n",
            static_cast<long long>(back->count) - static_cast<long long>(back->kept));
}

// The lines of the names a rotation set aside: those left, or (removed) those a repair removed.
void putSetAside(Writer* out, const SetAsideList* list, bool removed) {
    for (std::size_t i = 0; i < list->count; ++i) {
        if (wasRemoved(list->files[i].state) != removed) continue;
        char line[2 * 4096 + 512];
        describeSetAside(&list->files[i], line, sizeof line);
        put(out, "%s\n", line);
    }
}

// The findings' lines, all but the last.
void putFindings(Writer* out, const char* path, const Findings* f) {
    constexpr long long size = static_cast<long long>(LogRecordSize);
    put(out, "%s: %lld entries\n", path, static_cast<long long>(f->entries));
    putHeader(out, f);
    if (f->haveFirst) {
        put(out, "first: %s\n", f->firstValid ? f->first : "(no valid date and time)");
        put(out, "last: %s\n", f->lastValid ? f->last : "(no valid date and time)");
    }
    for (std::size_t i = 0; i < f->damage.kept; ++i) {
        const DamageRun* run = &f->damage.runs[i];
        char what[256];
        describeDamage(&run->damage, what, sizeof what);
        if (run->shifted > 0)
            put(out, "damage: %s; the %lld entr%s after it stand%s out of step\n", what,
                static_cast<long long>(run->shifted), run->shifted == 1 ? "y" : "ies",
                run->shifted == 1 ? "s" : "");
        else
            put(out, "damage: %s\n", what);
    }
    if (f->damage.count > static_cast<std::int64_t>(f->damage.kept))
        put(out, "damage: %lld more runs of damage after these\n",
            static_cast<long long>(f->damage.count) - static_cast<long long>(f->damage.kept));
    if (f->endsOutOfStep)
        put(out, "the log ends out of step with whole entries after damage: a repair cannot mend "
                 "that, and marklet pads it with zero bytes to append in step again; 'tallyset "
                 "rotate' begins a new log\n");
    if (f->tornBytes > 0 && !f->tornForeign)
        put(out, "torn tail: %llu bytes at byte %lld\n",
            static_cast<unsigned long long>(f->tornBytes), static_cast<long long>(f->tornAt));
    if (f->tornBytes > 0 && f->tornForeign)
        put(out,
            "torn tail: %llu bytes at byte %lld that do not begin as an entry does: foreign "
            "bytes, not a torn entry\n",
            static_cast<unsigned long long>(f->tornBytes), static_cast<long long>(f->tornAt));
    for (std::size_t i = 0; i < f->unterminated.kept; ++i) {
        long long at = static_cast<long long>(f->unterminated.offsets[i]);
        put(out, "no terminator: %s field of entry %lld at byte %lld\n", fieldName(at % size),
            at / size, at);
    }
    if (f->unterminated.count > static_cast<std::int64_t>(f->unterminated.kept))
        put(out, "no terminator: %lld more fields after these\n",
            static_cast<long long>(f->unterminated.count) -
                static_cast<long long>(f->unterminated.kept));
    putTimesBack(out, &f->back);
    for (std::size_t i = 0; i < f->hidden.count; ++i)
        if (f->hidden.files[i].state != HiddenState::removed) putHidden(out, &f->hidden.files[i]);
    if (f->hidden.listError != 0) {
        char reason[256];
        platform.errorText(f->hidden.listError, reason, sizeof reason);
        put(out, "hidden files beside the log: the folder cannot be listed (%s)\n", reason);
    }
    putSetAside(out, &f->setAside, false);
}

void putVerdict(Writer* out, const char* path, const Findings* f) {
    int problems = problemCount(f);
    if (problems == 0)
        put(out, "%s: clean\n", path);
    else
        put(out, "%s: %d problem%s\n", path, problems, problems == 1 ? "" : "s");
}

bool writeText(const char* path, const Findings* f, const Repair* repair, const Findings* again) {
    Writer out{true};
    putFindings(&out, path, f);
    if (repair != nullptr) {
        if (repair->paddedBytes > 0)
            put(&out, "repaired: torn tail padded with %lld zero bytes\n",
                static_cast<long long>(repair->paddedBytes));
        if (repair->cutBytes > 0)
            put(&out, "repaired: %lld foreign bytes at byte %lld kept in %s and cut off the log\n",
                static_cast<long long>(repair->cutBytes), static_cast<long long>(repair->cutAt),
                repair->keptIn);
        if (repair->tailLeft)
            put(&out, "not repaired: the foreign bytes at the end follow an entry with a wrong "
                      "version word, so they may be the end of an entry out of step; they are "
                      "left as they are\n");
        if (repair->tailOutOfStep)
            put(&out, "not repaired: the torn tail follows entries that stand out of step after "
                      "damage (see above); it is left as it is\n");
        for (std::size_t i = 0; i < f->hidden.count; ++i)
            if (f->hidden.files[i].state == HiddenState::removed)
                putHidden(&out, &f->hidden.files[i]);
        putSetAside(&out, &f->setAside, true);
    }
    if (again != nullptr) {
        put(&out, "checked again after the repair:\n");
        putFindings(&out, path, again);
    }
    putVerdict(&out, path, again != nullptr ? again : f);
    return out.ok;
}

// Checks one log (or standard input); answers the exit status.
int checkOneLog(const char* path, bool repair, bool json) {
    if (repair && !finishUnfinishedRotation(path)) return StatusUnreadable;
    const char* name = isStandardInputPath(path) ? StandardInputName : path;
    Findings findings{};
    Repair mended{};
    int status = inspect(path, &findings, repair ? &mended : nullptr);
    // What a repair changed is checked again from the start, so that "clean" is said only of
    // the log as it stands afterwards.
    Findings again{};
    bool checkedAgain = status == StatusOk && repair &&
                        (mended.changed || findings.tornBytes > 0 || findings.hidden.count > 0);
    if (checkedAgain) status = inspect(path, &again, nullptr);
    if (status == StatusOk) {
        const Findings* verdict = checkedAgain ? &again : &findings;
        bool written =
            json ? writeJson(&findings, repair ? &mended : nullptr, checkedAgain ? &again : nullptr)
                 : writeText(name, &findings, repair ? &mended : nullptr,
                             checkedAgain ? &again : nullptr);
        if (!written) {
            complain(StandardOutputName, "write error");
            status = StatusOutput;
        } else {
            status = problemCount(verdict) == 0 ? StatusOk : StatusProblem;
        }
    }
    releaseFindings(&findings);
    releaseFindings(&again);
    std::free(mended.keptIn);
    return status;
}

// What check's options ask for.
struct CheckChoice {
    bool repair;
    bool json;
};

OptionTake takeCheckOption(void* context, int option, const char*) {
    auto* choice = static_cast<CheckChoice*>(context);
    if (option == 'r')
        choice->repair = true;
    else if (option == 'j')
        choice->json = true;
    else
        return OptionTake::unknown;
    return OptionTake::taken;
}

} // namespace

int checkCommand(int argc, char** argv) {
    static constexpr struct option Options[] = {
        {"repair", no_argument, nullptr, 'r'},
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    static constexpr CommandLine Line = {.name = "check",
                                         .usage = CheckUsage,
                                         .shortOptions = "rjhV",
                                         .longOptions = Options,
                                         .take = takeCheckOption};
    CheckChoice choice{};
    ParsedLine parsed{};
    if (parseCommandLine(&Line, argc, argv, &choice, nullptr, &parsed) == OptionsEnd::ended)
        return parsed.status;
    int inputs = 0;
    for (int i = 0; i < parsed.logCount; ++i)
        if (isStandardInputPath(parsed.logs[i])) ++inputs;
    if (inputs > 1)
        return refuseCommandLine("check", "check: standard input (-) can be read once only");
    if (inputs > 0 && choice.repair)
        return refuseCommandLine("check",
                                 "check: --repair mends a log in place, not standard input");
    if (!loadKeyOrComplain()) return StatusKey;
    if (!loadCodePageOrComplain()) return StatusUsage;
    int status = StatusOk;
    for (int i = 0; i < parsed.logCount && status != StatusOutput; ++i)
        status = worseStatus(status, checkOneLog(parsed.logs[i], choice.repair, choice.json));
    return status;
}
