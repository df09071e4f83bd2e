#include "output.h"

#include "frame.h"
#include "logcreate.h"
#include "platform.h"

namespace {

// Writes length bytes of whole lines to a regular file at standard output. When a write fails
// or makes no way, the bytes of a line that landed in part are cut back off (only while the
// file still ends where they end), so that the file ends on a whole line. Answers the bytes
// written, or the negated error.
std::int64_t writeLinesToFile(OsFile file, const char* bytes, std::size_t length) {
    std::size_t landed = 0;
    while (landed < length) {
        std::int64_t n = platform.append(file, bytes + landed, length - landed);
        if (n > 0) {
            landed += static_cast<std::size_t>(n);
            continue;
        }
        std::size_t whole = landed;
        while (whole > 0 && bytes[whole - 1] != '\n')
            --whole;
        if (landed > whole) {
            std::int64_t end = platform.position(file);
            if (end >= 0) cutOwnBytes(file, end, static_cast<std::int64_t>(landed - whole));
        }
        return n < 0 ? n : -osError.io;
    }
    return static_cast<std::int64_t>(landed);
}

// Writes length bytes of whole lines to standard output; answers the bytes written, or the
// negated error.
std::int64_t writeLines(const Output* out, const char* bytes, std::size_t length) {
    if (out->file >= 0) return writeLinesToFile(out->file, bytes, length);
    return platform.consoleWrite(bytes, length);
}

// A reader that has gone is not complained of: there is no one left to read the output, and a
// pipeline's end (head, a pager that was quit) is no fault.
void noteWriteFailure(Output* out, int error) {
    out->failed = true;
    out->readerGone = platform.isReaderGoneError(error);
    if (!out->readerGone) complainOfError(StandardOutputName, error);
}

} // namespace

bool startOutput(Output* out, std::size_t size) {
    out->used = 0;
    out->size = size;
    out->failed = false;
    out->file = platform.standardOutputFile();
    out->readerGone = false;
    out->block = static_cast<char*>(platform.allocate(size));
    if (out->block == nullptr) {
        complain(programName(), "out of memory");
        return false;
    }
    return true;
}

bool flushOutput(Output* out) {
    if (out->failed) return false;
    if (out->used == 0) return true;
    std::int64_t written = writeLines(out, out->block, out->used);
    out->used = 0;
    if (written < 0) {
        noteWriteFailure(out, static_cast<int>(-written));
        return false;
    }
    return true;
}

bool writeOutput(Output* out, const char* bytes, std::size_t length) {
    if (!flushOutput(out)) return false;
    if (length == 0) return true;
    std::int64_t written = writeLines(out, bytes, length);
    if (written < 0) {
        noteWriteFailure(out, static_cast<int>(-written));
        return false;
    }
    return true;
}

char* outputRoom(Output* out, std::size_t room) {
    if (out->used + room > out->size && !flushOutput(out)) return nullptr;
    return out->failed ? nullptr : out->block + out->used;
}

void endOutput(Output* out) {
    platform.release(out->block);
    out->block = nullptr;
}
