/*
 * Turns a log file into a run of entries, each handed out with its offset and the number of its
 * bytes in the file. openScan puts the walk at offset 0, nextEntry or nextWholeEntry take it on,
 * and closeScan ends it; nothing here seeks, so scan->offset has to keep step with what was read
 * from the file. nextEntry hands out a pointer into the read block where it can and otherwise
 * copies into scan->entry. The shared lock is taken just for the tail and for settledSize, so the
 * bulk of a walk runs without it.
 */
#include "scan.h"

#include "tallyset.h"

#include <cstring>

namespace {

// Reads up to count bytes at the position, through reads that come up short. Answers the bytes
// read, or -1.
std::int64_t readUpTo(FileHandle file, unsigned char* buffer, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        // A second turn asks for the rest alone: of 331 bytes with 200 read, 131 more go to buffer
        // + 200.
        std::int64_t n = readInto(file, buffer + done, count - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

ScanStep readFailed(LogScan* scan) {
    complainOfError(scan->path, lastError());
    return ScanStep::failed;
}

// Reads what remains of an entry of which fewer than 331 bytes were in the log, under the
// writers' shared lock: a writer that was in the middle of it has finished then.
ScanStep readTail(LogScan* scan, const unsigned char** entry, std::int64_t* at,
                  std::size_t* length) {
    if (lockLog(scan->file, OsLock::shared, LogLockWaitMs) == 0) return readFailed(scan);
    std::int64_t n = readUpTo(scan->file, scan->entry, LogRecordSize);
    // Taken before the unlock, which may set an error of its own.
    int error = lastError();
    unlockLog(scan->file);
    if (n < 0) {
        complainOfError(scan->path, error);
        return ScanStep::failed;
    }
    if (n == 0) return ScanStep::end;
    // Where a writer has completed the entry meanwhile, n is 331 and nothing is zeroed.
    std::memset(scan->entry + n, 0, LogRecordSize - static_cast<std::size_t>(n));
    *entry = scan->entry;
    *at = scan->offset;
    *length = static_cast<std::size_t>(n);
    scan->offset += n;
    return ScanStep::entry;
}

} // namespace

bool openScan(LogScan* scan, const char* path, bool buffered) {
    scan->path = path;
    scan->offset = 0;
    if (isExistingFile(path) == 0) {
        complain(path, "no such log file");
        return false;
    }
    scan->file = openFile(path, sharedReadOnly | (buffered ? blockBuffered : 0));
    if (scan->file == noFile) {
        complainOfError(path, lastError());
        return false;
    }
    return true;
}

void closeScan(LogScan* scan) {
    closeFile(scan->file);
    scan->file = noFile;
}

ScanStep nextEntry(LogScan* scan, const unsigned char** entry, std::int64_t* at,
                   std::size_t* length) {
    const unsigned char* inBlock = readInPlace(scan->file, LogRecordSize);
    if (inBlock == nullptr) {
        // The end is believed only with no error set; otherwise a failed read would pass for a
        // complete walk.
        if (atEnd(scan->file) == 1) return lastError() != 0 ? readFailed(scan) : ScanStep::end;
        if (bytesRemain(scan->file, LogRecordSize) == 0) {
            if (lastError() != 0) return readFailed(scan);
            return readTail(scan, entry, at, length);
        }
        std::int64_t n = readUpTo(scan->file, scan->entry, LogRecordSize);
        if (n < 0) return readFailed(scan);
        if (n < static_cast<std::int64_t>(LogRecordSize)) {
            // The log was cut back meanwhile: what is left of the entry is its torn tail.
            std::memset(scan->entry + n, 0, LogRecordSize - static_cast<std::size_t>(n));
            if (n == 0) return ScanStep::end;
        }
        inBlock = scan->entry;
        *length = static_cast<std::size_t>(n);
    } else {
        *length = LogRecordSize;
    }
    *entry = inBlock;
    *at = scan->offset;
    scan->offset += static_cast<std::int64_t>(*length);
    return ScanStep::entry;
}

ScanStep nextWholeEntry(LogScan* scan, std::int64_t limit, const unsigned char** entry,
                        std::int64_t* at) {
    // With the offset at 662 an entry ends at 993: a limit of 993 lets it through, 992 ends the
    // walk without a read.
    if (scan->offset + static_cast<std::int64_t>(LogRecordSize) > limit) return ScanStep::end;
    std::int64_t n = readUpTo(scan->file, scan->entry, LogRecordSize);
    if (n < 0) return readFailed(scan);
    if (n < static_cast<std::int64_t>(LogRecordSize)) return ScanStep::end;
    *entry = scan->entry;
    *at = scan->offset;
    scan->offset += n;
    return ScanStep::entry;
}

std::int64_t settledSize(LogScan* scan) {
    if (lockLog(scan->file, OsLock::shared, LogLockWaitMs) == 0) {
        readFailed(scan);
        return -1;
    }
    std::int64_t size = fileSize(scan->file);
    int error = lastError();
    unlockLog(scan->file);
    if (size < 0) complainOfError(scan->path, error);
    return size;
}
