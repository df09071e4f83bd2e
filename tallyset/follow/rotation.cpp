#include "rotation.h"

#include "allocation.h"
#include "frame.h"
#include "loglock.h"
#include "logrecord.h"
#include "pathname.h"

#include <cstring>

bool identityAt(const char* path, OsFileIdentity* identity) {
    FileHandle file = openFile(path, sharedReadOnly | refuseLink);
    if (file == noFile) return false;
    bool known = identityOf(file, identity);
    closeFile(file);
    return known;
}

bool identityOf(FileHandle file, OsFileIdentity* identity) {
    OsFile os = systemFileOf(file);
    return os >= 0 && platform.identity(os, identity) == 0;
}

namespace {

bool sameName(const char* a, const char* b) {
    if (!platform.namesIgnoreCase()) return std::strcmp(a, b) == 0;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a != '\0' && fold(*a) == fold(*b); ++a, ++b) {
    }
    return fold(*a) == fold(*b);
}

} // namespace

bool sameEntry(const char* a, const char* b) {
    return sameName(a + folderPartLength(a), b + folderPartLength(b)) && sameFolder(a, b);
}

std::int64_t replaceLogName(const char* from, const char* path) {
    std::size_t room = std::strlen(path) * 4 + 1;
    char* stored = static_cast<char*>(platform.allocate(room));
    if (stored == nullptr) return -osError.noMemory;
    // A name that cannot be looked up is replaced as it was given.
    const char* to = platform.storedName(path, stored, room) == 0 ? stored : path;
    std::int64_t replaced = platform.replace(from, to);
    platform.release(stored);
    return replaced;
}

char* compressedArchivePath(const char* archive) {
    constexpr const char* Suffix = ".gz";
    std::size_t length = std::strlen(archive);
    std::size_t suffix = std::strlen(Suffix);
    char* path = static_cast<char*>(platform.allocate(length + suffix + 1));
    if (path == nullptr) return nullptr;
    std::memcpy(path, archive, length);
    std::memcpy(path + length, Suffix, suffix + 1);
    return path;
}

bool findHalfDoneRotation(const char* path, FileHandle log, OsFileIdentity current,
                          RotationRecord* record, FollowNotices tell) {
    OsFileIdentity archived;
    return findLastRotationOf(path, systemFileOf(log), current, record, tell) &&
           identityAt(record->archive, &archived) && sameIdentity(archived, current);
}

bool findDoneRotation(const char* path, FileHandle log, OsFileIdentity current,
                      RotationRecord* record, OsFileIdentity* archived, FollowNotices tell) {
    if (!findLastRotationTo(path, systemFileOf(log), current, record, tell)) return false;
    FileHandle archive = openFile(record->archive, sharedReadOnly | refuseLink);
    if (archive == noFile) return false;
    bool rotated =
        identityOf(archive, archived) && isRotatedFile(record, systemFileOf(archive), *archived);
    closeFile(archive);
    return rotated;
}

int placeRecordedNewLog(const char* path, const RotationRecord* record, int* error) {
    // The new log as rotate made it: the recorded file, holding its header entry alone.
    FileHandle made = openFile(record->newLog, sharedReadOnly | refuseLink);
    if (made == noFile) return 0;
    OsFileIdentity identity;
    bool recorded = identityOf(made, &identity) &&
                    isSuccessorFile(record, systemFileOf(made), identity) &&
                    fileSize(made) == static_cast<std::int64_t>(LogRecordSize);
    closeFile(made);
    if (!recorded) return 0;
    if (std::int64_t replaced = replaceLogName(record->newLog, path); replaced != 0) {
        *error = static_cast<int>(-replaced);
        return -1;
    }
    if (syncNewFileName(path) == 0) {
        *error = lastError();
        return -1;
    }
    return 1;
}

namespace {

// The log is the rotated file of the journal's last record for it and its archive is a second
// name of it: finish the rotation with its own new log, or, where that is gone, take the second
// name back. true when put right.
bool settleHalfDone(const char* path, const RotationRecord* record, RotationNotices tell) {
    int error = 0;
    int placed = placeRecordedNewLog(path, record, &error);
    if (placed == 1) {
        tell(RotationNotice{RotationSettle::finished, path, record->archive, 0});
        return true;
    }
    if (placed < 0) {
        tell(RotationNotice{RotationSettle::notFinished, path, record->archive, error});
        return false;
    }
    // Its new log is gone: the rotation is taken back, so that every entry has one name.
    if (std::int64_t removed = platform.remove(record->archive); removed != 0) {
        tell(RotationNotice{RotationSettle::secondNameStays, path, record->archive,
                            static_cast<int>(-removed)});
        return false;
    }
    syncNewFileName(path);
    tell(RotationNotice{RotationSettle::secondNameRemoved, path, record->archive, 0});
    return true;
}

} // namespace

bool finishUnfinishedRotation(const char* path, RotationNotices tell, FollowNotices doubts) {
    FileHandle log = openFile(path, sharedReadWrite | refuseLink);
    if (log == noFile) return true; // nothing that a rotation could have left: check says the rest
    bool settled = true;
    OsFileIdentity current;
    if (lockNamedLog(&log, path, sharedReadWrite | refuseLink, OsLock::exclusive, LogLockWaitMs) ==
        0) {
        tell(RotationNotice{RotationSettle::failed, path, nullptr, lastError()});
        settled = false;
    } else if (identityOf(log, &current)) {
        RotationRecord record{};
        OsFileIdentity archived;
        std::int64_t names = platform.nameCount(systemFileOf(log));
        if (names > 1 && findHalfDoneRotation(path, log, current, &record, doubts)) {
            settled = settleHalfDone(path, &record, tell);
        } else {
            releaseRotation(&record);
            bool done = findDoneRotation(path, log, current, &record, &archived, doubts);
            // Both names are in place; their folder is synced once more, as a run stopped
            // before its sync may have left them only in memory.
            if (done && syncNewFileName(path) == 0) {
                tell(RotationNotice{RotationSettle::failed, path, nullptr, lastError()});
                settled = false;
            }
        }
        releaseRotation(&record);
    }
    unlockLog(log);
    closeFile(log);
    return settled;
}

namespace {

constexpr const char* SetAsideSuffix = ".replaced";

// Whether name, a name in the log's folder, is "<log's name>.<digits>.replaced".
bool isSetAsideName(const char* logName, const char* name) {
    std::size_t log = std::strlen(logName);
    std::size_t length = std::strlen(name);
    std::size_t suffix = std::strlen(SetAsideSuffix);
    if (length < log + 2 + suffix || name[log] != '.') return false;
    char* own = copyText(name, log);
    if (own == nullptr) return false;
    bool ownName = sameName(own, logName);
    platform.release(own);
    if (!ownName) return false;
    std::size_t digits = log + 1;
    while (digits < length && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    return digits > log + 1 && length - digits == suffix && sameName(name + digits, SetAsideSuffix);
}

struct SetAsideSearch {
    const char* path;
    SetAsideList* list;
};

void collectSetAside(const char* name, void* context) {
    auto* search = static_cast<SetAsideSearch*>(context);
    SetAsideList* list = search->list;
    const char* path = search->path;
    std::size_t folder = folderPartLength(path);
    if (list->shortOfMemory || !isSetAsideName(path + folder, name)) return;
    SetAside* slot = roomForOne(&list->files, list->count, &list->room);
    char* joined = slot != nullptr ? joinToFolderOf(path, name, std::strlen(name)) : nullptr;
    list->shortOfMemory = joined == nullptr;
    if (joined == nullptr) return;
    *slot = SetAside{joined, SetAsideState::held, 0, NameHolds::file};
    ++list->count;
}

// What the name set aside at left->path is, and with remove, a second name removed.
void settleSetAside(SetAside* left, bool remove) {
    // What is no file was never set aside by a rotation: it is named as what it is, and a repair
    // removes it as it removes what stands at a hidden name (a link's name, never its target).
    left->holds = whatNameHolds(left->path);
    if (left->holds != NameHolds::file && left->holds != NameHolds::nothing) {
        left->state = SetAsideState::notAFile;
        if (!remove) return;
        std::int64_t removed = removeHiddenName(left->path);
        if (removed != 0 && whatNameHolds(left->path) != NameHolds::nothing)
            left->error = static_cast<int>(-removed);
        else
            left->state = SetAsideState::notAFileRemoved;
        return;
    }
    FileHandle file = openFile(left->path, sharedReadOnly | refuseLink);
    if (file == noFile) {
        left->state = SetAsideState::held;
        left->error = lastError() != 0 ? lastError() : osError.io;
        return;
    }
    std::int64_t names = platform.nameCount(systemFileOf(file));
    closeFile(file);
    if (names < 0) {
        left->state = SetAsideState::held;
        left->error = static_cast<int>(-names);
        return;
    }
    left->state = names > 1 ? SetAsideState::secondName : SetAsideState::onlyName;
    if (!remove || left->state != SetAsideState::secondName) return;
    std::int64_t removed = platform.remove(left->path);
    if (removed != 0)
        left->error = static_cast<int>(-removed);
    else if (platform.pathKind(left->path) != OsPathKind::none)
        left->state = SetAsideState::pending; // Windows keeps an open file's name until it closes
    else
        left->state = SetAsideState::removed;
}

} // namespace

std::int64_t findSetAside(const char* path, bool remove, SetAsideList* list) {
    *list = SetAsideList{};
    SetAsideSearch search{path, list};
    std::int64_t listed = platform.listFolderOf(path, collectSetAside, &search);
    if (listed != 0) return listed;
    if (list->shortOfMemory) return -osError.noMemory;
    for (std::size_t i = 0; i < list->count; ++i)
        settleSetAside(&list->files[i], remove);
    return 0;
}

void releaseSetAside(SetAsideList* list) {
    for (std::size_t i = 0; i < list->count; ++i)
        platform.release(list->files[i].path);
    platform.release(list->files);
    *list = SetAsideList{};
}
