#include "fileops.h"

#include "filetable.h"

#include <cstring>

OpenFileSlot fileSlots[MaxOpenFiles];
int fileError = 0;

void setError(std::int64_t negatedError) {
    fileError = static_cast<int>(-negatedError);
}

// The range is tested before the table is indexed, so a negative or too large handle fails just as
// a closed one does.
OpenFileSlot* slotOf(FileHandle file) {
    if (file < 0 || file >= MaxOpenFiles || !fileSlots[file].inUse) {
        fileError = osError.badHandle;
        return nullptr;
    }
    return &fileSlots[file];
}

std::int64_t systemWrite(OpenFileSlot* slot, const void* data, std::int64_t count) {
    std::int64_t n =
        appends(slot)
            ? platform.append(slot->os, data, static_cast<std::size_t>(count))
            : platform.writeAt(slot->os, data, static_cast<std::size_t>(count), slot->position);
    if (n < 0) {
        setError(n);
        return -1;
    }
    // An append leaves the position alone. A positioned write at 100 that lands 30 of 50 bytes
    // moves it to 130 and answers 30, which is no error here, so callers must compare the answer
    // with count.
    if (!appends(slot)) slot->position += n;
    return n;
}

namespace {

// The opening of most calls on a handle: the error state cleared, the handle's slot found, and
// one system call made on it, whose failure sets the error state. Answers the call's result, or
// -1 for a handle that is not open or a call that failed.
template <typename SystemCall> std::int64_t onHandle(FileHandle file, SystemCall call) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return -1;
    std::int64_t result = call(slot);
    if (result < 0) {
        setError(result);
        return -1;
    }
    return result;
}

OsAccess accessOf(OpenMode mode) {
    // The append flag wins over the low three bits, which otherwise choose the access; values 2 to
    // 7 all give reading and writing.
    if ((mode & appendAtEnd) != 0) return OsAccess::append;
    switch (mode & 0x07) {
    case 0:
        return OsAccess::readOnly;
    case 1:
        return OsAccess::writeOnly;
    default:
        return OsAccess::readWrite;
    }
}

FileHandle openSlot(const char* path, OpenMode mode, bool createExclusive) {
    fileError = 0;
    int free = 0;
    while (free < MaxOpenFiles && fileSlots[free].inUse)
        ++free;
    if (free == MaxOpenFiles) {
        fileError = osError.tooManyFiles;
        return noFile;
    }
    std::int64_t os = (mode & refuseLink) != 0
                          ? platform.openNoLink(path, accessOf(mode), createExclusive)
                          : platform.open(path, accessOf(mode), createExclusive);
    if (os < 0) {
        setError(os);
        return noFile;
    }
    // The slot is claimed only after the system open has succeeded, so a failed open leaves the
    // table as it was.
    OpenFileSlot* slot = &fileSlots[free];
    slot->inUse = true;
    slot->os = os;
    slot->mode = mode;
    slot->position = 0;
    return static_cast<FileHandle>(free);
}

} // namespace

int isExistingFile(const char* path) {
    fileError = 0;
    // A platform error also answers 0 and leaves no error set, so 0 does not prove that the name
    // is free.
    return platform.isRegularFile(path) == 1 ? 1 : 0;
}

int hiddenPathError(const char* path) {
    std::int64_t file = platform.openStream(path);
    if (file >= 0) {
        platform.close(file);
        return 0; // it is there now, and the caller's next look finds it
    }
    int error = static_cast<int>(-file);
    return platform.isNotFoundError(error) ? 0 : error;
}

FileHandle openFile(const char* path, OpenMode mode) {
    return openSlot(path, mode, false);
}

// The unnamed int has no effect. Creation is exclusive, which lets openOrCreate tell a file it
// made itself from one that another process made first.
FileHandle createNew(const char* path, int, OpenMode mode) {
    return openSlot(path, mode, true);
}

FileHandle openOrCreate(const char* path, OpenMode openMode, OpenMode createMode, OpenedAs* how) {
    *how = OpenedAs::existing;
    if (isExistingFile(path) == 0) {
        FileHandle file = createNew(path, 0, createMode);
        if (file != noFile) {
            *how = OpenedAs::created;
            return file;
        }
        if (!platform.isExistsError(fileError)) return noFile;
        // The name is taken: by a file another process has just made, or by something the
        // exists test does not see (a folder, a hidden or system file), which is left alone.
        int takenError = fileError;
        if (isExistingFile(path) == 0) {
            fileError = takenError;
            return noFile;
        }
        *how = OpenedAs::createdByAnother;
    }
    FileHandle file = openFile(path, openMode);
    if (file != noFile) seekEnd(file); // a failed open keeps its own error
    return file;
}

int seekStart(FileHandle file) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return 0;
    slot->position = 0;
    return 1;
}

// Answers the slot's own position without asking the system; filePosition asks the platform for
// its position, which can differ.
std::int64_t readPosition(FileHandle file) {
    return onHandle(file, [](OpenFileSlot* slot) { return slot->position; });
}

int seekEnd(FileHandle file) {
    std::int64_t size = onHandle(file, [](OpenFileSlot* slot) {
        std::int64_t end = platform.size(slot->os);
        if (end >= 0) slot->position = end;
        return end;
    });
    return size < 0 ? 0 : 1;
}

int closeFile(FileHandle file) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return 0;
    std::int64_t closed = platform.close(slot->os);
    // The slot is freed even when the system close fails, so the handle must not be closed again.
    // The next open takes the lowest free slot and may give the same number to another file.
    slot->inUse = false;
    if (closed < 0) {
        setError(closed);
        return 0;
    }
    return 1;
}

std::int64_t readInto(FileHandle file, void* buffer, std::int64_t count) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return -1;
    std::int64_t n =
        platform.readAt(slot->os, buffer, static_cast<std::size_t>(count), slot->position);
    if (n < 0) {
        setError(n);
        return -1;
    }
    // Advances by what was read, not by what was asked: 40 of 100 bytes read at 20 leave the
    // position at 60.
    slot->position += n;
    return n;
}

std::int64_t writeBytes(FileHandle file, const void* data, std::int64_t count) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return -1;
    // Comes after the handle check, so an empty write on a closed handle still answers -1.
    if (count == 0) return 0;
    return systemWrite(slot, data, count);
}

int lastError() {
    return fileError;
}

// The slot keeps ownership of the system file, so it should be closed through closeFile.
OsFile systemFileOf(FileHandle file) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    return slot == nullptr ? -1 : slot->os;
}

std::int64_t fileSize(FileHandle file) {
    return onHandle(file, [](OpenFileSlot* slot) { return platform.size(slot->os); });
}

std::int64_t filePosition(FileHandle file) {
    return onHandle(file, [](OpenFileSlot* slot) { return platform.position(slot->os); });
}

int truncateFile(FileHandle file, std::int64_t size) {
    return onHandle(file, [&](OpenFileSlot* slot) { return platform.truncate(slot->os, size); }) < 0
               ? 0
               : 1;
}

int syncFile(FileHandle file) {
    return onHandle(file, [](OpenFileSlot* slot) { return platform.sync(slot->os); }) < 0 ? 0 : 1;
}

int syncNewFileName(const char* path) {
    fileError = 0;
    std::int64_t result = platform.syncFolderOf(path);
    if (result < 0) {
        setError(result);
        return 0;
    }
    return 1;
}

int tryLockRange(FileHandle file, OsLock kind, std::int64_t offset, std::int64_t length) {
    std::int64_t result = onHandle(
        file, [&](OpenFileSlot* slot) { return platform.tryLock(slot->os, kind, offset, length); });
    // A platform result of 0 means the lock was taken and gives 1, a positive one means it was not
    // and gives 0, and a failure gives -1 with the error set.
    return result < 0 ? -1 : (result == 0 ? 1 : 0);
}

int unlockRange(FileHandle file, std::int64_t offset, std::int64_t length) {
    return onHandle(file,
                    [&](OpenFileSlot* slot) { return platform.unlock(slot->os, offset, length); }) <
                   0
               ? 0
               : 1;
}

int sameFile(FileHandle first, FileHandle second) {
    fileError = 0;
    OpenFileSlot* a = slotOf(first);
    OpenFileSlot* b = slotOf(second);
    if (a == nullptr || b == nullptr) return 0;
    OsFileIdentity idA, idB;
    std::int64_t resultA = platform.identity(a->os, &idA);
    // A failure on the first file is carried over, so the second is not asked and one check covers
    // both.
    std::int64_t resultB = resultA < 0 ? resultA : platform.identity(b->os, &idB);
    if (resultB < 0) {
        setError(resultB);
        return 0;
    }
    // Inode numbers are unique only within one device, so both must match.
    return idA.device == idB.device && idA.inode == idB.inode ? 1 : 0;
}
