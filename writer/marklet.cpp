#include "marklet.h"

#include "cipher.h"
#include "fileops.h"
#include "frame.h"
#include "logcreate.h"
#include "loglock.h"
#include "logrecord.h"
#include "utf8.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int StatusUsage = -1;
constexpr int StatusOpen = -2;
constexpr int StatusWrite = -3;
constexpr int StatusKey = -4;

constexpr const char* OpenFailedMessage = "Could not open/create log file";
constexpr const char* WriteFailedMessage = "Could not write log entry";

// A torn tail pads to at most one entry less a byte; a new log takes two entries.
constexpr std::size_t MaxAppend = 3 * LogRecordSize - 1;
// How often an append that landed out of step is made again.
constexpr int AppendTries = 3;

// The entries of a run: their messages and the identity each was read with, before any file
// was opened or locked, so that no lookup keeps other writers waiting.
struct RunEntries {
    const char* messages[2];
    StationIdentity stations[2];
    int count;
};

void printUsageText() {
    printList("Usage: Marklet <logname> <message>\r\n\r\n",
              "\twhere <logname> is the log file to open/create\r\n",
              "\t      <message> is the text to add to the file\r\n", nullptr);
    printLine("\r\nexample: Marklet f:\\logs\\apps.log \"User started major application\"");
}

void printUsage() {
    beep(1);
    printUsageText();
}

// The system's error of the first step that failed (the open, the create, the write, the lock,
// a lookup of the station), for the line that says why on standard error.
int failureError = 0;

// How often, and how far apart, a run looks again at a name that held nothing.
constexpr int NameGoneTries = 5;
constexpr int NameGonePauseMs = 20;

void noteFailure(int error) {
    if (failureError == 0) failureError = error;
}

// The bytes after the log's last whole entry that do not begin as an entry begins, when the run
// refused to write after them: where they begin and how many there are.
std::int64_t foreignAt = -1;
std::int64_t foreignCount = 0;

// Says on standard error why the log at path was not written, "marklet: apps.log: Permission
// denied", as one line in one write; the DOS text on standard output follows as it always did.
// otherwise: the reason when no system call failed.
void sayWhy(const char* path, const char* otherwise) {
    char reason[256];
    if (failureError != 0)
        platform.errorText(failureError, reason, sizeof reason);
    else
        std::snprintf(reason, sizeof reason, "%s", otherwise);
    sayOnStandardError("marklet", path, reason);
}

// Says where the foreign bytes at the log's end are and what moves them aside.
void sayForeign(const char* path) {
    char reason[320];
    std::snprintf(reason, sizeof reason,
                  "the %lld bytes from byte %lld to the end are not the start of an entry "
                  "(foreign bytes); no entry is written after them: run 'tallyset check "
                  "--repair' on the log, which moves them aside",
                  static_cast<long long>(foreignCount), static_cast<long long>(foreignAt));
    sayOnStandardError("marklet", path, reason);
}

// Adds an entry with the station's identity read now; false when a lookup failed for a reason
// of the system's, as then the entry would say nothing true about who wrote it.
bool addEntry(RunEntries* run, const char* message) {
    run->messages[run->count] = message;
    run->stations[run->count] = readStationIdentity();
    noteFailure(run->stations[run->count].lookupError);
    return run->stations[run->count++].lookupError == 0;
}

// Encodes the run's entries after pad zero bytes, each with its own reading of the clock;
// answers the byte count.
std::size_t encodeEntries(const RunEntries* run, std::size_t pad, unsigned char* bytes) {
    std::memset(bytes, 0, pad);
    std::size_t count = pad;
    for (int i = 0; i < run->count; ++i) {
        OsLocalTime now;
        platform.localTime(&now);
        makeEntry(run->messages[i], &run->stations[i], &now, bytes + count);
        count += LogRecordSize;
    }
    return count;
}

// Cuts the want bytes this run appended, ending at end, back out of the log, but only while the
// log still ends where they end: bytes that another writer put after them are never cut away.
// Answers whether they are gone.
bool removeOwnBytes(FileHandle log, std::int64_t end, std::int64_t landed) {
    return landed > 0 && cutOwnBytes(systemFileOf(log), end, landed) == 1;
}

// How one append under the lock went.
enum class Append { done, failed, outOfStep, foreignTail };

// How a run's write of its entries ended. The helpers answer it and print nothing; markletMain
// alone turns it into a message and an exit status. foreignTail: the log ends in bytes that are
// no entry cut short, and nothing was written.
enum class Logged { done, notOpened, notWritten, foreignTail };

// Pads a torn tail that is an entry cut short with zero bytes to a whole entry, then appends the
// run's entries in one write at the end of the file as the system finds it then, so that a writer
// that takes no lock loses nothing. The append counts only where its bytes landed: in step after
// whole entries, all of them, and on stable storage; else they are removed while nothing follows
// them. outOfStep when they landed out of step and were removed, so that another try can be made. A
// torn tail of foreign bytes is never padded: the padded entry would have their version word, at
// which the translators stop, so every later entry would be lost to them; foreignTail then, and
// nothing is written. A tail after damage that put the log out of step already (which a repair
// leaves as it is) is padded as before, so that the entries after it land in step again; so is a
// tail that cannot be read, taken for the entry cut short that it almost always is.
Append appendOnce(FileHandle log, const RunEntries* run, bool createdHere, const char* path) {
    std::int64_t size = settledLogSize(systemFileOf(log));
    if (size < 0) {
        noteFailure(lastError());
        return Append::failed;
    }
    if (tornTailOf(systemFileOf(log), path, size) == TornTail::foreign) {
        foreignCount = size % static_cast<std::int64_t>(LogRecordSize);
        foreignAt = size - foreignCount;
        return Append::foreignTail;
    }
    unsigned char bytes[MaxAppend];
    std::size_t pad =
        (LogRecordSize - static_cast<std::size_t>(size % LogRecordSize)) % LogRecordSize;
    std::int64_t want = static_cast<std::int64_t>(encodeEntries(run, pad, bytes));
    std::int64_t landed = writeBytes(log, bytes, want);
    if (landed != want) noteFailure(lastError());
    std::int64_t end = landed > 0 ? appendEnd(systemFileOf(log), size + landed) : -1;
    bool inStep = landedInStep(size, static_cast<std::int64_t>(pad), want, landed, end);
    if (inStep && syncFile(log) == 1 && (!createdHere || syncNewFileName(path) == 1))
        return Append::done;
    noteFailure(lastError());
    bool removed = end >= 0 && removeOwnBytes(log, end, landed);
    return !inStep && landed == want && removed ? Append::outOfStep : Append::failed;
}

// Appends the run's entries to the open log under the writers' lock, the clock read under it so
// that entries stay in time order. An append that landed out of step beside a writer that takes
// no lock, and could be taken back whole, is tried again. Stop signals wait until this is done.
// done when the entries are safely in the log, else notWritten; the log is closed either way.
Logged appendUnderLock(FileHandle log, const RunEntries* run, bool createdHere, const char* path) {
    // The first reading of the clock loads the time zone; that is done before the lock is had.
    OsLocalTime warm;
    platform.localTime(&warm);
    if (lockNamedLog(&log, path, sharedWriteOnly | appendAtEnd, OsLock::exclusive, LogLockWaitMs) ==
        0) {
        int error = lastError();
        noteFailure(error);
        closeFile(log);
        // A log that is being deleted can no more be written than one that cannot be opened.
        return error == osError.beingDeleted ? Logged::notOpened : Logged::notWritten;
    }
    platform.holdStopSignals();
    Append result = Append::outOfStep;
    for (int tries = 0; tries < AppendTries && result == Append::outOfStep; ++tries)
        result = appendOnce(log, run, createdHere, path);
    // Closing drops the lock as well, so a failed unlock loses nothing that is written.
    unlockLog(log);
    bool closed = closeFile(log) == 1;
    if (!closed) noteFailure(lastError());
    platform.releaseStopSignals();
    if (result == Append::foreignTail) return Logged::foreignTail;
    return result == Append::done && closed ? Logged::done : Logged::notWritten;
}

// Opens an existing log for appending; noFile when it cannot be opened.
FileHandle openForAppend(const char* path) {
    return openFile(path, sharedWriteOnly | appendAtEnd);
}

// The run's message entry, appended to the log that is there: done, notWritten after a failed
// write, or notOpened when the log cannot be opened.
Logged appendToExisting(const char* path, const RunEntries* run) {
    FileHandle log = openForAppend(path);
    if (log == noFile) {
        noteFailure(lastError());
        return Logged::notOpened;
    }
    return appendUnderLock(log, run, false, path);
}

// A new log: the header entry and the message entry put in place whole, so that no other run
// ever sees it without its header entry. When another run made the log first, the message entry
// goes after what is there. Where the file system cannot link, the log is created empty and
// written under the lock, which leaves a moment in which another run may write first. Answers
// as appendToExisting does.
Logged createLog(const char* path, const RunEntries* newLog, const RunEntries* messageOnly) {
    unsigned char bytes[MaxAppend];
    std::int64_t count = static_cast<std::int64_t>(encodeEntries(newLog, 0, bytes));
    int error = 0;
    platform.holdStopSignals();
    WholeCreate result = createWholeFile(path, bytes, count, &error);
    platform.releaseStopSignals();
    switch (result) {
    case WholeCreate::created:
        return Logged::done;
    case WholeCreate::notCreated:
    case WholeCreate::notPlaced:
        noteFailure(error);
        return Logged::notOpened;
    case WholeCreate::notWritten:
    case WholeCreate::notDurable:
        noteFailure(error);
        return Logged::notWritten;
    case WholeCreate::nameTaken:
        break;
    case WholeCreate::cannotLink: {
        FileHandle log = createNew(path, 0, sharedWriteOnly | appendAtEnd);
        if (log != noFile) return appendUnderLock(log, newLog, true, path);
        if (!platform.isExistsError(lastError())) {
            noteFailure(lastError());
            return Logged::notOpened;
        }
        break;
    }
    }
    // The name is taken: by a log another run has just made, or by something the exists test
    // does not see (a folder, a hidden or system file), which is left alone.
    if (isExistingFile(path) == 0) {
        noteFailure(lastError());
        return Logged::notOpened;
    }
    return appendToExisting(path, messageOnly);
}

// The run's work once its parameters and key are in hand: the station's identity read, then the
// message appended to the log at path, or a new log made with its header entry first.
Logged logMessage(const char* path, const char* message) {
    RunEntries messageOnly = {};
    if (!addEntry(&messageOnly, message)) return Logged::notWritten;
    if (isExistingFile(path) == 1) return appendToExisting(path, &messageOnly);
    RunEntries newLog = {};
    if (!addEntry(&newLog, HeaderMessage)) return Logged::notWritten;
    newLog.messages[1] = message;
    newLog.stations[1] = messageOnly.stations[0];
    newLog.count = 2;
    return createLog(path, &newLog, &messageOnly);
}

} // namespace

int markletMain(int argc, char** argv) {
    startPlatform();
    startFrame(argc, argv);
    refuseOutputIntoParam("marklet", 1, StatusOpen);
    printList("\r\nMarklet  Version 1.01\r\n",
              "Activity log writer: notes one event in a shared log\r\n\r\n", nullptr);
    // --help and --version as the only parameter answer after the banner and create nothing;
    // a log of either name is still reached as ./--help.
    if (FrontDoor door = frontDoorOption(); door != FrontDoor::none) {
        if (door == FrontDoor::help) {
            printUsageText();
            printLine("");
            printLine("Exit status: 0 logged, 255 wrong number of parameters, 254 the log cannot");
            printLine("be opened or created, 253 the entry cannot be written (also after foreign");
            printLine(
                "bytes at the log's end), 252 the key setting is refused. Why the log failed");
            printLine("is said on standard error.");
        }
        return 0;
    }
    if (paramCount() < 2) {
        printUsage();
        fatalExit(StatusUsage, "Incorrect Number of Parameters");
    }
    char* path = paramWhole(1);
    // The reason names the path as the user typed it; the file is opened by its capitals.
    std::size_t pathLength = std::strlen(path);
    char* typed = static_cast<char*>(platform.allocate(pathLength + 1));
    if (typed != nullptr) std::memcpy(typed, path, pathLength + 1);
    const char* named = typed != nullptr ? typed : path;
    char message[ParamTextSize];
    pathForPlatform(path);
    paramText(2, message);
    if (loadCipherKey() == 0) {
        sayKeyRefused("marklet");
        fatalExit(StatusKey, InvalidKeyMessage);
    }

    // Where the system has no one-step rename, a rotation replaces the log in steps, and for a
    // moment its name holds nothing: a run that found the name empty before it wrote a byte
    // tries again a few times before it calls the log missing.
    Logged logged = logMessage(path, message);
    for (int tries = 1; tries < NameGoneTries && logged != Logged::done && failureError != 0 &&
                        platform.isNotFoundError(failureError);
         ++tries) {
        platform.sleepMs(NameGonePauseMs);
        failureError = 0;
        logged = logMessage(path, message);
    }
    if (logged == Logged::notOpened) {
        sayWhy(named, "not a file that a log can be written to");
        fatalExit(StatusOpen, OpenFailedMessage);
    }
    if (logged == Logged::foreignTail) {
        sayForeign(path);
        fatalExit(StatusWrite, WriteFailedMessage);
    }
    if (logged == Logged::notWritten) {
        sayWhy(named, "the entry could not be placed whole after the entries there");
        fatalExit(StatusWrite, WriteFailedMessage);
    }
    platform.release(typed);
    printLine("Message logged.");
    printLine("");
    return 0;
}
