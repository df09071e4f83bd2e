// tallyset show --follow: after the end of the log, waits for new entries and writes them as
// they become whole, and goes on with the new log after a rotation, as tail -F does.
#include "show.h"

#include "engine.h"
#include "loglock.h"
#include "platform.h"
#include "tallyset.h"

namespace {

// How long a follower waits when the file system reports no change: it looks again this often.
constexpr int PollIntervalMs = 1000;
// How long a rotated log is still read: a writer that opened it before the rotation and then
// waited for the writers' lock lands its entry there, at the latest after its wait for the lock.
constexpr int RotatedGraceMs = LogLockWaitMs + 2 * PollIntervalMs;
// How often a wait without reports of change looks for a stop signal.
constexpr int StopCheckMs = 100;

// Writes the whole entries that the log holds once no writer is in the middle of one.
int drain(ShowRun* run, LogScan* scan) {
    std::int64_t limit = settledSize(scan);
    if (limit < 0) return StatusUnreadable;
    if (limit < scan->offset) {
        // Cut back below what was written: the entries there are gone, so the walk begins anew.
        complain(scan->path, "log cut back; following it from its start");
        if (seekStart(scan->file) == 0) {
            complainOfError(scan->path, lastError());
            return StatusUnreadable;
        }
        scan->offset = 0;
    }
    const unsigned char* entry;
    std::int64_t at;
    ScanStep step = ScanStep::end;
    while (stopSignalSeen() == 0 &&
           (step = nextWholeEntry(scan, limit, &entry, &at)) == ScanStep::entry) {
        if (!beginsEntry(entry)) {
            // Damage is named and passed; damage that no entry ends yet is waited at.
            std::int64_t next = -1;
            DamageStep damage = passDamage(run, scan, entry, at, limit, true, &next);
            if (damage == DamageStep::failed) return StatusUnreadable;
            if (damage == DamageStep::open) {
                scan->offset = at;
                break;
            }
            if (damage == DamageStep::passed) {
                scan->offset = next;
                continue;
            }
        }
        if (showEntry(run, entry, at) != ShowVerdict::shown) return StatusOutput;
    }
    if (!flushOutput(&run->out)) return StatusOutput;
    return step == ScanStep::failed ? StatusUnreadable : StatusOk;
}

// true when the name now holds another file than the scan's, the log that replaced it after a
// rotation, which next then reads from its start. A name that holds nothing for the moment is
// waited for.
bool openIfMoved(LogScan* scan, LogScan* next) {
    if (isExistingFile(scan->path) == 0) return false;
    FileHandle named = openFile(scan->path, sharedReadOnly);
    if (named == noFile) return false;
    int same = sameFile(scan->file, named);
    if (same == 1 || lastError() != 0) {
        closeFile(named);
        return false;
    }
    *next = LogScan{};
    next->file = named;
    next->path = scan->path;
    next->offset = 0;
    return true;
}

// Waits for a change of the log, or a poll interval where no change is reported; a stop
// signal ends the wait.
void awaitChange(std::int64_t watch) {
    if (watch >= 0) {
        platform.waitForChange(watch, PollIntervalMs);
        return;
    }
    for (int waited = 0; waited < PollIntervalMs && stopSignalSeen() == 0; waited += StopCheckMs)
        platform.waitForChange(watch, StopCheckMs);
}

} // namespace

int followLog(ShowRun* run, LogScan* scan) {
    std::int64_t watch = platform.openWatch(run->path);
    LogScan rotated{};
    rotated.file = noFile;
    std::int64_t rotatedUntil = 0;
    int status = StatusOk;
    while (stopSignalSeen() == 0) {
        if (rotated.file != noFile) {
            status = drain(run, &rotated);
            if (status != StatusOk) break;
            if (platform.monotonicMs() >= rotatedUntil) closeScan(&rotated);
        }
        status = drain(run, scan);
        if (status != StatusOk || stopSignalSeen() != 0) break;
        LogScan next;
        if (openIfMoved(scan, &next)) {
            // The old log is finished first; the new one is read from its start.
            if (rotated.file != noFile) closeScan(&rotated);
            rotated = *scan;
            rotatedUntil = platform.monotonicMs() + RotatedGraceMs;
            *scan = next;
            continue;
        }
        awaitChange(watch);
    }
    if (rotated.file != noFile) closeScan(&rotated);
    platform.closeWatch(watch);
    return status;
}
