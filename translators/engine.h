// The translators' engine: the entries of a log cut into chunks, each chunk read, formed into
// lines and written by one of a few threads of the ordered runner, in the log's order.
//
// Errors at this boundary: a translation answers a TranslateEnd that tells how it ended, and
// prints nothing; translateLog (core.h), the program's run, alone turns it into a message and an
// exit status. The file layer's error state tells a failed read or write's cause.
#pragma once

#include "fileops.h"
#include "lines.h"
#include "stopsignal.h" // noteStopSignal, which stops a translation

#include <cstdint>

enum class TranslateEnd { complete, wrongVersion, readFailed, writeFailed, interrupted };

// How the engine cuts its work. Settable at run time so that tests and the fuzzer reach the
// paths of many chunks and threads with small logs.
struct EngineSizes {
    std::int64_t chunkEntries; // entries read and formed as one piece of work
    std::int64_t parallelFrom; // the fewest entries that are worth more than one thread
    int maxThreads;            // never more than the machine's processors either
    std::int64_t readEntries;  // entries of a chunk read at a time: few enough to stay in cache
};
constexpr EngineSizes DefaultEngineSizes = {4096, 100000, 6, 128};
extern EngineSizes engineSizes;

// Turns every entry from the input's position to its end into one line of the output, entries
// appended meanwhile included, and stops at the first entry whose version word is not 101. An
// entry of which fewer than 331 bytes remain is read under the writers' lock, so never while a
// writer is in the middle of it; when it is still incomplete then, it is formed zero-filled and
// ends the run. The output gets whole lines only: a write that fails or comes up short is cut
// back to the end of its last whole line. A stop signal noted with noteStopSignal stops the run
// before the next slice of entries is read (EngineSizes::readEntries); the lines formed before
// it and the write in flight finish first. stoppedAt, unless null,
// gets the offset of the entry of another version at which a wrongVersion run stopped.
TranslateEnd translateEntries(FileHandle input, FileHandle output, FormEntryLine form,
                              const KeyStream* key, std::int64_t* stoppedAt = nullptr);
