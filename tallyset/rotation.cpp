#include "rotation.h"

#include "loglock.h"
#include "logrecord.h"
#include "pathname.h"
#include "tallyset.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
    char* stored = static_cast<char*>(std::malloc(room));
    if (stored == nullptr) return -osError.noMemory;
    // A name that cannot be looked up is replaced as it was given.
    const char* to = platform.storedName(path, stored, room) == 0 ? stored : path;
    std::int64_t replaced = platform.replace(from, to);
    std::free(stored);
    return replaced;
}

void complainFormatted(const char* file, const char* format, ...) {
    // Room for two paths of the longest length and the words around them.
    constexpr std::size_t Room = std::size_t{3} * 4096;
    char* reason = static_cast<char*>(std::malloc(Room));
    if (reason == nullptr) {
        complain(file, "out of memory");
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(reason, Room, format, arguments);
    va_end(arguments);
    complain(file, reason);
    std::free(reason);
}

int placeRecordedNewLog(const char* path, const RotationRecord* record, int* error) {
    // The new log as rotate made it: the recorded file, holding its header entry alone.
    FileHandle made = openFile(record->newLog, sharedReadOnly | refuseLink);
    if (made == noFile) return 0;
    OsFileIdentity identity;
    bool recorded = identityOf(made, &identity) && sameIdentity(identity, record->successor) &&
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
bool settleHalfDone(const char* path, const RotationRecord* record) {
    int error = 0;
    int placed = placeRecordedNewLog(path, record, &error);
    if (placed == 1) {
        complainFormatted(path, "finished the rotation to %s that a stopped run left half done",
                          record->archive);
        return true;
    }
    if (placed < 0) {
        char words[256];
        platform.errorText(error, words, sizeof words);
        complainFormatted(path,
                          "the rotation to %s that a stopped run left half done could not be "
                          "finished (%s); %s is still a second name of the log",
                          record->archive, words, record->archive);
        return false;
    }
    // Its new log is gone: the rotation is taken back, so that every entry has one name.
    if (std::int64_t removed = platform.remove(record->archive); removed != 0) {
        char words[256];
        platform.errorText(static_cast<int>(-removed), words, sizeof words);
        complainFormatted(path,
                          "%s is a second name of the log, left by a rotation that did not "
                          "finish, and could not be removed (%s); 'tallyset rotate %s %s' "
                          "finishes the rotation",
                          record->archive, words, path, record->archive);
        return false;
    }
    syncNewFileName(path);
    complainFormatted(path,
                      "removed %s, a second name of the log left by a rotation that did not "
                      "finish; nothing was rotated",
                      record->archive);
    return true;
}

} // namespace

bool finishUnfinishedRotation(const char* path) {
    FileHandle log = openFile(path, sharedReadWrite | refuseLink);
    if (log == noFile) return true; // nothing that a rotation could have left: check says the rest
    bool settled = true;
    OsFileIdentity current;
    if (lockNamedLog(&log, path, sharedReadWrite | refuseLink, OsLock::exclusive, LogLockWaitMs) ==
        0) {
        complainOfError(path, lastError());
        settled = false;
    } else if (identityOf(log, &current)) {
        RotationRecord record{};
        OsFileIdentity archived;
        std::int64_t names = platform.nameCount(systemFileOf(log));
        bool halfDone = names > 1 && findRotation(path, current, &record) &&
                        identityAt(record.archive, &archived) && sameIdentity(archived, current);
        if (halfDone) {
            settled = settleHalfDone(path, &record);
        } else {
            releaseRotation(&record);
            bool done = findRotationTo(path, current, &record) &&
                        identityAt(record.archive, &archived) &&
                        sameIdentity(archived, record.rotated);
            // Both names are in place; their folder is synced once more, as a run stopped
            // before its sync may have left them only in memory.
            if (done && syncNewFileName(path) == 0) {
                complainOfError(path, lastError());
                settled = false;
            }
        }
        releaseRotation(&record);
    }
    unlockLog(log);
    closeFile(log);
    return settled;
}
