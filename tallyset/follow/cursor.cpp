// The shipper's cursor: reading it into the place a show starts at, and saving it after each
// batch of output.
#include "cursor.h"

#include "follower.h"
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

bool clearNameBeside(const char* name, const char* which, bool fileToo, CursorRefusal* refused);

// A refusal that names path, for error.
bool refuse(CursorRefusal* refused, CursorRefused what, const char* path, int error = 0) {
    *refused = CursorRefusal{what, path, error, nullptr, NameHolds::nothing, {}};
    return false;
}

// Takes the cursor for this run: the lock of ".<name>.lock" beside it, a file that stays there
// (a lock file that is removed can be locked by two runs at once, each through its own name).
// Two runs on one cursor would each remove the hidden file of the other's save and write the
// same entries twice. false (with *refused) when another run holds it or it cannot be had.
bool holdCursor(CursorFile* cursor, CursorRefusal* refused) {
    if (cursor->lockPath == nullptr) cursor->lockPath = nameBeside(cursor->path, LockSuffix);
    if (cursor->hiddenPath == nullptr) cursor->hiddenPath = nameBeside(cursor->path, HiddenSuffix);
    if (cursor->lockPath == nullptr || cursor->hiddenPath == nullptr)
        return refuse(refused, CursorRefused::noMemory, cursor->path);
    const char* lockPath = cursor->lockPath;
    // No run holds a lock through what is no file: a FIFO, a link or a folder put at the name
    // goes, and the lock file is made in its place.
    if (!clearNameBeside(lockPath, "lock", false, refused)) return false;
    std::int64_t file = platform.openNoLink(lockPath, OsAccess::readWrite, true);
    if (file < 0 && platform.isExistsError(static_cast<int>(-file)))
        file = platform.openNoLink(lockPath, OsAccess::readWrite, false);
    std::int64_t locked = file < 0 ? file : platform.tryLock(file, OsLock::exclusive, 0, 1);
    if (locked != 0) {
        if (file >= 0) platform.close(file);
        if (locked == 1) return refuse(refused, CursorRefused::inUse, cursor->path);
        return refuse(refused, CursorRefused::failed, lockPath, static_cast<int>(-locked));
    }
    cursor->lock = file;
    cursor->held = true;
    return true;
}

// Clears a name beside the cursor that this run is about to make its own: what stands there
// that is no file (a FIFO, a symbolic link, whose target is never touched, an empty folder) is
// removed, and with fileToo a file as well. What cannot be removed (a folder that holds
// anything) is refused now, naming what stands there and which name it is (nameTaken).
bool clearNameBeside(const char* name, const char* which, bool fileToo, CursorRefusal* refused) {
    NameHolds holds = whatNameHolds(name);
    if (holds == NameHolds::nothing || (holds == NameHolds::file && !fileToo)) return true;
    std::int64_t removed = removeHiddenName(name);
    if (removed == 0 || whatNameHolds(name) == NameHolds::nothing) return true;
    *refused =
        CursorRefusal{CursorRefused::nameTaken, name, static_cast<int>(-removed), which, holds, {}};
    return false;
}

// Reads the cursor file: 1 with *place, 0 when there is none yet, -1 (with *refused) when it
// cannot be read or holds no cursor.
int readCursor(const char* path, CursorPlace* place, CursorRefusal* refused) {
    if (isExistingFile(path) == 0) {
        OsFileIdentity ignored;
        if (platform.pathIdentity(path, &ignored) != 0) return 0;
        refuse(refused, CursorRefused::notRegular, path);
        return -1;
    }
    std::int64_t file = platform.open(path, OsAccess::readOnly, false);
    if (file < 0) {
        refuse(refused, CursorRefused::failed, path, static_cast<int>(-file));
        return -1;
    }
    char line[CursorLineRoom + 1];
    // Read whole: a share may hand over a line in pieces, and a part of one is no cursor.
    std::int64_t n = readWhole(file, line, CursorLineRoom, 0);
    platform.close(file);
    if (n < 0) {
        refuse(refused, CursorRefused::failed, path, static_cast<int>(-n));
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
        refuse(refused, CursorRefused::notACursor, path);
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

bool startAtCursor(CursorFile* cursor, const char* logPath, LogScan* scan, FollowNotices tell,
                   CursorRefusal* refused) {
    unsigned char last[LogRecordSize];
    takeScan(scan, noFile, logPath, 0); // closeScan may be called on it whatever happens
    CursorPlace place{};
    if (!cursor->held && !holdCursor(cursor, refused)) return false;
    // The hidden name of the save is cleared before a line goes out: a file a killed save left
    // there, or what someone put there. A save that failed once the lines were out would have
    // the next run write them again.
    if (!clearNameBeside(cursor->hiddenPath, "hidden", true, refused)) return false;
    int read = readCursor(cursor->path, &place, refused);
    if (read < 0) return false;
    OpenRefusal open{};
    if (!openScan(scan, logPath, &open)) {
        refuse(refused, CursorRefused::logNotOpen, logPath);
        refused->open = open;
        return false;
    }
    if (read == 0) return true;
    OsFileIdentity logIdentity{};
    OsFile log = systemFileOf(scan->file);
    if (std::int64_t failed = platform.identity(log, &logIdentity); failed != 0) {
        closeScan(scan);
        return refuse(refused, CursorRefused::failed, logPath, static_cast<int>(-failed));
    }
    if (scan->haveOrigin) logIdentity = scan->origin; // a compressed log, read inflated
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
    if (!findRotationOf(logPath, &sought, &record, tell)) {
        tell(FollowNotice{FollowEvent::fileNotFollowed, logPath, OsPathKind::regular, false, 0, 0});
        return true;
    }
    std::int64_t from = place.offset;
    for (int step = 0; step < LongestWalk; ++step) {
        LogScan archived{};
        if (openJournalArchive(&record, from, tell, &archived)) {
            // The entry's bytes decide, not the identity: a file that took the removed archive's
            // inode is another file, and never read as the rest of the archive.
            if (from == 0 || entryStillThere(systemFileOf(archived.file), &place, last)) {
                releaseRotation(&record);
                closeScan(scan);
                *scan = archived;
                scan->path = logPath;
                scan->offset = from;
                return true;
            }
            closeScan(&archived);
            tell(FollowNotice{FollowEvent::entryGoneInArchive, record.archive, OsPathKind::regular,
                              false, 0, 0});
        }
        RotationRecord next{};
        if (!findRotationAfter(logPath, &record, &next, tell)) break;
        releaseRotation(&record);
        record = next;
        from = 0;
    }
    if (!isSuccessorFile(&record, log, logIdentity))
        tell(FollowNotice{FollowEvent::noSuccessor, logPath, OsPathKind::regular, false, 0, 0});
    releaseRotation(&record);
    return true;
}

bool storeCursor(CursorFile* cursor, OsFileIdentity identity, std::int64_t offset,
                 const unsigned char last[LogRecordSize], CursorRefusal* refused) {
    if (cursor->saved && sameIdentity(cursor->identity, identity) && cursor->offset == offset)
        return true;
    char line[CursorLineRoom];
    std::uint64_t check = offset >= EntrySize ? entryCheck(last, LogRecordSize) : 0;
    int length =
        std::snprintf(line, sizeof line, "%s %llu %llu %lld %016llx\n", CursorTag,
                      static_cast<unsigned long long>(identity.device),
                      static_cast<unsigned long long>(identity.inode),
                      static_cast<long long>(offset), static_cast<unsigned long long>(check));
    if (cursor->hiddenPath == nullptr) cursor->hiddenPath = nameBeside(cursor->path, HiddenSuffix);
    if (cursor->hiddenPath == nullptr)
        return refuse(refused, CursorRefused::noMemory, cursor->path);
    // The fixed hidden name: what a killed run left there is removed first (the start cleared
    // the name; this is the same rule again for what came since), and the new one is made
    // afresh, never written through a link that someone put there.
    WholeWrite what{
        cursor->hiddenPath, {line, nullptr}, {static_cast<std::size_t>(length), 0}, -1, false};
    int error = 0;
    WholeCreate replaced = replaceWholeFile(cursor->path, &what, &error);
    if (replaced != WholeCreate::created)
        return refuse(refused, CursorRefused::failed, cursor->path,
                      error != 0 ? error : osError.io);
    cursor->saved = true;
    cursor->identity = identity;
    cursor->offset = offset;
    return true;
}

void releaseCursor(CursorFile* cursor) {
    if (cursor->held) platform.close(cursor->lock);
    cursor->held = false;
    platform.release(cursor->lockPath);
    platform.release(cursor->hiddenPath);
    cursor->lockPath = nullptr;
    cursor->hiddenPath = nullptr;
}
