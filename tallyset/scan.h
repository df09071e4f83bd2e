// Walking a log entry by entry: whole entries straight from the read blocks, a torn last entry
// under the writers' lock so that no writer is in the middle of it.
#pragma once

#include "blockio.h"
#include "loglock.h"
#include "logrecord.h"

#include <cstddef>
#include <cstdint>

struct LogScan {
    FileHandle file;
    const char* path;
    std::int64_t offset; // where the next entry begins
    unsigned char entry[LogRecordSize];
};

enum class ScanStep { entry, end, failed };

// Opens the log at path for reading from its start; buffered reads blocks ahead on a worker
// thread, for a run over the whole log. Complains and answers false when it cannot.
bool openScan(LogScan* scan, const char* path, bool buffered);
void closeScan(LogScan* scan);

// The next entry: *entry its 331 bytes (valid until the next call), *at its offset, *length the
// bytes of it that are in the log; an entry of which fewer than 331 bytes remain even under the
// writers' lock is the torn last entry, handed over zero-filled, and ends the walk. failed when
// a read failed (complained of).
ScanStep nextEntry(LogScan* scan, const unsigned char** entry, std::int64_t* at,
                   std::size_t* length);

// The next whole entry that ends at or below limit, for a follower that took limit under the
// writers' lock; end when none does.
ScanStep nextWholeEntry(LogScan* scan, std::int64_t limit, const unsigned char** entry,
                        std::int64_t* at);

// The log's size as it stands once no writer holds the lock, or -1 (complained of).
std::int64_t settledSize(LogScan* scan);
