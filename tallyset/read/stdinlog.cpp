#include "stdinlog.h"

#include "pathname.h"
#include "platform.h"
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The scratch file's name while it is still in its folder.
char spoolPath[4096];
bool spoolNamed = false;

// A refusal of path: the system's error, or words of its own.
bool refuse(InputRefusal* refused, const char* path, int error, const char* words = nullptr) {
    *refused = InputRefusal{path, error, words};
    return false;
}

// Creates the scratch file under a name of its own; noFile (with *refused) when none can be had.
FileHandle createSpool(InputRefusal* refused) {
    FileHandle file = noFile;
    int error = 0;
    switch (createScratch("stdin", spoolPath, sizeof spoolPath, &file, &error)) {
    case ScratchMade::made:
        spoolNamed = true;
        return file;
    case ScratchMade::nameTooLong:
        refuse(refused, scratchFolder(), 0, "folder name too long for a scratch file");
        return noFile;
    case ScratchMade::failed:
        refuse(refused, spoolPath, error);
        return noFile;
    case ScratchMade::noFreeName:
        break;
    }
    refuse(refused, scratchFolder(), 0, "no free name for a scratch file");
    return noFile;
}

// Copies standard input into file; false (with *refused) when a read or a write failed.
bool copyStandardInput(FileHandle file, InputRefusal* refused) {
    std::int64_t input = platform.standardInput();
    if (input < 0) return refuse(refused, StandardInputName, 0, "not open");
    constexpr std::size_t ChunkSize = std::size_t{1} << 20;
    auto* chunk = static_cast<char*>(platform.allocate(ChunkSize));
    if (chunk == nullptr) return refuse(refused, StandardInputName, 0, "out of memory");
    bool copied = true;
    for (;;) {
        std::int64_t n = platform.readStream(input, chunk, ChunkSize);
        if (n == 0) break;
        if (n < 0) {
            copied = refuse(refused, StandardInputName, static_cast<int>(-n));
            break;
        }
        if (writeBytes(file, chunk, n) != n) {
            copied = refuse(refused, spoolPath, lastError() != 0 ? lastError() : osError.noSpace);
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

bool openStandardInputScan(LogScan* scan, InputRefusal* refused) {
    *refused = InputRefusal{};
    FileHandle file = createSpool(refused);
    if (file == noFile) return false;
    bool copied = copyStandardInput(file, refused);
    if (closeFile(file) == 0 && copied) copied = refuse(refused, spoolPath, lastError());
    OpenRefusal open{};
    bool opened = copied && openScan(scan, spoolPath, &open);
    if (copied && !opened) {
        // The copy of this run's own making, replaced meanwhile or not to be read.
        if (open.kind == OsPathKind::regular || open.error != 0)
            refuse(refused, spoolPath, open.error);
        else
            refuse(refused, spoolPath, 0, notLogText(open.kind));
    }
    // Once open, the copy needs no name: where the system lets an open file's name go, nothing
    // is left behind however the run ends.
    if (platform.remove(spoolPath) == 0) spoolNamed = false;
    if (opened) scan->path = StandardInputName;
    return opened;
}

void dropStandardInputCopy() {
    if (spoolNamed && platform.remove(spoolPath) == 0) spoolNamed = false;
}
