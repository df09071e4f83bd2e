// tallyset show --follow: after the end of the log, waits for new entries and writes them as
// they become whole, and goes on after a rotation with the file that took the log's name, as
// tail -F does; through the rotation journal, also with every file the name held in between.
#include "follower.h"
#include "notices.h"
#include "showrun.h"

#include "frame.h"
#include "ordered.h"
#include "platform.h"
#include "status.h"
#include "stopsignal.h"

#include <cstring>

namespace {

// Names the damage within the entry at offset at that the drain read as an entry, after the
// lines written so far. The entry is still shown, as far as it reads.
void nameDamageWithin(ShowRun* run, const unsigned char* entry, std::int64_t at) {
    ScanDamage damage;
    if (!damagedWithin(entry, at, LogRecordSize, &damage)) return;
    flushOutput(&run->out);
    complainOfDamage(run, &damage);
}

enum class DamageStep { entry, passed, open, failed };

// Deals with the bytes at offset at of the drain for which beginsEntry does not hold
// (checkEntry): entry when they are an entry after all; passed when they begin damage, now
// named, after which the drain goes on at *next. Damage that no entry ends below limit is open:
// nothing is named yet, and the drain waits at at for more of the log. failed when a read failed
// (complained of).
DamageStep passDamage(ShowRun* run, LogScan* scan, const unsigned char* entry, std::int64_t at,
                      std::int64_t limit, std::int64_t* next) {
    ScanDamage damage;
    switch (checkEntry(scan, entry, at, limit, &damage)) {
    case ScanCheck::entry:
        return DamageStep::entry;
    case ScanCheck::failed:
        return DamageStep::failed;
    case ScanCheck::damaged:
        break;
    }
    if (!damage.entryFollows) return DamageStep::open;
    // The lines before the damage go out before it is named, so that both keep the log's order.
    flushOutput(&run->out);
    complainOfDamage(run, &damage);
    *next = damage.next;
    return DamageStep::passed;
}

// Writes the entry at offset at when the filter takes it; false when standard output failed
// (complained of).
bool showEntry(ShowRun* run, const unsigned char* entry, std::int64_t at) {
    char* line = outputRoom(&run->out, MaxShowLineLength);
    if (line == nullptr) return false;
    if (filterTakesEntry(&run->filter, &run->key, entry))
        takeOutput(&run->out,
                   formLine(run->format, &run->key, run->color, run->logKey, entry, at, line));
    return true;
}

// Reads into last the bytes that end at the scan's offset (when there are so many), so that the
// check for a log cut back and written again compares what stands there now with what stood
// there when the walk passed it. false when the read failed (complained of).
bool readBytesBefore(LogScan* scan, unsigned char* last) {
    if (scan->offset < EntrySize) return true;
    std::int64_t n = readWhole(systemFileOf(scan->file), last, EntrySize, scan->offset - EntrySize);
    if (n == EntrySize) return true;
    complainOfError(scan->path, n < 0 ? static_cast<int>(-n) : osError.io);
    return false;
}

// Writes the whole entries that the log holds once no writer is in the middle of one. last
// holds the bytes of the entry that ends at the scan's offset, the one written last.
// With a cursor, the output is written and the place saved before the block would go out on
// its own and before damage is named, so that the cursor never lags what was written; at the
// end the place is saved when the walk moved, or for the live file when the cursor names
// another, so that a rotated file read a little longer never takes the cursor back from it.
int drain(ShowRun* run, LogScan* scan, unsigned char* last, OsFileIdentity identity, bool live) {
    std::int64_t began = scan->offset;
    // A file rotated out moves the cursor only while the cursor still names it. Once the cursor
    // is on the live file, what a late writer put into the old one is written and the cursor
    // stays: a cursor taken back to the old file would have the next run ship the live file's
    // entries again.
    CursorFile* cursor = run->cursor;
    bool moves =
        cursor != nullptr && (live || (cursor->saved && sameIdentity(cursor->identity, identity)));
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
        if (cursor != nullptr &&
            (run->out.used + MaxShowLineLength > run->out.size || !isSoundEntry(entry)) &&
            (!flushOutput(&run->out) || (moves && !saveCursor(cursor, identity, at, last))))
            return run->out.failed ? StatusOutput : StatusUnreadable;
        if (!beginsEntry(entry)) {
            // Damage is named and passed; damage that no entry ends yet is waited at.
            std::int64_t next = -1;
            DamageStep damage = passDamage(run, scan, entry, at, limit, &next);
            if (damage == DamageStep::failed) return StatusUnreadable;
            if (damage == DamageStep::open) {
                scan->offset = at;
                break;
            }
            if (damage == DamageStep::passed) {
                scan->offset = next;
                if (!readBytesBefore(scan, last)) return StatusUnreadable;
                continue;
            }
        }
        nameDamageWithin(run, entry, at);
        if (!showEntry(run, entry, at)) return StatusOutput;
        std::memcpy(last, entry, LogRecordSize);
    }
    if (!flushOutput(&run->out)) return StatusOutput;
    if (moves && (live || scan->offset != began) &&
        !saveCursor(cursor, identity, scan->offset, last))
        return StatusUnreadable;
    return step == ScanStep::failed ? StatusUnreadable : StatusOk;
}

} // namespace

int followLog(ShowRun* run, LogScan* scan) {
    Followed live;
    std::int64_t start = scan->offset; // where a cursor put it
    bool known = takeFile(scan->file, run->path, &live);
    scan->file = noFile;                                         // the follower closes it
    if (known && scan->haveOrigin) live.identity = scan->origin; // a compressed archive's
    if (!known) {
        complainOfError(run->path, lastError());
        return StatusUnreadable;
    }
    // The walk begins where it was told; the entry before it is the one "written last".
    live.scan.offset = start;
    if (!readBytesBefore(&live.scan, live.last)) {
        closeFollowed(&live);
        return StatusUnreadable;
    }
    std::int64_t watch = platform.openWatch(run->path);
    Followed rotated{};
    rotated.scan.file = noFile;
    std::int64_t rotatedUntil = 0;
    OsPathKind seen = OsPathKind::regular;
    int status = StatusOk;
    while (stopSignalSeen() == 0) {
        if (rotated.scan.file != noFile) {
            status = drain(run, &rotated.scan, rotated.last, rotated.identity, false);
            if (status != StatusOk) break;
            if (platform.monotonicMs() >= rotatedUntil) closeFollowed(&rotated);
        }
        status = drain(run, &live.scan, live.last, live.identity, true);
        if (status != StatusOk || stopSignalSeen() != 0) break;
        Followed named;
        if (nameHoldsAnother(run->path, &live, &named, &seen, sayFollowNotice)) {
            // The file in hand is finished; the one that followed it is read from its start,
            // and the file in hand a little longer for writers that take no lock.
            Followed next = successorOf(run->path, &live, &named, sayFollowNotice);
            closeFollowed(&rotated);
            rotated = live;
            rotatedUntil = platform.monotonicMs() + RotatedGraceMs;
            live = next;
            continue;
        }
        if (run->once) break;
        if (!awaitChange(watch)) {
            run->out.failed = true;
            run->out.readerGone = true;
            status = StatusOutput;
            break;
        }
    }
    closeFollowed(&rotated);
    closeFollowed(&live);
    platform.closeWatch(watch);
    return status;
}
