// The shipper's cursor: reading it into the place a show starts at, and saving it after each
// batch of output.
#include "cursor.h"

#include "follower.h"
#include "frame.h"
#include "journal.h"
#include "scan.h"

#include "fileops.h"
#include "logcreate.h"
#include "ordered.h"
#include "pathname.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t CursorLineRoom = 128;
constexpr const char* CursorTag = "tallyset-cursor 1";
constexpr const char* HiddenSuffix = ".new";
constexpr const char* LockSuffix = ".lock";
// The most archives a start walks through the journal past ones that cannot be read.
constexpr int LongestWalk = 100000;

struct CursorPlace {
    OsFileIdentity identity;
    std::int64_t offset;
    std::uint64_t check;
};

bool clearNameBeside(const char* name, const char* which, bool fileToo);

// Takes the cursor for this run: the lock of ".<name>.lock" beside it, a file that stays there
// (a lock file that is removed can be locked by two runs at once, each through its own name).
// Two runs on one cursor would each remove the hidden file of the other's save and write the
// same entries twice. false (complained of) when another run holds it or it cannot be had.
bool holdCursor(CursorFile* cursor) {
    char* lockPath = nameBeside(cursor->path, LockSuffix);
    if (lockPath == nullptr) {
        complain(cursor->path, "out of memory");
        return false;
    }
    // No run holds a lock through what is no file: a FIFO, a link or a folder put at the name
    // goes, and the lock file is made in its place.
    if (!clearNameBeside(lockPath, "lock", false)) {
        platform.release(lockPath);
        return false;
    }
    std::int64_t file = platform.openNoLink(lockPath, OsAccess::readWrite, true);
    if (file < 0 && platform.isExistsError(static_cast<int>(-file)))
        file = platform.openNoLink(lockPath, OsAccess::readWrite, false);
    std::int64_t locked = file < 0 ? file : platform.tryLock(file, OsLock::exclusive, 0, 1);
    if (locked != 0) {
        if (locked == 1)
            complain(cursor->path, "the cursor is in use: another show ships with it now");
        else
            complainOfError(lockPath, static_cast<int>(-locked));
        if (file >= 0) platform.close(file);
        platform.release(lockPath);
        return false;
    }
    platform.release(lockPath);
    cursor->lock = file;
    cursor->held = true;
    return true;
}

// Clears a name beside the cursor that this run is about to make its own: what stands there
// that is no file (a FIFO, a symbolic link, whose target is never touched, an empty folder) is
// removed, and with fileToo a file as well. What cannot be removed (a folder that holds
// anything) is refused now, naming what stands there and which name it is. false (complained
// of) when the name stays taken.
bool clearNameBeside(const char* name, const char* which, bool fileToo) {
    NameHolds holds = whatNameHolds(name);
    if (holds == NameHolds::nothing || (holds == NameHolds::file && !fileToo)) return true;
    std::int64_t removed = removeHiddenName(name);
    if (removed == 0 || whatNameHolds(name) == NameHolds::nothing) return true;
    char error[256];
    platform.errorText(static_cast<int>(-removed), error, sizeof error);
    char reason[512];
    std::snprintf(reason, sizeof reason,
                  "%s stands at the cursor's %s name and cannot be removed (%s); "
                  "nothing is shown until it is moved away",
                  holds == NameHolds::file ? "a file" : nameHoldsText(holds), which, error);
    complain(name, reason);
    return false;
}

// Clears the hidden name of the save before a line goes out: a file a killed save left there, or
// what someone put there, as clearNameBeside clears it. A save that failed once the lines were
// out would have the next run write them again.
bool clearHiddenSave(const CursorFile* cursor) {
    char* hidden = nameBeside(cursor->path, HiddenSuffix);
    if (hidden == nullptr) {
        complain(cursor->path, "out of memory");
        return false;
    }
    bool cleared = clearNameBeside(hidden, "hidden", true);
    platform.release(hidden);
    return cleared;
}

// Reads the cursor file: 1 with *place, 0 when there is none yet, -1 when it cannot be read or
// holds no cursor (complained of).
int readCursor(const char* path, CursorPlace* place) {
    if (isExistingFile(path) == 0) {
        OsFileIdentity ignored;
        if (platform.pathIdentity(path, &ignored) != 0) return 0;
        complain(path, "the cursor file is not a regular file");
        return -1;
    }
    std::int64_t file = platform.open(path, OsAccess::readOnly, false);
    if (file < 0) {
        complainOfError(path, static_cast<int>(-file));
        return -1;
    }
    char line[CursorLineRoom + 1];
    // Read whole: a share may hand over a line in pieces, and a part of one is no cursor.
    std::int64_t n = readWhole(file, line, CursorLineRoom, 0);
    platform.close(file);
    if (n < 0) {
        complainOfError(path, static_cast<int>(-n));
        return -1;
    }
    line[n] = '\0';
    unsigned long long device, inode, check;
    long long offset;
    int used = 0;
    std::size_t tag = std::strlen(CursorTag);
    if (std::strncmp(line, CursorTag, tag) != 0 ||
        std::sscanf(line + tag, " %llu %llu %lld %16llx%n", &device, &inode, &offset, &check,
                    &used) != 4 ||
        std::strcmp(line + tag + used, "\n") != 0 || offset < 0 || (offset == 0 && check != 0)) {
        complain(path, "not a cursor of tallyset show (tallyset-cursor 1 <device> <inode> "
                       "<offset> <check>)");
        return -1;
    }
    place->identity = OsFileIdentity{device, inode};
    place->offset = offset;
    place->check = check;
    return 1;
}

// Whether the entry that the cursor names still ends at its offset of the open file: the 331
// bytes before it read back with its check. Offset 0 names no entry and always holds.
bool entryStillThere(OsFile file, const CursorPlace* place, unsigned char last[LogRecordSize]) {
    std::memset(last, 0, LogRecordSize);
    if (place->offset == 0) return true;
    if (place->offset < EntrySize) return false;
    // A part of the entry read is not the entry gone: that would ship the log again from its start.
    std::int64_t n = readWhole(file, last, EntrySize, place->offset - EntrySize);
    return n == EntrySize && entryCheck(last, LogRecordSize) == place->check;
}

// Takes file, found at path, as the scan, to be read from offset.
void takeScan(LogScan* scan, FileHandle file, const char* path, std::int64_t offset) {
    *scan = LogScan{};
    scan->file = file;
    scan->path = path;
    scan->offset = offset;
}

} // namespace

bool startAtCursor(CursorFile* cursor, const char* logPath, LogScan* scan, FollowNotices tell) {
    unsigned char last[LogRecordSize];
    takeScan(scan, noFile, logPath, 0); // closeScan may be called on it whatever happens
    CursorPlace place{};
    if (!cursor->held && !holdCursor(cursor)) return false;
    if (!clearHiddenSave(cursor)) return false;
    int read = readCursor(cursor->path, &place);
    if (read < 0) return false;
    if (!openScan(scan, logPath, ScanBlockEntries)) return false;
    if (read == 0) return true;
    OsFileIdentity logIdentity{};
    OsFile log = systemFileOf(scan->file);
    if (std::int64_t failed = platform.identity(log, &logIdentity); failed != 0) {
        complainOfError(logPath, static_cast<int>(-failed));
        closeScan(scan);
        return false;
    }
    cursor->saved = true;
    cursor->identity = place.identity;
    cursor->offset = place.offset;
    if (sameIdentity(logIdentity, place.identity)) {
        if (entryStillThere(log, &place, last)) {
            scan->offset = place.offset;
            return true;
        }
        tell(FollowNotice{FollowEvent::entryGone, logPath, OsPathKind::regular, false, 0, 0});
        return true;
    }
    // The log was rotated since: the file the cursor names went to an archive. Where that cannot
    // be read (removed, compressed), the next file the name held is read from its start, and so
    // on up to the log: what is not read is said, never passed over in silence.
    RotationRecord record{};
    SoughtFile sought{place.identity, -1, place.offset, place.check};
    if (!findRotationOf(logPath, &sought, &record)) {
        tell(FollowNotice{FollowEvent::fileNotFollowed, logPath, OsPathKind::regular, false, 0, 0});
        return true;
    }
    std::int64_t from = place.offset;
    for (int step = 0; step < LongestWalk; ++step) {
        FileHandle archive = openJournalArchive(&record, from, tell);
        if (archive != noFile) {
            releaseRotation(&record);
            closeScan(scan);
            takeScan(scan, archive, logPath, 0);
            if (from == 0 || entryStillThere(systemFileOf(archive), &place, last))
                scan->offset = from;
            else
                tell(FollowNotice{FollowEvent::entryGoneInArchive, logPath, OsPathKind::regular,
                                  false, 0, 0});
            return true;
        }
        RotationRecord next{};
        if (!findRotationAfter(logPath, &record, &next)) break;
        releaseRotation(&record);
        record = next;
        from = 0;
    }
    if (!isSuccessorFile(&record, log, logIdentity))
        tell(FollowNotice{FollowEvent::noSuccessor, logPath, OsPathKind::regular, false, 0, 0});
    releaseRotation(&record);
    return true;
}

bool saveCursor(CursorFile* cursor, OsFileIdentity identity, std::int64_t offset,
                const unsigned char last[LogRecordSize]) {
    if (cursor->saved && sameIdentity(cursor->identity, identity) && cursor->offset == offset)
        return true;
    char line[CursorLineRoom];
    std::uint64_t check = offset >= EntrySize ? entryCheck(last, LogRecordSize) : 0;
    int length =
        std::snprintf(line, sizeof line, "%s %llu %llu %lld %016llx\n", CursorTag,
                      static_cast<unsigned long long>(identity.device),
                      static_cast<unsigned long long>(identity.inode),
                      static_cast<long long>(offset), static_cast<unsigned long long>(check));
    char* hidden = nameBeside(cursor->path, HiddenSuffix);
    if (hidden == nullptr) {
        complain(cursor->path, "out of memory");
        return false;
    }
    // The fixed hidden name: what a killed run left there is removed first (the start cleared
    // the name; this is the same rule again for what came since), and the new one is made
    // afresh, never written through a link that someone put there.
    WholeWrite what{hidden, {line, nullptr}, {static_cast<std::size_t>(length), 0}, -1, false};
    int error = 0;
    WholeCreate replaced = replaceWholeFile(cursor->path, &what, &error);
    platform.release(hidden);
    if (replaced != WholeCreate::created) {
        complainOfError(cursor->path, error != 0 ? error : osError.io);
        return false;
    }
    cursor->saved = true;
    cursor->identity = identity;
    cursor->offset = offset;
    return true;
}

void releaseCursor(CursorFile* cursor) {
    if (cursor->held) platform.close(cursor->lock);
    cursor->held = false;
}
