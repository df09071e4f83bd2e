// The table of open files that the file layer keeps and the block buffers of a handle work on.
// Only the two layers' own files include this; programs use fileops.h and blockio.h.
#pragma once

#include "fileops.h"

#include <cstdint>

constexpr int MaxOpenFiles = 8;

struct OpenFileSlot {
    bool inUse;
    OsFile os;
    OpenMode mode;
    std::int64_t position; // where the next read or positioned write goes
    // A read-buffered handle: the bytes of the file from blockOffset, blockLength of them.
    std::int64_t blockOffset;
    std::int64_t blockLength;
    // A write-buffered handle: pendingLength bytes not yet handed to the system, and where in
    // them each whole line ends.
    std::int64_t pendingLength;
    std::int64_t* lineEnds;
    int lineEndCount;
    bool writeFailed;
    int failedError; // the system's error for the write that failed, 0 for a short one
    unsigned char* block;
};

extern OpenFileSlot fileSlots[MaxOpenFiles];
// The error state of the last file operation: 0, or the system's error number.
extern int fileError;

// The slot of an open handle, or a null pointer with the error state set to EBADF.
OpenFileSlot* slotOf(FileHandle file);
// Sets the error state from a system call's negated error number.
void setError(std::int64_t negatedError);
// One write of the system's, at the end or at the position; answers the bytes written or -1.
std::int64_t systemWrite(OpenFileSlot* slot, const void* data, std::int64_t count);

inline bool readsInBlocks(const OpenFileSlot* slot) {
    return (slot->mode & blockBuffered) != 0 && (slot->mode & 0x07) == (sharedReadOnly & 0x07);
}
inline bool writesInBlocks(const OpenFileSlot* slot) {
    return (slot->mode & blockBuffered) != 0 && !readsInBlocks(slot);
}
inline bool appends(const OpenFileSlot* slot) {
    return (slot->mode & appendAtEnd) != 0;
}

// What the block layer does for the file layer's calls on a buffered handle (blockio.cpp).
// Puts out the pending whole lines; false when a write failed, with the error state set.
bool flushBlocks(OpenFileSlot* slot);
// Reads count bytes through the read blocks; answers the number read or -1.
std::int64_t readFromBlocks(OpenFileSlot* slot, unsigned char* out, std::int64_t count);
// Adds count bytes to the write block; answers count, or -1.
std::int64_t writeToBlock(OpenFileSlot* slot, const void* data, std::int64_t count);
// Adds count bytes that end a whole line to the write block. 1, or 0.
int writeLineToBlock(OpenFileSlot* slot, const void* data, std::int64_t count);
// The bytes after the position that the read block holds.
std::int64_t bytesInBlock(const OpenFileSlot* slot);
// Forgets what was read ahead for the slot, before it closes.
void dropReadAhead(OpenFileSlot* slot);
