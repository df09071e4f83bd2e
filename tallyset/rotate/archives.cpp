#include "archives.h"

#include "gzipsource.h"
#include "gzipwrite.h"
#include "journal.h"
#include "rotation.h"
#include "scratch.h"
#include "sealsfile.h"
#include "status.h"

#include "allocation.h"
#include "frame.h"
#include "logcreate.h"
#include "loglock.h"
#include "logrecord.h"
#include "ordered.h" // readWhole
#include "pathname.h"
#include "platform.h"

#include <cstring>

namespace {

// The records of a journal, oldest first, their names copied.
struct RecordList {
    RotationRecord* records;
    std::size_t count;
    std::size_t room;
    bool shortOfMemory;
};

void keepRecord(const RotationRecord* record, void* context) {
    auto* list = static_cast<RecordList*>(context);
    if (list->shortOfMemory) return;
    void* records = list->records;
    if (list->count == list->room &&
        !growArray(&records, &list->room, sizeof(RotationRecord), list->count + 1)) {
        list->shortOfMemory = true;
        return;
    }
    list->records = static_cast<RotationRecord*>(records);
    RotationRecord copy = *record;
    copy.archive = copyText(record->archive, std::strlen(record->archive));
    copy.newLog = copyText(record->newLog, std::strlen(record->newLog));
    if (copy.archive == nullptr || copy.newLog == nullptr) {
        releaseRotation(&copy);
        list->shortOfMemory = true;
        return;
    }
    list->records[list->count++] = copy;
}

void releaseRecords(RecordList* list) {
    for (std::size_t i = 0; i < list->count; ++i)
        releaseRotation(&list->records[i]);
    platform.release(list->records);
    *list = RecordList{};
}

// Whether a later record (after index at) names the same archive: then the name holds that
// record's archive, and this one's is long gone.
bool namedLater(const RecordList* list, std::size_t at) {
    for (std::size_t later = at + 1; later < list->count; ++later)
        if (sameEntry(list->records[later].archive, list->records[at].archive)) return true;
    return false;
}

// What a rotation's archive stands as now.
struct ArchiveFiles {
    bool plain;      // the archive's own name holds the file rotated out
    bool compressed; // <archive>.gz holds it compressed
    bool other;      // one of the names holds another file (not touched)
    char* gz;        // <archive>.gz, allocated
};

// The live log, and whose archives may be touched: the files of the log's owner.
struct LiveLog {
    const char* path;
    OsFileIdentity identity;
    bool haveIdentity;
    std::uint64_t owner;
};

bool mayTouch(const LiveLog* live, OsFile file, OsFileIdentity identity) {
    OsFileOwner owner{};
    if (live->haveIdentity && sameIdentity(identity, live->identity)) return false;
    return platform.owner(file, &owner) == 0 &&
           (owner.user == live->owner || owner.user == platform.userId());
}

// Whether the file at name is the plain archive of record.
bool isPlainArchive(const LiveLog* live, const RotationRecord* record, const char* name) {
    FileHandle file = openFile(name, sharedReadOnly | refuseLink);
    if (file == noFile) return false;
    OsFileIdentity identity{};
    bool is = identityOf(file, &identity) && mayTouch(live, systemFileOf(file), identity) &&
              !beginsAsGzip(systemFileOf(file)) &&
              isRotatedFile(record, systemFileOf(file), identity);
    closeFile(file);
    return is;
}

// Whether the file at name is record's archive compressed: gzip whose first entry is the one
// recorded (a record without content cannot tell, and its compressed archive is left alone).
bool isCompressedArchive(const LiveLog* live, const RotationRecord* record, const char* name) {
    if (!record->content.known) return false;
    FileHandle file = openFile(name, sharedReadOnly | refuseLink);
    if (file == noFile) return false;
    OsFileIdentity identity{};
    unsigned char head[LogRecordSize];
    std::int64_t want =
        record->content.rotatedSize < EntrySize ? record->content.rotatedSize : EntrySize;
    bool is = identityOf(file, &identity) && mayTouch(live, systemFileOf(file), identity) &&
              beginsAsGzip(systemFileOf(file)) &&
              inflateHead(systemFileOf(file), head, want) == want &&
              entryCheck(head, static_cast<std::size_t>(want)) == record->content.rotatedHead;
    closeFile(file);
    return is;
}

bool findArchiveFiles(const LiveLog* live, const RotationRecord* record, ArchiveFiles* files) {
    *files = ArchiveFiles{};
    files->gz = compressedArchivePath(record->archive);
    if (files->gz == nullptr) return false;
    if (whatNameHolds(record->archive) != NameHolds::nothing) {
        files->plain = isPlainArchive(live, record, record->archive);
        files->other = !files->plain;
    }
    if (whatNameHolds(files->gz) != NameHolds::nothing) {
        files->compressed = isCompressedArchive(live, record, files->gz);
        files->other = files->other || !files->compressed;
    }
    return true;
}

bool startLive(const char* path, LiveLog* live) {
    *live = LiveLog{path, {}, false, 0};
    std::int64_t file = platform.openNoLink(path, OsAccess::readOnly, false);
    if (file < 0) {
        complainOfError(path, static_cast<int>(-file));
        return false;
    }
    OsFileOwner owner{};
    live->haveIdentity = platform.identity(file, &live->identity) == 0;
    std::int64_t known = platform.owner(file, &owner);
    platform.close(file);
    if (known != 0 || !live->haveIdentity) {
        complainOfError(path, known != 0 ? static_cast<int>(-known) : osError.io);
        return false;
    }
    live->owner = owner.user;
    return true;
}

// The live log at path and the records of its journal, oldest first, for a pass over its
// archives. false (complained of) when the log or the memory cannot be had.
bool loadArchives(const char* path, FollowNotices tell, LiveLog* live, RecordList* list) {
    *list = RecordList{};
    if (!startLive(path, live)) return false;
    listRotations(path, keepRecord, list, tell);
    if (!list->shortOfMemory) return true;
    complain(path, "out of memory");
    releaseRecords(list);
    return false;
}

// Whether the passes may touch the archive of the record at `at`: one beside the log, not the
// log's own name, and not a name that a later record gave another file.
bool mayTouchRecord(const RecordList* list, std::size_t at, const char* path) {
    const RotationRecord* record = &list->records[at];
    return record->archiveBeside && !sameEntry(record->archive, path) && !namedLater(list, at);
}

// Whether an archive is past what the choice keeps: kept archives newer than it already, or its
// rotation longer ago than the most age.
bool tooOld(const ArchiveChoice* choice, const RotationRecord* record, std::int64_t newer,
            std::int64_t now) {
    if (choice->keep > 0 && newer >= choice->keep) return true;
    return choice->maxAge > 0 && record->rotatedAt > 0 && now - record->rotatedAt > choice->maxAge;
}

bool removeName(const char* name) {
    std::int64_t removed = platform.remove(name);
    if (removed != 0 && !platform.isNotFoundError(static_cast<int>(-removed))) {
        complainOfError(name, static_cast<int>(-removed));
        return false;
    }
    carryBesideArchive(name, nullptr);
    return true;
}

} // namespace

void carryBesideArchive(const char* from, const char* becomes) {
    // The seals of its entries go to its new name, or are removed with it; a log's seals go
    // with its archive only when they are that file's (the sealer finishes what a rotation
    // stopped before this left, from its own record of the file it sealed).
    if (std::int64_t carried = carrySeals(from, becomes, true); carried < 0) {
        char* seals = sealsPathOf(from);
        complainOfError(seals != nullptr ? seals : from, static_cast<int>(-carried));
        platform.release(seals);
    }
}

int removeOldArchives(FileHandle log, const char* path, const ArchiveChoice* choice,
                      FollowNotices tell) {
    if (choice->keep == 0 && choice->maxAge == 0) return StatusOk;
    LiveLog live{};
    RecordList list{};
    if (!loadArchives(path, tell, &live, &list)) return StatusUnreadable;
    int status = StatusOk;
    std::int64_t now = platform.currentInstant();
    std::int64_t newer = 0;
    for (std::size_t at = list.count; status == StatusOk && at-- > 0;) {
        const RotationRecord* record = &list.records[at];
        if (!mayTouchRecord(&list, at, path)) continue;
        ArchiveFiles files{};
        if (!findArchiveFiles(&live, record, &files)) {
            complain(path, "out of memory");
            status = StatusUnreadable;
        } else if (files.plain || files.compressed) {
            if (tooOld(choice, record, newer, now)) {
                // The journal says first what goes, so that a run stopped between its steps
                // leaves a record of it.
                if (int error = recordRemoval(systemFileOf(log), path, record->archive);
                    error != 0) {
                    char* journal = rotationJournalPath(path);
                    complainOfError(journal != nullptr ? journal : path, error);
                    platform.release(journal);
                    status = StatusUnreadable;
                } else if ((files.compressed && !removeName(files.gz)) ||
                           (files.plain && !removeName(record->archive))) {
                    status = StatusUnreadable;
                } else {
                    syncNewFileName(record->archive);
                }
            } else {
                ++newer;
            }
        }
        platform.release(files.gz);
    }
    releaseRecords(&list);
    return status;
}

namespace {

// Removes what dead runs left at the hidden names beside name (a compression killed before its
// link); a live run's stays.
void clearDeadHidden(const char* name) {
    listHiddenBeside(
        name,
        [](const char* hidden, void*) {
            int error = 0;
            testHiddenFile(hidden, true, &error);
        },
        nullptr);
}

// Whether the count bytes of a and b from offset 0 are the same; -1 when a read failed.
int sameBytes(OsFile a, OsFile b, std::int64_t count) {
    constexpr std::int64_t Piece = std::int64_t{1} << 18;
    auto* left = static_cast<unsigned char*>(platform.allocate(2 * Piece));
    if (left == nullptr) return -1;
    unsigned char* right = left + Piece;
    int same = 1;
    for (std::int64_t done = 0; same == 1 && done < count;) {
        std::int64_t want = count - done < Piece ? count - done : Piece;
        std::int64_t one = readWhole(a, left, want, done);
        std::int64_t two = readWhole(b, right, want, done);
        if (one < 0 || two < 0)
            same = -1;
        else if (one != want || two != want ||
                 std::memcmp(left, right, static_cast<std::size_t>(want)) != 0)
            same = 0;
        done += want;
    }
    platform.release(left);
    return same;
}

// What a compressed copy beside a plain archive holds, against the archive's bytes.
enum class CopyHolds {
    exactly,   // the archive's bytes, whole: the plain archive may go
    beginning, // only bytes the archive begins with (it grew after, or the copy is cut short):
               // nothing is lost with it, and it is made anew
    other,     // bytes the archive does not hold: both stay as they are
    unknown    // it cannot be told (error)
};

// What the gzip file at gz holds against the size bytes of plain.
CopyHolds copyHolds(const char* gz, OsFile plain, std::int64_t size, int* error) {
    FileHandle compressed = openFile(gz, sharedReadOnly | refuseLink);
    if (compressed == noFile) {
        *error = lastError();
        return CopyHolds::unknown;
    }
    char scratchPath[4096];
    FileHandle scratch = noFile;
    if (createScratch("gunzip", scratchPath, sizeof scratchPath, &scratch, error) !=
        ScratchMade::made) {
        closeFile(compressed);
        if (*error == 0) *error = osError.io;
        return CopyHolds::unknown;
    }
    GzipRead read = inflateInto(systemFileOf(compressed), systemFileOf(scratch), size + 1);
    closeFile(compressed);
    CopyHolds holds = CopyHolds::other;
    if (read.end == GzipEnd::failed) {
        *error = read.error;
        holds = CopyHolds::unknown;
    } else if (read.inflated <= size) {
        int same = sameBytes(systemFileOf(scratch), plain, read.inflated);
        if (same < 0) {
            *error = osError.io;
            holds = CopyHolds::unknown;
        } else if (same == 1) {
            holds = read.end == GzipEnd::whole && read.inflated == size ? CopyHolds::exactly
                                                                        : CopyHolds::beginning;
        }
    }
    closeFile(scratch);
    platform.remove(scratchPath);
    return holds;
}

struct CompressWork {
    OsFile plain;
    std::int64_t size;
};

// The compressed file, with the plain archive's owner, group and rights before any byte.
std::int64_t writeCompressed(void* context, OsFile file) {
    auto* work = static_cast<CompressWork*>(context);
    if (std::int64_t owned = platform.copyOwnership(work->plain, file); owned != 0) return owned;
    return writeGzip(work->plain, work->size, file);
}

// The plain archive at archive, open as plain and held under its writers' lock, compressed
// into gz.
int compressHeld(const char* archive, const char* gz, FileHandle plain) {
    std::int64_t size = fileSize(plain);
    if (size < 0) {
        complainOfError(archive, lastError() != 0 ? lastError() : osError.io);
        return StatusUnreadable;
    }
    CompressWork work{systemFileOf(plain), size};
    int error = 0;
    // Written hidden beside gz and synced; where the file system gives no file a second name
    // (FAT, some shares) it takes gz's name by a rename once gz is found free. That moment is
    // safe from every other run: each compression of this archive holds its lock, as this one
    // does now, and looks at gz only under it. So gz names either nothing or a whole copy.
    WholeCreate made = createWholeWrittenHeld(gz, writeCompressed, &work, &error);
    if (made == WholeCreate::nameTaken) {
        complain(gz, "exists, and is not this archive compressed; the archive is left as it is");
        return StatusUnreadable;
    }
    // Else the plain archive stays until its compressed copy is whole and its name durable.
    if (made != WholeCreate::created) {
        complainOfError(gz, error != 0 ? error : osError.io);
        return StatusUnreadable;
    }
    // A writer that takes no lock may have appended meanwhile: then the plain archive stays,
    // whole, beside a compressed copy of what it held, for the next run to compare.
    if (fileSize(plain) != size) {
        complain(archive, "grew while it was compressed; it is left as it is beside "
                          "its compressed copy, and the next run compresses it again");
        return StatusUnreadable;
    }
    carryBesideArchive(archive, gz);
    if (!removeName(archive)) return StatusUnreadable;
    syncNewFileName(archive);
    return StatusOk;
}

// Compresses the plain archive at archive into gz; where gz is there already (a run stopped after
// its link), the plain archive goes once gz is found to hold exactly its bytes.
int compressArchive(const char* archive, const char* gz, bool compressedThere) {
    clearDeadHidden(gz);
    FileHandle plain = openFile(archive, sharedReadWrite | refuseLink);
    if (plain == noFile) {
        complainOfError(archive, lastError());
        return StatusUnreadable;
    }
    if (lockLog(plain, OsLock::exclusive, LogLockWaitMs) == 0) {
        complainOfError(archive, lastError());
        closeFile(plain);
        return StatusUnreadable;
    }
    // Another run that held the lock first may have compressed it meanwhile: then its name is
    // gone, and there is nothing left to do.
    OsFileIdentity held{};
    OsFileIdentity named{};
    if (identityOf(plain, &held) && !(identityAt(archive, &named) && sameIdentity(held, named))) {
        unlockLog(plain);
        closeFile(plain);
        return StatusOk;
    }
    int status = StatusOk;
    if (!compressedThere) {
        status = compressHeld(archive, gz, plain);
    } else {
        int error = 0;
        std::int64_t size = fileSize(plain);
        CopyHolds holds =
            size < 0 ? CopyHolds::unknown : copyHolds(gz, systemFileOf(plain), size, &error);
        if (holds == CopyHolds::unknown) {
            complainOfError(gz, error != 0 ? error : osError.io);
            status = StatusUnreadable;
        } else if (holds == CopyHolds::other) {
            // Not a copy of this archive (a stranger's file, or the archive changed under a
            // writer that takes no lock): neither is removed.
            complain(gz, "exists, and does not hold exactly this archive's entries; both are left "
                         "as they are");
            status = StatusUnreadable;
        } else if (holds == CopyHolds::beginning) {
            // Entries came after the compression (a writer that takes no lock), or a copy cut
            // short: every byte of it is in the archive, and the copy is made anew.
            if (!removeName(gz))
                status = StatusUnreadable;
            else
                status = compressHeld(archive, gz, plain);
        } else {
            carryBesideArchive(archive, gz);
            if (!removeName(archive)) status = StatusUnreadable;
            syncNewFileName(archive);
        }
    }
    unlockLog(plain);
    closeFile(plain);
    return status;
}

} // namespace

int compressArchives(const char* path, FollowNotices tell) {
    LiveLog live{};
    RecordList list{};
    if (!loadArchives(path, tell, &live, &list)) return StatusUnreadable;
    int status = StatusOk;
    for (std::size_t at = list.count; status == StatusOk && at-- > 0;) {
        const RotationRecord* record = &list.records[at];
        if (!mayTouchRecord(&list, at, path)) continue;
        ArchiveFiles files{};
        if (!findArchiveFiles(&live, record, &files)) {
            complain(path, "out of memory");
            status = StatusUnreadable;
        } else if (files.plain && whatNameHolds(files.gz) != NameHolds::nothing &&
                   !files.compressed) {
            complain(files.gz, "exists, and is not this archive compressed; the archive is left "
                               "as it is");
            status = StatusUnreadable;
        } else if (files.plain) {
            status =
                worseStatus(status, compressArchive(record->archive, files.gz, files.compressed));
        }
        platform.release(files.gz);
    }
    releaseRecords(&list);
    return status;
}
