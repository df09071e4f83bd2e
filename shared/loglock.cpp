#include "loglock.h"

#include "filetable.h"

#include <cerrno>

int lockLog(FileHandle file, OsLock kind, int waitMs) {
    std::int64_t deadline = platform.monotonicMs() + waitMs;
    for (;;) {
        int result = tryLockRange(file, kind, LogLockOffset, LogLockLength);
        if (result == 1) return 1;
        if (result < 0) return 0;
        if (platform.monotonicMs() >= deadline) {
            fileError = ETIMEDOUT;
            return 0;
        }
        platform.sleepMs(10);
    }
}

int unlockLog(FileHandle file) {
    return unlockRange(file, LogLockOffset, LogLockLength);
}
