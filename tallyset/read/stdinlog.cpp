#include "stdinlog.h"

#include "frame.h"
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The scratch file's name while it is still in its folder.
char spoolPath[4096];
bool spoolNamed = false;

const char* scratchFolder() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = platform.setting(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

// Creates the scratch file under a name of its own; noFile (complained of) when none can be had.
FileHandle createScratch() {
    const char* folder = scratchFolder();
    for (int copy = 0; copy < 100; ++copy) {
        int length = std::snprintf(spoolPath, sizeof spoolPath, "%s/tallyset-stdin-%lld-%d", folder,
                                   static_cast<long long>(platform.processId()), copy);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof spoolPath) {
            complain(folder, "folder name too long for a scratch file");
            return noFile;
        }
        FileHandle file = createNew(spoolPath, 0);
        if (file != noFile) {
            spoolNamed = true;
            return file;
        }
        if (!platform.isExistsError(lastError())) {
            complainOfError(spoolPath, lastError());
            return noFile;
        }
    }
    complain(folder, "no free name for a scratch file");
    return noFile;
}

// Copies standard input into file; false when a read or a write failed (complained of).
bool copyStandardInput(FileHandle file) {
    std::int64_t input = platform.standardInput();
    if (input < 0) {
        complain(StandardInputName, "not open");
        return false;
    }
    constexpr std::size_t ChunkSize = std::size_t{1} << 20;
    auto* chunk = static_cast<char*>(platform.allocate(ChunkSize));
    if (chunk == nullptr) {
        complain(StandardInputName, "out of memory");
        return false;
    }
    bool copied = true;
    for (;;) {
        std::int64_t n = platform.readStream(input, chunk, ChunkSize);
        if (n == 0) break;
        if (n < 0) {
            complainOfError(StandardInputName, static_cast<int>(-n));
            copied = false;
            break;
        }
        if (writeBytes(file, chunk, n) != n) {
            complainOfError(spoolPath, lastError() != 0 ? lastError() : osError.noSpace);
            copied = false;
            break;
        }
    }
    platform.release(chunk);
    return copied;
}

} // namespace

bool isStandardInputPath(const char* path) {
    return std::strcmp(path, "-") == 0;
}

bool openStandardInputScan(LogScan* scan, std::size_t blockEntries) {
    FileHandle file = createScratch();
    if (file == noFile) return false;
    bool copied = copyStandardInput(file);
    if (closeFile(file) == 0 && copied) {
        complainOfError(spoolPath, lastError());
        copied = false;
    }
    bool opened = copied && openScan(scan, spoolPath, blockEntries);
    // Once open, the copy needs no name: where the system lets an open file's name go, nothing
    // is left behind however the run ends.
    if (platform.remove(spoolPath) == 0) spoolNamed = false;
    if (opened) scan->path = StandardInputName;
    return opened;
}

void dropStandardInputCopy() {
    if (spoolNamed && platform.remove(spoolPath) == 0) spoolNamed = false;
}

bool openNamedLog(LogScan* scan, const char* path, std::size_t blockEntries) {
    if (isStandardInputPath(path) ? openStandardInputScan(scan, blockEntries)
                                  : openScan(scan, path, blockEntries))
        return true;
    dropStandardInputCopy();
    return false;
}
