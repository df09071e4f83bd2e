// The repair of a log's end: a torn tail padded to a whole entry or, when it is foreign bytes,
// kept in a file beside the log and cut off; foreign bytes of an entry's length or more that run
// to the end kept and cut the same way. Never over another writer's bytes.
#pragma once

#include "fileops.h"

#include <cstddef>
#include <cstdint>

// What a repair did.
struct Repair {
    bool changed;
    std::int64_t paddedBytes;
    std::int64_t cutBytes; // foreign bytes cut off the end, kept in keptIn
    std::int64_t cutAt;
    char* keptIn;
    std::size_t removedHidden;
    bool tailLeft;      // foreign bytes after a damaged entry, left as they are
    bool tailOutOfStep; // a torn tail behind entries out of step, left as it is
};

// Repairs the tail (or, when foreignEnd is not -1, the foreign bytes from there to the end) of
// the log open for appending at path under its writers' exclusive lock, trying again while
// writers that take no lock keep it moving. false when it failed (complained of).
bool repairTail(FileHandle log, const char* path, Repair* repair, std::int64_t foreignEnd);
