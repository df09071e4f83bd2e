#include "marklet.h"

#include "cipher.h"
#include "frame.h"
#include "loglock.h"
#include "logrecord.h"
#include "platform.h"
#include "station.h"

#include <cstring>

namespace {

constexpr int StatusUsage = -1;
constexpr int StatusOpen = -2;
constexpr int StatusWrite = -3;
constexpr int StatusKey = -4;

// How long a log found empty is given for the run that created it to write its header entry:
// that run takes the writers' lock a moment after its create, unless it is held up.
constexpr int EmptyLogWaitMs = 500;

// A torn tail pads to at most one entry less a byte; a new log takes two entries.
constexpr std::size_t MaxAppend = 3 * LogRecordSize - 1;

void printUsage() {
    beep(1);
    printList("Usage: Marklet <logname> <message>\r\n\r\n",
              "\twhere <logname> is the log file to open/create\r\n",
              "\t      <message> is the text to add to the file\r\n", nullptr);
    printLine("\r\nexample: Marklet f:\\logs\\apps.log \"User started major application\"");
}

// Waits for the writers' lock until deadline. A log found empty may be one that another run
// has just created and not yet written its header entry to, so it is not written to before
// emptyUntil: the whole wait when this run saw the create fail, a short while when it found the
// log there. A log that stays empty gets this run's entries all the same.
bool lockForAppend(FileHandle log, std::int64_t deadline, std::int64_t emptyUntil,
                   std::int64_t* size) {
    for (;;) {
        std::int64_t left = deadline - platform.monotonicMs();
        if (lockLog(log, OsLock::exclusive, left < 0 ? 0 : static_cast<int>(left)) == 0)
            return false;
        *size = fileSize(log);
        if (*size < 0) {
            unlockLog(log);
            return false;
        }
        if (*size > 0 || platform.monotonicMs() >= emptyUntil) return true;
        unlockLog(log);
        platform.sleepMs(10);
    }
}

bool writeUnderLock(FileHandle log, const char* path, OpenedAs how, const char* message,
                    std::int64_t size) {
    unsigned char bytes[MaxAppend];
    std::size_t pad =
        (LogRecordSize - static_cast<std::size_t>(size % LogRecordSize)) % LogRecordSize;
    std::memset(bytes, 0, pad);
    std::size_t count = pad;
    if (how == OpenedAs::created) {
        makeEntry(HeaderMessage, bytes + count);
        count += LogRecordSize;
    }
    makeEntry(message, bytes + count);
    count += LogRecordSize;

    std::int64_t want = static_cast<std::int64_t>(count);
    bool ok = writeBytesAt(log, size, bytes, want) == want && syncFile(log) == 1 &&
              (how != OpenedAs::created || syncNewFileName(path) == 1) &&
              fileSize(log) == size + want;
    if (!ok) truncateFile(log, size);
    return ok;
}

} // namespace

void makeEntry(const char* message, unsigned char* entry) {
    OsLocalTime now;
    platform.localTime(&now);
    StationIdentity station = readStationIdentity();
    LogRecord record;
    record.version = LogRecordVersion;
    record.year = static_cast<std::uint16_t>(now.year);
    record.month = static_cast<std::uint16_t>(now.month);
    record.day = static_cast<std::uint16_t>(now.day);
    record.hour = static_cast<std::uint16_t>(now.hour);
    record.minute = static_cast<std::uint16_t>(now.minute);
    record.second = static_cast<std::uint16_t>(now.second);
    std::memcpy(record.nodeAddress, station.nodeAddressText, sizeof station.nodeAddressText);
    std::memcpy(record.loginName, station.loginName, sizeof station.loginName);
    std::size_t length = strnlen(message, MessageLength);
    std::memcpy(record.message, message, length);
    record.message[length] = '\0';
    encodeLogRecord(&record, cipherKey(), entry);
}

int appendEntries(FileHandle log, const char* path, OpenedAs how, const char* message) {
    std::int64_t now = platform.monotonicMs();
    std::int64_t deadline = now + LogLockWaitMs;
    std::int64_t emptyUntil = now;
    if (how == OpenedAs::createdByAnother) emptyUntil = deadline;
    if (how == OpenedAs::existing) emptyUntil = now + EmptyLogWaitMs;
    std::int64_t size = 0;
    if (!lockForAppend(log, deadline, emptyUntil, &size)) {
        closeFile(log);
        return 0;
    }
    bool written = writeUnderLock(log, path, how, message, size);
    // Closing drops the lock as well, so a failed unlock loses nothing that is written.
    unlockLog(log);
    bool closed = closeFile(log) == 1;
    return written && closed ? 1 : 0;
}

int markletMain(int argc, char** argv) {
    startPlatform();
    startFrame(argc, argv);
    printList("\r\nMarklet  Version 1.01\r\n",
              "Activity log writer: notes one event in a shared log\r\n\r\n", nullptr);
    if (paramCount() < 2) {
        printUsage();
        fatalExit(StatusUsage, "Incorrect Number of Parameters");
    }
    char* path = paramWhole(1);
    char message[ParamTextSize];
    pathForPlatform(path);
    paramText(2, message);
    if (loadCipherKey() == 0) fatalExit(StatusKey, InvalidKeyMessage);

    OpenedAs how;
    FileHandle log = openOrCreate(path, sharedWriteOnly, sharedWriteOnly, &how);
    if (lastError() != 0) fatalExit(StatusOpen, "Could not open/create log file");
    if (appendEntries(log, path, how, message) == 0)
        fatalExit(StatusWrite, "Could not write log entry");
    printLine("Message logged.");
    printLine("");
    return 0;
}
