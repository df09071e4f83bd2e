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

int lockNamedLog(FileHandle* log, const char* path, OpenMode mode, OsLock kind, int waitMs) {
    std::int64_t deadline = platform.monotonicMs() + waitMs;
    for (;;) {
        std::int64_t left = deadline - platform.monotonicMs();
        if (lockLog(*log, kind, left < 0 ? 0 : static_cast<int>(left)) == 0) return 0;
        OsFileIdentity held, named;
        OpenFileSlot* slot = slotOf(*log);
        std::int64_t told =
            slot == nullptr ? -osError.badHandle : platform.identity(slot->os, &held);
        if (told == 0) told = platform.pathIdentity(path, &named);
        bool same = told == 0 && held.device == named.device && held.inode == named.inode;
        if (same) {
            // A log deleted while another held it open goes with the last handle, and what is
            // written to it with it. One that a rotation replaced a moment ago is going as well,
            // but then the name holds the log already, and that one is taken below.
            std::int64_t going = slot == nullptr ? 0 : platform.isBeingDeleted(slot->os);
            if (going == 0) return 1;
            if (going < 0) {
                unlockLog(*log);
                setError(going);
                return 0;
            }
            same = platform.pathIdentity(path, &named) == 0 && held.device == named.device &&
                   held.inode == named.inode;
            if (same) {
                unlockLog(*log);
                fileError = osError.beingDeleted;
                return 0;
            }
        }
        if (told != 0) {
            unlockLog(*log);
            setError(told);
            return 0;
        }
        // The name went to another file while this run waited: that one is the log now. A name
        // that keeps moving ends the wait at the deadline like a lock that is never let go.
        FileHandle current = openFile(path, mode);
        int error = lastError();
        unlockLog(*log);
        if (current == noFile) {
            fileError = error;
            return 0;
        }
        closeFile(*log);
        *log = current;
        if (platform.monotonicMs() >= deadline) {
            fileError = osError.timedOut;
            return 0;
        }
    }
}
