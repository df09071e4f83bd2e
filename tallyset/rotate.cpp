// tallyset rotate: under the writers' exclusive lock, the log gets the archive's name and a new
// log with its header entry takes the log's name in one step, so that the name never stands
// empty and every entry lands in exactly one of the two files.
#include "tallyset.h"

#include "logcreate.h"
#include "loglock.h"
#include "marklet.h"
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

void printUsage() {
    printResult("Usage:\n"
                " tallyset rotate [options] <log> <archive>\n"
                "\n"
                "Give the log the name <archive> and put a new log with its header entry in its\n"
                "place, under the writers' lock. Writers that opened the log before land their\n"
                "entries in the archive; no entry is lost or written twice. <archive> must not\n"
                "exist and must be on the log's file system.\n"
                "\n"
                "Options:\n"
                " -h, --help     display this help\n"
                " -V, --version  display version\n"
                "\n"
                "Exit status: 0 rotated, 1 the archive exists, 2 command-line error, 3 the log\n"
                "cannot be rotated, 5 the key setting is refused.\n");
}

// Makes the new log under the next free hidden name beside the log at path, with the
// permissions, owner and group of the old log: its header entry, on stable storage. 0 with *name
// its hidden name (allocated), or the error. The hidden file is held while it is open; once it
// is closed it waits for its place under the writers' lock of the old log, which check --repair
// takes before it calls any hidden file beside the log dead.
int makeNewLog(const char* path, FileHandle old, char** name) {
    HiddenFile log;
    int error = 0;
    if (createHiddenBeside(path, &log, &error) != HiddenCreate::made)
        return error != 0 ? error : osError.io;
    std::int64_t kept = platform.copyOwnership(systemFileOf(old), log.file);
    if (kept != 0) {
        releaseHidden(&log, true);
        return static_cast<int>(-kept);
    }
    unsigned char header[LogRecordSize];
    OsLocalTime now;
    platform.localTime(&now);
    StationIdentity station = readStationIdentity();
    makeEntry(HeaderMessage, &station, &now, header);
    constexpr std::int64_t size = static_cast<std::int64_t>(LogRecordSize);
    std::int64_t result = platform.writeAt(log.file, header, LogRecordSize, 0);
    if (result >= 0 && result != size) result = -osError.noSpace;
    if (result >= 0) result = platform.syncFile(log.file);
    if (result < 0) {
        releaseHidden(&log, true);
        return static_cast<int>(-result);
    }
    *name = log.name;
    log.name = nullptr;
    result = releaseHidden(&log, false);
    if (result < 0) {
        platform.removeFile(*name);
        std::free(*name);
        *name = nullptr;
        return static_cast<int>(-result);
    }
    return 0;
}

// true when path still names the file that log has open: a rotation that ran meanwhile gave the
// name to another.
bool stillNamed(FileHandle log, const char* path) {
    FileHandle named = openFile(path, sharedReadOnly);
    if (named == noFile) return false;
    bool same = sameFile(log, named) == 1;
    closeFile(named);
    return same;
}

// Opens the log and takes the writers' lock on the file that its name holds.
FileHandle lockCurrentLog(const char* path) {
    std::int64_t deadline = platform.monotonicMs() + LogLockWaitMs;
    for (;;) {
        FileHandle log = openFile(path, sharedReadWrite);
        if (log == noFile) {
            complainOfError(path, lastError());
            return noFile;
        }
        std::int64_t left = deadline - platform.monotonicMs();
        if (lockLog(log, OsLock::exclusive, left < 0 ? 0 : static_cast<int>(left)) == 0) {
            complainOfError(path, lastError());
            closeFile(log);
            return noFile;
        }
        if (stillNamed(log, path)) return log;
        unlockLog(log);
        closeFile(log);
    }
}

int rotateLocked(FileHandle log, const char* path, const char* archive) {
    char* fresh = nullptr;
    int status = StatusOk;
    int error = makeNewLog(path, log, &fresh);
    if (error != 0) {
        complainOfError(path, error);
        status = StatusUnreadable;
    } else if (std::int64_t linked = platform.linkFile(path, archive); linked != 0) {
        bool taken = platform.isExistsError(static_cast<int>(-linked));
        if (taken)
            complain(archive, "archive exists; nothing rotated");
        else
            complainOfError(archive, static_cast<int>(-linked));
        platform.removeFile(fresh);
        status = taken ? StatusProblem : StatusUnreadable;
    } else if (std::int64_t replaced = platform.replaceFile(fresh, path); replaced != 0) {
        complainOfError(path, static_cast<int>(-replaced));
        platform.removeFile(archive);
        platform.removeFile(fresh);
        status = StatusUnreadable;
    } else if (syncNewFileName(path) == 0) {
        // Both names are in place; only their durability is in doubt.
        complainOfError(path, lastError());
        status = StatusUnreadable;
    }
    std::free(fresh);
    return status;
}

} // namespace

int rotateCommand(int argc, char** argv) {
    static const struct option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int option;
    // Options are parsed before any thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    while ((option = getopt_long(argc, argv, "+hV", options, nullptr)) != -1) {
        switch (option) {
        case 'h':
            printUsage();
            return StatusOk;
        case 'V':
            printResult(VersionLine);
            return StatusOk;
        default:
            return refuseCommandLine("rotate", nullptr);
        }
    }
    if (argc - optind != 2) {
        return refuseCommandLine("rotate", "rotate: a log and an archive are needed");
    }
    const char* path = argv[optind];
    const char* archive = argv[optind + 1];
    if (!loadKeyOrComplain()) return StatusKey;
    if (isExistingFile(path) == 0) {
        complain(path, "no such log file");
        return StatusUnreadable;
    }
    FileHandle log = lockCurrentLog(path);
    if (log == noFile) return StatusUnreadable;
    int status = rotateLocked(log, path, archive);
    // Writers waiting for the lock on the old log get it now and append to the archive.
    unlockLog(log);
    closeFile(log);
    return status;
}
