// The table of open files that the file layer keeps, for the log's own calls that need a
// handle's system file (the writers' lock). Programs use fileops.h.
#pragma once

#include "fileops.h"

#include <cstdint>

constexpr int MaxOpenFiles = 8;

struct OpenFileSlot {
    bool inUse;
    OsFile os;
    OpenMode mode;
    std::int64_t position; // where the next read or positioned write goes
};

extern OpenFileSlot fileSlots[MaxOpenFiles];
// The error state of the last file operation: 0, or the system's error number.
extern int fileError;

// The slot of an open handle, or a null pointer with the error state set to osError.badHandle.
OpenFileSlot* slotOf(FileHandle file);
// Sets the error state from a system call's negated error number.
void setError(std::int64_t negatedError);
// One write of the system's, at the end or at the position; answers the bytes written or -1.
std::int64_t systemWrite(OpenFileSlot* slot, const void* data, std::int64_t count);

inline bool appends(const OpenFileSlot* slot) {
    return (slot->mode & appendAtEnd) != 0;
}
