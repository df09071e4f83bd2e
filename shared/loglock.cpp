#include "loglock.h"

#include "filetable.h"

int lockLog(FileHandle file, OsLock kind, int waitMs) {
    int result = tryLockRange(file, kind, LogLockOffset, LogLockLength);
    if (result != 0 || waitMs <= 0) return result == 1 ? 1 : 0;
    // Held by another: wait in the system, which hands the lock over the moment it is let go.
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return 0;
    std::int64_t waited =
        platform.waitForLock(slot->os, kind, LogLockOffset, LogLockLength, waitMs);
    if (waited == 0) return 1;
    if (waited < 0)
        setError(waited);
    else
        fileError = osError.timedOut;
    return 0;
}

int unlockLog(FileHandle file) {
    return unlockRange(file, LogLockOffset, LogLockLength);
}
