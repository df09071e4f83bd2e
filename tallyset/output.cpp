#include "output.h"

#include "platform.h"
#include "tallyset.h"

#include <cstdlib>

namespace {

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
    out->readerGone = false;
    out->block = static_cast<char*>(std::malloc(size));
    if (out->block == nullptr) {
        complain(ProgramName, "out of memory");
        return false;
    }
    return true;
}

bool flushOutput(Output* out) {
    if (out->failed) return false;
    if (out->used == 0) return true;
    std::int64_t written = platform.consoleWrite(out->block, out->used);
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
    std::int64_t written = platform.consoleWrite(bytes, length);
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
    std::free(out->block);
    out->block = nullptr;
}
