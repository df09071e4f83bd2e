/*
 * Runs the translators' record loop on a block of bytes in memory and checks rules that must hold
 * for any input. translateLogBytes swaps functions working on one shared MemoryFiles object into
 * the platform table; each line former then gets a checked pass, followed by comparisons of a
 * single-threaded with a chunked engine run. Both kinds of run reset the shared object before
 * opening "input" and "output" through the file layer, so two runs must not overlap. A broken rule
 * comes back as a text, which skips the remaining checks, and the table is restored at the end.
 */
#include "harness.h"

#include "engine.h"
#include "fileops.h"
#include "layouts.h"
#include "logrecord.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The memory calls tell the two files apart by these handles alone, so they must differ.
constexpr OsFile InputFile = 3;
constexpr OsFile OutputFile = 4;

// The state of one run. The input bytes are borrowed from the caller and must outlive the run; the
// output is owned here and grows with each append.
struct MemoryFiles {
    const std::uint8_t* input;
    std::size_t inputSize;
    std::string output;
    bool inputOpen;
    bool outputOpen;
    // Set by any attempt to write, even one that is refused, so the breach shows after the run
    // whatever the engine made of the error.
    bool wroteToInput;
    int locksHeld;
    // A plain int without a lock: the counted formers must not run on several threads at once.
    // compareEngines, which asks for more threads, is given the plain formers.
    int linesWritten;
};

// Global because the platform calls are plain functions with no parameter to carry a context.
MemoryFiles files;

// Knows just two names and answers failures as negative errno values, as the other memory calls
// do. The input counts as existing, hence the refusal of an exclusive create.
std::int64_t memoryOpenFile(const char* path, OsAccess access, bool createExclusive) {
    if (std::strcmp(path, "input") == 0) {
        if (createExclusive) return -EEXIST;
        if (access != OsAccess::readOnly) files.wroteToInput = true;
        files.inputOpen = true;
        return InputFile;
    }
    if (std::strcmp(path, "output") == 0) {
        files.outputOpen = true;
        return OutputFile;
    }
    return -ENOENT;
}

// A second close of the same file answers -EBADF instead of passing unnoticed.
std::int64_t memoryCloseFile(OsFile file) {
    if (file == InputFile && files.inputOpen) {
        files.inputOpen = false;
        return 0;
    }
    if (file == OutputFile && files.outputOpen) {
        files.outputOpen = false;
        return 0;
    }
    return -EBADF;
}

// Cuts a read at the end of the input: with 340 bytes, asking for 331 at offset 331 gives 9, and
// at offset 340 gives 0, the end of the file.
std::int64_t memoryReadAt(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    if (file != InputFile || !files.inputOpen || offset < 0) return -EBADF;
    std::size_t start = static_cast<std::size_t>(offset);
    if (start >= files.inputSize) return 0;
    std::size_t take = files.inputSize - start < count ? files.inputSize - start : count;
    std::memcpy(buffer, files.input + start, take);
    return static_cast<std::int64_t>(take);
}

std::int64_t memoryWriteAt(OsFile file, const void*, std::size_t, std::int64_t) {
    if (file == InputFile) files.wroteToInput = true;
    return -EBADF; // neither file is written at a position by a translator
}

std::int64_t memoryAppend(OsFile file, const void* data, std::size_t count) {
    if (file == InputFile) files.wroteToInput = true;
    if (file != OutputFile || !files.outputOpen) return -EBADF;
    files.output.append(static_cast<const char*>(data), count);
    return static_cast<std::int64_t>(count);
}

std::int64_t memoryFileSize(OsFile file) {
    if (file == InputFile) return static_cast<std::int64_t>(files.inputSize);
    if (file == OutputFile) return static_cast<std::int64_t>(files.output.size());
    return -EBADF;
}

std::int64_t memoryTruncateFile(OsFile file, std::int64_t size) {
    if (file == InputFile) files.wroteToInput = true;
    if (file != OutputFile || size < 0) return -EBADF;
    files.output.resize(static_cast<std::size_t>(size));
    return 0;
}

std::int64_t memorySyncFile(OsFile) {
    return 0;
}

// Grants every lock on the input at once, whatever its range or kind, and just counts it;
// translateWith expects the count back at 0.
std::int64_t memoryLockRange(OsFile file, OsLock, std::int64_t, std::int64_t) {
    if (file != InputFile) return -EBADF;
    ++files.locksHeld;
    return 0;
}

std::int64_t memoryUnlockRange(OsFile file, std::int64_t, std::int64_t) {
    if (file != InputFile) return -EBADF;
    --files.locksHeld;
    return 0;
}

// Same device but the handle as inode, 3 or 4, so input and output look like two different files.
std::int64_t memoryFileIdentity(OsFile file, OsFileIdentity* identity) {
    identity->device = 1;
    identity->inode = static_cast<std::uint64_t>(file);
    return 0;
}

// Claims that everything was written, so a caller sees a full write rather than an error.
std::int64_t noConsole(const char*, std::size_t count) {
    return static_cast<std::int64_t>(count);
}
std::int64_t noClock() {
    return 0;
}
void noSleep(int) {}

// Has the signature of a former, so it can be handed to the engine in its place and count the
// lines on the way.
std::size_t countedReportLine(const unsigned char* entry, const KeyStream* key, char* line) {
    ++files.linesWritten;
    return formReportLine(entry, key, line);
}

std::size_t countedDelimitedLine(const unsigned char* entry, const KeyStream* key, char* line) {
    ++files.linesWritten;
    return formDelimitedLine(entry, key, line);
}

// The entries that a reader hands on before it stops: every entry from the start whose version
// word, read as far as its bytes go, is 101. wholeLog tells whether the walk reached the end.
int entriesBeforeStop(const std::uint8_t* data, std::size_t size, bool* wholeLog) {
    int entries = 0;
    for (std::size_t at = 0; at < size; at += LogRecordSize) {
        unsigned low = data[at];
        // A last entry torn after one byte has its high byte taken as 0, so a lone 101 still
        // counts as an entry.
        unsigned high = at + 1 < size ? data[at + 1] : 0;
        // The low byte comes first: 101, 0 gives 101, while 101, 1 gives 357 and stops the walk.
        // That entry is not counted.
        if ((low | (high << 8)) != LogRecordVersion) {
            *wholeLog = false;
            return entries;
        }
        ++entries;
    }
    *wholeLog = true;
    return entries;
}

const char* translateWith(FormEntryLine formEntryLine, const std::uint8_t* data, std::size_t size) {
    // Clears output, flags and counters left by the run before; the checks below rely on starting
    // from zero.
    files = MemoryFiles{data, size, std::string(), false, false, false, 0, 0};
    FileHandle input = openFile("input", sharedReadOnly);
    FileHandle output = openFile("output", sharedWriteOnly | appendAtEnd);
    if (input == noFile || output == noFile) return "the in-memory files did not open";
    TranslateEnd end = translateRecords(input, output, formEntryLine);
    bool closed = closeFile(input) == 1 && closeFile(output) == 1;
    bool wholeLog = false;
    // Worked out from the raw bytes without the engine, so the engine's result is measured against
    // an independent count.
    int expected = entriesBeforeStop(data, size, &wholeLog);
    if (!closed) return "a close of a memory file failed";
    if (end == TranslateEnd::readFailed || end == TranslateEnd::writeFailed)
        return "a memory file reported a failure that it never answers";
    // Checks both directions: a complete end needs a log without a wrong version, and such a log
    // needs a complete end.
    if ((end == TranslateEnd::complete) != wholeLog)
        return "the run ended early, or read past an entry with a wrong version";
    if (files.linesWritten != expected) return "the number of lines is not the number of entries";
    if (files.wroteToInput) return "the input was opened for writing or written to";
    if (files.locksHeld != 0) return "a lock on the input was left held";
    if (files.inputOpen || files.outputOpen) return "a file was left open";
    std::size_t length = files.output.size();
    // The length test must precede compare, since length - 2 would wrap around for a single byte.
    if (length > 0 && (length < 2 || files.output.compare(length - 2, 2, "\r\n") != 0))
        return "the output does not end on a line end";
    if ((length == 0) != (expected == 0)) return "an entry gave no output";
    return nullptr;
}

// One run of the engine cut as sizes says, with the plain formers: the output, its end in *end.
std::string runEngine(FormEntryLine formEntryLine, const std::uint8_t* data, std::size_t size,
                      EngineSizes sizes, TranslateEnd* end) {
    files = MemoryFiles{data, size, std::string(), false, false, false, 0, 0};
    // engineSizes is global too. It is set before the engine starts and put back below, so a later
    // translateWith runs with the defaults.
    engineSizes = sizes;
    FileHandle input = openFile("input", sharedReadOnly);
    FileHandle output = openFile("output", sharedWriteOnly | appendAtEnd);
    *end = translateRecords(input, output, formEntryLine);
    closeFile(input);
    closeFile(output);
    engineSizes = DefaultEngineSizes;
    return files.output;
}

// The engine in small chunks on several threads against its single-threaded run: the same bytes
// and the same end, whatever the log holds.
const char* compareEngines(FormEntryLine formEntryLine, const std::uint8_t* data,
                           std::size_t size) {
    TranslateEnd singleEnd;
    TranslateEnd chunkedEnd;
    std::string single = runEngine(
        formEntryLine, data, size,
        {DefaultEngineSizes.chunkEntries, 1 << 30, 1, DefaultEngineSizes.readEntries}, &singleEnd);
    // The sizes come from the input itself, so a fuzzer varies them and a failing input repeats
    // them. Last byte 10 gives chunks of 1 + 10 % 7 = 4 entries, first byte 101 gives 2 + 101 % 3
    // = 4 threads, and middle byte 9 gives pieces of 1 + 9 % 4 = 2. A piece is thus at most a
    // chunk. An empty log has no bytes to index and takes constants.
    std::int64_t chunk = size == 0 ? 1 : 1 + data[size - 1] % 7;
    int threads = size == 0 ? 2 : 2 + data[0] % 3;
    std::int64_t piece = size == 0 ? 1 : 1 + data[size / 2] % chunk;
    std::string chunked =
        runEngine(formEntryLine, data, size, {chunk, 0, threads, piece}, &chunkedEnd);
    if (single != chunked) return "the chunked engine wrote other bytes than one thread";
    if (singleEnd != chunkedEnd) return "the chunked engine ended otherwise than one thread";
    return nullptr;
}

} // namespace

const char* translateLogBytes(const std::uint8_t* data, std::size_t size) {
    // A copy of the whole table, so entries not replaced below survive as well.
    PlatformCalls saved = platform;
    platform.consoleWrite = noConsole;
    platform.open = memoryOpenFile;
    platform.close = memoryCloseFile;
    platform.readAt = memoryReadAt;
    platform.writeAt = memoryWriteAt;
    platform.append = memoryAppend;
    platform.size = memoryFileSize;
    platform.truncate = memoryTruncateFile;
    platform.sync = memorySyncFile;
    platform.tryLock = memoryLockRange;
    platform.unlock = memoryUnlockRange;
    platform.identity = memoryFileIdentity;
    platform.monotonicMs = noClock;
    platform.sleepMs = noSleep;
    const char* broken = translateWith(countedReportLine, data, size);
    if (broken == nullptr) broken = translateWith(countedDelimitedLine, data, size);
    if (broken == nullptr) broken = compareEngines(formReportLine, data, size);
    if (broken == nullptr) broken = compareEngines(formDelimitedLine, data, size);
    // Reached whether or not a rule broke, because the checks hand back a text instead of leaving
    // early from here.
    platform = saved;
    return broken;
}
