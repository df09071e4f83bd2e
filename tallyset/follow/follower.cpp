// The follower's chain of files (follower.h).
#include "follower.h"

#include "allocation.h"
#include "rotation.h"
#include "stopsignal.h"

#include <cstring>

namespace {

// How often a wait without reports of change looks for a stop signal.
constexpr int StopCheckMs = 100;

// Tells that the archive of record is not read, why, and how many entries that leaves unwritten
// from byte from on: known from the journal's content line, and unknown for a record of an older
// journal.
void tellOfArchive(FollowNotices tell, const RotationRecord* record, std::int64_t from,
                   FollowEvent why) {
    FollowNotice notice{why, record->archive, OsPathKind::regular, record->content.known, 0, from};
    if (record->content.known && record->content.rotatedSize > from)
        notice.left = (record->content.rotatedSize - from + EntrySize - 1) / EntrySize;
    tell(notice);
}

// Opens the archive of the rotation in record, the file it moved out of the log's name, into
// *found. Only a name beside the log is opened, by that name only and never through a symbolic
// link, and the file is taken only when it is the one recorded (its identity, or the content
// recorded where the journal was written on another system): whoever may write in the log's
// folder must not make a follower that runs as root read and ship another file. Tells why,
// naming what is not written from byte from on (one that cannot be opened or read as
// archiveUnreadable, with the error), and answers false otherwise.
bool openArchive(const RotationRecord* record, Followed* found, std::int64_t from,
                 FollowNotices tell) {
    // Empty until a file is taken: a failure before that closes nothing of the caller's.
    *found = Followed{};
    const char* archive = record->archive;
    if (!record->archiveBeside) {
        tellOfArchive(tell, record, from, FollowEvent::archiveElsewhere);
        return false;
    }
    char target[2];
    if (platform.symbolicLinkTarget(archive, target, sizeof target) == 1) {
        tellOfArchive(tell, record, from, FollowEvent::archiveIsLink);
        return false;
    }
    // A name that holds no regular file (gone, or a FIFO that would hold the open) is not
    // opened at all. Where it is gone, the archive compressed since (rotate --compress) is read
    // inflated, by the same rules.
    char* compressed = nullptr;
    if (isExistingFile(archive) == 0) {
        compressed = compressedArchivePath(archive);
        if (compressed == nullptr ||
            platform.symbolicLinkTarget(compressed, target, sizeof target) != 0 ||
            isExistingFile(compressed) == 0) {
            platform.release(compressed);
            tellOfArchive(tell, record, from, FollowEvent::archiveGone);
            return false;
        }
        archive = compressed;
    }
    FileHandle file = openFile(archive, sharedReadOnly | refuseLink);
    char* path = file == noFile ? nullptr : copyText(archive, std::strlen(archive));
    int error = file == noFile ? lastError() : 0;
    bool taken = path != nullptr && takeFile(file, path, found);
    if (path != nullptr && !taken) error = lastError();
    if (taken && compressed != nullptr && !inflateScan(&found->scan, &error)) taken = false;
    if (!taken) {
        if (file != noFile && path == nullptr) {
            closeFile(file);
            error = osError.noMemory;
        }
        FollowNotice unread{
            FollowEvent::archiveUnreadable, archive, OsPathKind::regular, false, 0, from};
        unread.error = error != 0 ? error : osError.io;
        tell(unread);
        if (taken || found->scan.file != noFile) closeFollowed(found);
        platform.release(path);
        platform.release(compressed);
        return false;
    }
    found->foundAt = path;
    bool recorded = false;
    if (compressed == nullptr) {
        // Where the journal recorded what the file held, the file must hold it still: a file that
        // took a removed archive's name and inode is another file, whatever its identity says.
        OsFile opened = systemFileOf(found->scan.file);
        recorded = isRotatedFile(record, opened, found->identity) &&
                   (!record->content.known || holdsRecordedContent(record, opened, true));
    } else {
        // The compressed copy is known by what it holds; it is then known as the archive was.
        bool whole = found->scan.gzip.end == GzipEnd::whole;
        recorded = holdsRecordedContent(record, systemFileOf(found->scan.file), whole);
        found->identity = record->rotated;
        found->scan.haveOrigin = true;
        found->scan.origin = record->rotated;
        if (recorded && !whole)
            tellOfArchive(tell, record, found->scan.gzip.inflated, FollowEvent::archiveDamaged);
    }
    platform.release(compressed);
    if (recorded) return true;
    tellOfArchive(tell, record, from, FollowEvent::archiveNotTheLog);
    closeFollowed(found);
    return false;
}

// The most rotations one catch-up walks through the journal: more than pass in any hold-up, so
// that a journal whose records run in a circle cannot hold a follower forever.
constexpr int LongestCatchUp = 100000;

} // namespace

void closeFollowed(Followed* followed) {
    closeScan(&followed->scan);
    platform.release(followed->foundAt);
    followed->foundAt = nullptr;
}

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

bool nameHoldsAnother(const char* path, const Followed* live, Followed* named, OsPathKind* seen,
                      FollowNotices tell) {
    OsPathKind kind = platform.pathKind(path);
    bool told = kind == *seen;
    *seen = kind;
    if (kind != OsPathKind::regular) {
        if (kind != OsPathKind::none && !told)
            tell(FollowNotice{FollowEvent::nameHoldsOther, path, kind, false, 0, 0});
        return false;
    }
    if (isExistingFile(path) == 0) return false;
    FileHandle file = openFile(path, sharedReadOnly);
    if (file == noFile || !takeFile(file, path, named)) return false;
    if (!sameIdentity(named->identity, live->identity)) return true;
    closeFollowed(named);
    return false;
}

Followed successorOf(const char* logPath, const Followed* live, Followed* named,
                     FollowNotices tell) {
    RotationRecord record{};
    SoughtFile sought{live->identity, systemFileOf(live->scan.file), 0, 0};
    if (!findRotationOf(logPath, &sought, &record, tell)) return *named;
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
        bool haveNext = findRotationAfter(logPath, &record, &next, tell);
        if (haveNext ? nameHoldsRotatedFile(&next, namedFile, named->identity)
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
        if (openArchive(&record, &found, 0, tell)) {
            releaseRotation(&record);
            closeFollowed(named);
            return found;
        }
    }
    releaseRotation(&record);
    tell(FollowNotice{unknowable ? FollowEvent::journalUnknowable : FollowEvent::journalSilent,
                      logPath, OsPathKind::regular, false, 0, 0});
    return *named;
}

bool awaitChange(std::int64_t watch) {
    if (watch >= 0) return platform.waitForChangeOrHangUp(watch, PollIntervalMs) == 0;
    for (int waited = 0; waited < PollIntervalMs && stopSignalSeen() == 0; waited += StopCheckMs)
        if (platform.waitForChangeOrHangUp(watch, StopCheckMs) != 0) return false;
    return true;
}

bool awaitLog(const char* path) {
    std::int64_t watch = platform.openWatch(path);
    while (stopSignalSeen() == 0 && platform.pathKind(path) == OsPathKind::none)
        if (!awaitChange(watch)) break;
    platform.closeWatch(watch);
    return stopSignalSeen() == 0 && platform.pathKind(path) != OsPathKind::none;
}

bool openJournalArchive(const RotationRecord* record, std::int64_t from, FollowNotices tell,
                        LogScan* scan) {
    Followed found;
    if (!openArchive(record, &found, from, tell)) return false;
    *scan = found.scan;
    scan->path = nullptr;
    found.scan = LogScan{};
    found.scan.file = noFile;
    closeFollowed(&found);
    return true;
}
