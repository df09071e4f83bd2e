// tallyset show --follow: after the end of the log, waits for new entries and writes them as
// they become whole, and goes on after a rotation with the file that took the log's name, as
// tail -F does; through the rotation journal, also with every file the name held in between.
#include "show.h"

#include "frame.h"
#include "journal.h"
#include "loglock.h"
#include "pathname.h"
#include "platform.h"
#include "status.h"
#include "stopsignal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// How long a follower waits when the file system reports no change: it looks again this often.
constexpr int PollIntervalMs = 1000;
// How long a rotated log is still read: a writer that opened it before the rotation and then
// waited for the writers' lock lands its entry there, at the latest after its wait for the lock.
constexpr int RotatedGraceMs = LogLockWaitMs + 2 * PollIntervalMs;
// How often a wait without reports of change looks for a stop signal.
constexpr int StopCheckMs = 100;

// Reads into last the bytes that end at the scan's offset (when there are so many), so that the
// check for a log cut back and written again compares what stands there now with what stood
// there when the walk passed it. false when the read failed (complained of).
bool readBytesBefore(LogScan* scan, unsigned char* last) {
    if (scan->offset < EntrySize) return true;
    std::int64_t n =
        platform.readAt(systemFileOf(scan->file), last, LogRecordSize, scan->offset - EntrySize);
    if (n == EntrySize) return true;
    complainOfError(scan->path, n < 0 ? static_cast<int>(-n) : osError.io);
    return false;
}

// Writes the whole entries that the log holds once no writer is in the middle of one. last
// holds the bytes of the entry that ends at the scan's offset, the one written last.
// With a cursor, the output is written and the place saved before the block would go out on
// its own and before damage is named, so that the cursor never lags what was written; at the
// end the place is saved when the walk moved, or for the live file when the cursor names
// another, so that a rotated file read a little longer never takes the cursor back from it.
int drain(ShowRun* run, LogScan* scan, unsigned char* last, OsFileIdentity identity, bool live) {
    std::int64_t began = scan->offset;
    // A file rotated out moves the cursor only while the cursor still names it. Once the cursor
    // is on the live file, what a late writer put into the old one is written and the cursor
    // stays: a cursor taken back to the old file would have the next run ship the live file's
    // entries again.
    CursorFile* cursor = run->cursor;
    bool moves =
        cursor != nullptr && (live || (cursor->saved && sameIdentity(cursor->identity, identity)));
    bool replaced = false;
    std::int64_t limit = settledSize(scan, last, &replaced);
    if (limit < 0) return StatusUnreadable;
    if (limit < scan->offset || replaced) {
        // Cut back below what was written, or cut back and written again past it (another
        // tool's copytruncate while the follower was held up): the entry before the offset is
        // not the one written last. The entries there now are new, so the walk begins anew.
        complain(scan->path, replaced
                                 ? "log cut back and written again; following it from its start"
                                 : "log cut back; following it from its start");
        if (seekStart(scan->file) == 0) {
            complainOfError(scan->path, lastError());
            return StatusUnreadable;
        }
        scan->offset = 0;
    }
    const unsigned char* entry;
    std::int64_t at;
    ScanStep step = ScanStep::end;
    while (stopSignalSeen() == 0 &&
           (step = nextWholeEntry(scan, limit, &entry, &at)) == ScanStep::entry) {
        if (cursor != nullptr &&
            (run->out.used + MaxShowLineLength > run->out.size || !isSoundEntry(entry)) &&
            (!flushOutput(&run->out) || (moves && !saveCursor(cursor, identity, at, last))))
            return run->out.failed ? StatusOutput : StatusUnreadable;
        if (!beginsEntry(entry)) {
            // Damage is named and passed; damage that no entry ends yet is waited at.
            std::int64_t next = -1;
            DamageStep damage = passDamage(run, scan, entry, at, limit, true, &next);
            if (damage == DamageStep::failed) return StatusUnreadable;
            if (damage == DamageStep::open) {
                scan->offset = at;
                break;
            }
            if (damage == DamageStep::passed) {
                scan->offset = next;
                if (!readBytesBefore(scan, last)) return StatusUnreadable;
                continue;
            }
        }
        nameDamageWithin(run, entry, at, LogRecordSize);
        if (showEntry(run, entry, at) != ShowVerdict::shown) return StatusOutput;
        std::memcpy(last, entry, LogRecordSize);
    }
    if (!flushOutput(&run->out)) return StatusOutput;
    if (moves && (live || scan->offset != began) &&
        !saveCursor(cursor, identity, scan->offset, last))
        return StatusUnreadable;
    return step == ScanStep::failed ? StatusUnreadable : StatusOk;
}

// One file that the follower reads: a file that the log's name held at some time.
struct Followed {
    LogScan scan;
    OsFileIdentity identity;
    // The path it was opened by when the rotation journal named it (allocated), else null: the
    // scan's path is then the log's.
    char* foundAt;
    unsigned char last[LogRecordSize]; // the entry written last, which ends at scan.offset
};

void closeFollowed(Followed* followed) {
    closeScan(&followed->scan);
    std::free(followed->foundAt);
    followed->foundAt = nullptr;
}

// Takes the file open at file, found at path, as followed, to be read from its start. false
// (the file closed) when its identity cannot be had.
bool takeFile(FileHandle file, const char* path, Followed* followed) {
    *followed = Followed{};
    followed->scan.file = file;
    followed->scan.path = path;
    followed->scan.offset = 0;
    followed->foundAt = nullptr;
    OsFile os = systemFileOf(file);
    if (os >= 0 && platform.identity(os, &followed->identity) == 0) return true;
    closeFile(file);
    followed->scan.file = noFile;
    return false;
}

// true when the log's name now holds another file than live, which named then holds (open, to
// be read from its start). A name that holds nothing for the moment is waited for; one that
// holds what is no log (a folder, a FIFO, a link to a device) is said once, as tail -F does, and
// waited at too. *seen is what the name held when it was looked at last.
bool nameHoldsAnother(const char* path, const Followed* live, Followed* named, OsPathKind* seen) {
    OsPathKind kind = platform.pathKind(path);
    bool told = kind == *seen;
    *seen = kind;
    if (kind != OsPathKind::regular) {
        if (kind != OsPathKind::none && !told) {
            char reason[160];
            std::snprintf(reason, sizeof reason,
                          "the log's name now holds %s; still reading the file it held, and "
                          "waiting for a log under the name",
                          notLogText(kind));
            complain(path, reason);
        }
        return false;
    }
    if (isExistingFile(path) == 0) return false;
    FileHandle file = openFile(path, sharedReadOnly);
    if (file == noFile || !takeFile(file, path, named)) return false;
    if (!sameIdentity(named->identity, live->identity)) return true;
    closeFollowed(named);
    return false;
}

// Says on standard error that the archive of record is not read, why, and how many entries
// that leaves unwritten from byte from on: known from the journal's content line, and said to be
// unknown for a record of an older journal.
void complainOfArchive(const RotationRecord* record, std::int64_t from, const char* why) {
    char text[320];
    if (record->content.known) {
        std::int64_t left = record->content.rotatedSize > from
                                ? (record->content.rotatedSize - from + EntrySize - 1) / EntrySize
                                : 0;
        const char* entries = left == 1 ? "entry" : "entries";
        if (from > 0)
            std::snprintf(text, sizeof text, "%s; %lld %s after byte %lld not written", why,
                          static_cast<long long>(left), entries, static_cast<long long>(from));
        else
            std::snprintf(text, sizeof text, "%s; %lld %s not written", why,
                          static_cast<long long>(left), entries);
    } else {
        std::snprintf(text, sizeof text,
                      "%s; how many entries are not written is not known (the rotation journal "
                      "has no content line for it)",
                      why);
    }
    complain(record->archive, text);
}

// Opens the archive of the rotation in record, the file it moved out of the log's name, into
// *found. Only a name beside the log is opened, by that name only and never through a symbolic
// link, and the file is taken only when it is the one recorded (its identity, or the content
// recorded where the journal was written on another system): whoever may write in the log's
// folder must not make a follower that runs as root read and ship another file. Complains,
// naming what is not written from byte from on, and answers false otherwise.
bool openArchive(const RotationRecord* record, Followed* found, std::int64_t from) {
    const char* archive = record->archive;
    if (!record->archiveBeside) {
        complainOfArchive(record, from,
                          "rotated out of the log to another folder, which only the rotation "
                          "journal names: not read; show it with 'tallyset show'");
        return false;
    }
    char target[2];
    if (platform.symbolicLinkTarget(archive, target, sizeof target) == 1) {
        complainOfArchive(record, from,
                          "a symbolic link where the log rotated out to this name should be: "
                          "not read");
        return false;
    }
    // A name that holds no regular file (gone, or a FIFO that would hold the open) is not
    // opened at all.
    if (isExistingFile(archive) == 0) {
        complainOfArchive(record, from,
                          "the log rotated out to this name is gone (removed or compressed?)");
        return false;
    }
    FileHandle file = openFile(archive, sharedReadOnly | refuseLink);
    if (file == noFile) {
        complainOfError(archive, lastError());
        return false;
    }
    char* path = static_cast<char*>(std::malloc(std::strlen(archive) + 1));
    if (path == nullptr) {
        closeFile(file);
        complain(archive, "out of memory");
        return false;
    }
    std::memcpy(path, archive, std::strlen(archive) + 1);
    if (!takeFile(file, path, found)) {
        complainOfError(archive, lastError());
        std::free(path);
        return false;
    }
    found->foundAt = path;
    if (isRotatedFile(record, systemFileOf(found->scan.file), found->identity)) return true;
    complainOfArchive(record, from,
                      record->content.known
                          ? "not the log that was rotated out to this name (another file took "
                            "it): not read"
                          : "not the log that was rotated out to this name (another file took "
                            "it), or the journal was written on another system, which it does "
                            "not tell by content: not read");
    closeFollowed(found);
    return false;
}

// The most rotations one catch-up walks through the journal: more than pass in any hold-up, so
// that a journal whose records run in a circle cannot hold a follower forever.
constexpr int LongestCatchUp = 100000;

// The file that followed live under the log's name, once the name holds another file, named:
// the new log that the journal records for live's rotation. When that is not named (the log was
// rotated again while the follower was held up), it is the file the next rotation moved out,
// read at its archive, and so on: every file that the name held is read, once, in order.
// Records are matched by identity, and by content where the journal was written on another
// system. Without a record (a rotation by another tool) it is named, as tail -F does. A file
// that cannot be read is named on standard error and passed over, never skipped in silence.
Followed successorOf(const ShowRun* run, const Followed* live, Followed* named) {
    RotationRecord record{};
    SoughtFile sought{live->identity, systemFileOf(live->scan.file), 0, 0};
    if (!findRotationOf(run->path, &sought, &record)) return *named;
    OsFile namedFile = systemFileOf(named->scan.file);
    bool unknowable = false;
    for (int step = 0; step < LongestCatchUp; ++step) {
        RotationRecord next{};
        if (sameIdentity(record.successor, named->identity)) {
            releaseRotation(&record);
            return *named;
        }
        // Once a later rotation is recorded, the name holds the file that followed only while
        // that rotation has not yet put its own new log in place; else the file that followed
        // is in that rotation's archive. (By content alone two new logs that one station made
        // in one second are alike: the next rotation's record tells them apart.)
        bool haveNext = findRotationAfter(run->path, &record, &next);
        if (haveNext ? isRotatedFile(&next, namedFile, named->identity)
                     : isSuccessorFile(&record, namedFile, named->identity)) {
            releaseRotation(&record);
            releaseRotation(&next);
            return *named;
        }
        if (!haveNext) {
            unknowable = !record.content.known && !record.byIdentity;
            break;
        }
        releaseRotation(&record);
        record = next;
        Followed found;
        if (openArchive(&record, &found, 0)) {
            releaseRotation(&record);
            closeFollowed(named);
            return found;
        }
    }
    releaseRotation(&record);
    complain(run->path, unknowable
                            ? "the rotation journal, written on another system without content "
                              "lines, cannot tell whether the file the log's name holds now is "
                              "the one that followed; going on with it"
                            : "the rotation journal does not tell where a log that held this "
                              "name in between went: its entries are not written; going on "
                              "with the log");
    return *named;
}

// Waits for a change of the log, or a poll interval where no change is reported; a stop
// signal ends the wait. false when standard output's reader has gone meanwhile: nothing that
// comes later can be read by anyone, so the follower ends at once instead of at its next write.
bool awaitChange(std::int64_t watch) {
    if (watch >= 0) return platform.waitForChangeOrHangUp(watch, PollIntervalMs) == 0;
    for (int waited = 0; waited < PollIntervalMs && stopSignalSeen() == 0; waited += StopCheckMs)
        if (platform.waitForChangeOrHangUp(watch, StopCheckMs) != 0) return false;
    return true;
}

} // namespace

bool awaitLog(const char* path) {
    std::int64_t watch = platform.openWatch(path);
    while (stopSignalSeen() == 0 && platform.pathKind(path) == OsPathKind::none)
        if (!awaitChange(watch)) break;
    platform.closeWatch(watch);
    return stopSignalSeen() == 0 && platform.pathKind(path) != OsPathKind::none;
}

int followLog(ShowRun* run, LogScan* scan) {
    Followed live;
    std::int64_t start = scan->offset; // where a cursor put it
    bool known = takeFile(scan->file, run->path, &live);
    scan->file = noFile; // the follower closes it
    if (!known) {
        complainOfError(run->path, lastError());
        return StatusUnreadable;
    }
    // The walk begins where it was told; the entry before it is the one "written last".
    live.scan.offset = start;
    if (!readBytesBefore(&live.scan, live.last)) {
        closeFollowed(&live);
        return StatusUnreadable;
    }
    std::int64_t watch = platform.openWatch(run->path);
    Followed rotated{};
    rotated.scan.file = noFile;
    std::int64_t rotatedUntil = 0;
    OsPathKind seen = OsPathKind::regular;
    int status = StatusOk;
    while (stopSignalSeen() == 0) {
        if (rotated.scan.file != noFile) {
            status = drain(run, &rotated.scan, rotated.last, rotated.identity, false);
            if (status != StatusOk) break;
            if (platform.monotonicMs() >= rotatedUntil) closeFollowed(&rotated);
        }
        status = drain(run, &live.scan, live.last, live.identity, true);
        if (status != StatusOk || stopSignalSeen() != 0) break;
        Followed named;
        if (nameHoldsAnother(run->path, &live, &named, &seen)) {
            // The file in hand is finished; the one that followed it is read from its start,
            // and the file in hand a little longer for writers that take no lock.
            Followed next = successorOf(run, &live, &named);
            closeFollowed(&rotated);
            rotated = live;
            rotatedUntil = platform.monotonicMs() + RotatedGraceMs;
            live = next;
            continue;
        }
        if (run->once) break;
        if (!awaitChange(watch)) {
            run->out.failed = true;
            run->out.readerGone = true;
            status = StatusOutput;
            break;
        }
    }
    closeFollowed(&rotated);
    closeFollowed(&live);
    platform.closeWatch(watch);
    return status;
}

FileHandle openJournalArchive(const RotationRecord* record, std::int64_t from) {
    Followed found;
    if (!openArchive(record, &found, from)) return noFile;
    FileHandle file = found.scan.file;
    found.scan.file = noFile;
    closeFollowed(&found);
    return file;
}
