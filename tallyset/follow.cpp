// tallyset show --follow: after the end of the log, waits for new entries and writes them as
// they become whole, and goes on with the new log after a rotation, as tail -F does.
#include "show.h"

#include "engine.h"
#include "loglock.h"
#include "platform.h"
#include "tallyset.h"

#include <cstring>

namespace {

// How long a follower waits when the file system reports no change: it looks again this often.
constexpr int PollIntervalMs = 1000;
// How long a rotated log is still read: a writer that opened it before the rotation and then
// waited for the writers' lock lands its entry there, at the latest after its wait for the lock.
constexpr int RotatedGraceMs = LogLockWaitMs + 2 * PollIntervalMs;
// How often a wait without reports of change looks for a stop signal.
constexpr int StopCheckMs = 100;

// Writes the whole entries that the log holds once no writer is in the middle of one. last
// holds the bytes of the entry that ends at the scan's offset, the one written last.
int drain(ShowRun* run, LogScan* scan, unsigned char* last) {
    bool replaced = false;
    std::int64_t limit = settledSize(scan, last, &replaced);
    if (limit < 0) return StatusUnreadable;
    if (limit < scan->offset || replaced) {
        // Cut back below what was written, or cut back and written again past it (another
        // tool's copytruncate while the follower was held up): the entry before the offset is
        // not the one written last. The entries there now are new, so the walk begins anew.
        complain(scan->path, replaced
                                 ? "log cut back and written again; following it from its start"
                                 : "log cut back; following it from its start");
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
        ShowVerdict verdict = showEntry(run, entry, at);
        if (verdict == ShowVerdict::wrongVersion)
            return flushOutput(&run->out) ? StatusWrongVersion : StatusOutput;
        if (verdict == ShowVerdict::outputFailed) return StatusOutput;
        std::memcpy(last, entry, LogRecordSize);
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
// signal ends the wait. false when standard output's reader has gone meanwhile: nothing that
// comes later can be read by anyone, so the follower ends at once instead of at its next write.
bool awaitChange(std::int64_t watch) {
    if (watch >= 0) return platform.waitForChangeOrHangUp(watch, PollIntervalMs) == 0;
    for (int waited = 0; waited < PollIntervalMs && stopSignalSeen() == 0; waited += StopCheckMs)
        if (platform.waitForChangeOrHangUp(watch, StopCheckMs) != 0) return false;
    return true;
}

} // namespace

int followLog(ShowRun* run, LogScan* scan) {
    std::int64_t watch = platform.openWatch(run->path);
    LogScan rotated{};
    rotated.file = noFile;
    std::int64_t rotatedUntil = 0;
    // The entry each file's walk wrote last.
    unsigned char last[LogRecordSize];
    unsigned char rotatedLast[LogRecordSize];
    int status = StatusOk;
    while (stopSignalSeen() == 0) {
        if (rotated.file != noFile) {
            status = drain(run, &rotated, rotatedLast);
            if (status != StatusOk) break;
            if (platform.monotonicMs() >= rotatedUntil) closeScan(&rotated);
        }
        status = drain(run, scan, last);
        if (status != StatusOk || stopSignalSeen() != 0) break;
        LogScan next;
        if (openIfMoved(scan, &next)) {
            // The old log is finished first; the new one is read from its start.
            if (rotated.file != noFile) closeScan(&rotated);
            rotated = *scan;
            std::memcpy(rotatedLast, last, LogRecordSize);
            rotatedUntil = platform.monotonicMs() + RotatedGraceMs;
            *scan = next;
            continue;
        }
        if (!awaitChange(watch)) {
            run->out.failed = true;
            run->out.readerGone = true;
            status = StatusOutput;
            break;
        }
    }
    if (rotated.file != noFile) closeScan(&rotated);
    platform.closeWatch(watch);
    return status;
}
