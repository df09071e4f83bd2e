// tallyset show --follow: after the end of the log, waits for new entries and writes them as
// they become whole, and goes on after a rotation with the file that took the log's name, as
// tail -F does; through the rotation journal, also with every file the name held in between.
#include "follower.h"
#include "notices.h"
#include "showrun.h"

#include "frame.h"
#include "logargs.h"
#include "ordered.h"
#include "platform.h"
#include "status.h"
#include "stopsignal.h"
#include "walk.h"

#include <cstring>

namespace {

// Reads into last the bytes that end at offset (when there are so many), so that the check for
// a log cut back and written again compares what stands there now with what stood there when
// the walk passed it. false when the read failed (complained of).
bool readBytesBefore(LogScan* scan, std::int64_t offset, unsigned char* last) {
    if (offset < EntrySize) return true;
    std::int64_t n = readWhole(systemFileOf(scan->file), last, EntrySize, offset - EntrySize);
    if (n == EntrySize) return true;
    complainOfError(scan->path, n < 0 ? static_cast<int>(-n) : osError.io);
    return false;
}

// The walk's stop codes: standard output failed, or a stop signal came.
constexpr int OutputFailed = 1;
constexpr int StopSignalStop = 2;

// What a former notes beside its lines: where the entries it dealt with end, and the bytes of
// the last of them.
struct DrainNotes {
    std::int64_t end;
    unsigned char last[LogRecordSize];
};

// A drain's walk: show's lines, and the place the lines written reach, which the cursor saves.
struct DrainWalk {
    ChosenLines lines;
    ShowRun* run;
    LogScan* scan;
    CursorFile* cursor; // null when this drain moves no cursor
    OsFileIdentity identity;
    std::int64_t place;  // where the entries written end
    unsigned char* last; // the bytes of the entry that ends at place
    int status;          // StatusOk, or the status a failed save or read ends the drain with
};

int formFollowedLines(void* context, const unsigned char* entries, std::int64_t count,
                      std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt) {
    const auto* drain = static_cast<const DrainWalk*>(context);
    int stop = formChosenLines(&drain->lines, entries, count, offset, buffer, dealt);
    if (*dealt > 0) {
        auto* notes = static_cast<DrainNotes*>(buffer->notes);
        notes->end = offset + *dealt * EntrySize;
        std::memcpy(notes->last, entries + (*dealt - 1) * EntrySize, LogRecordSize);
        buffer->noted = 1;
    }
    return stop;
}

// Saves the cursor at the place the lines written reach, when this drain moves it. false when
// the save failed (complained of).
bool savePlace(DrainWalk* drain) {
    if (drain->cursor == nullptr) return true;
    if (saveCursor(drain->cursor, drain->identity, drain->place, drain->last)) return true;
    drain->status = StatusUnreadable;
    return false;
}

// Gathers the lines in the output block; a block that would overflow goes out first, and the
// place its lines reach is saved, so that the cursor never lags what was written by more than a
// block, as the place is saved with every block that went out.
int writeFollowedLines(void* context, const OrderedBuffer* buffer) {
    auto* drain = static_cast<DrainWalk*>(context);
    Output* out = &drain->run->out;
    if (out->used + buffer->used > out->size && (!flushOutput(out) || !savePlace(drain)))
        return OutputFailed;
    if (buffer->used > out->size - out->used) {
        if (!writeOutput(out, buffer->bytes, buffer->used)) return OutputFailed;
    } else {
        std::memcpy(out->block + out->used, buffer->bytes, buffer->used);
        takeOutput(out, buffer->used);
    }
    if (buffer->noted > 0) {
        const auto* notes = static_cast<const DrainNotes*>(buffer->notes);
        drain->place = notes->end;
        std::memcpy(drain->last, notes->last, LogRecordSize);
    }
    return 0;
}

// The place is saved before damage is named, then the walk goes on behind the damage: the entry
// before that place is then the damage's last bytes.
WalkStep nameFollowedDamage(void* context, const ScanDamage* damage, const unsigned char* entry,
                            std::int64_t at) {
    auto* drain = static_cast<DrainWalk*>(context);
    ShowRun* run = drain->run;
    drain->place = at;
    if (!flushOutput(&run->out)) return WalkStep::stop;
    if (!savePlace(drain)) return WalkStep::stop;
    complainOfDamage(run, damage);
    if (entry == nullptr && damage->entryFollows) {
        if (!readBytesBefore(drain->scan, damage->next, drain->last)) {
            drain->status = StatusUnreadable;
            return WalkStep::stop;
        }
        drain->place = damage->next;
    }
    return WalkStep::take; // an entry damaged within is still shown, as far as it reads
}

// Writes the whole entries that the log holds once no writer is in the middle of one. last
// holds the bytes of the entry that ends at the scan's offset, the one written last.
// With a cursor, the place is saved once an output block's worth was written and before damage
// is named, so that the cursor never lags what was written by more; at the end the place is
// saved when the walk moved, or for the live file when the cursor names another, so that a
// rotated file read a little longer never takes the cursor back from it.
int drain(ShowRun* run, CursorFile* cursor, LogScan* scan, unsigned char* last,
          OsFileIdentity identity, bool live) {
    std::int64_t began = scan->offset;
    // A file rotated out moves the cursor only while the cursor still names it. Once the cursor
    // is on the live file, what a late writer put into the old one is written and the cursor
    // stays: a cursor taken back to the old file would have the next run ship the live file's
    // entries again.
    bool moves =
        cursor != nullptr && (live || (cursor->saved && sameIdentity(cursor->identity, identity)));
    bool replaced = false;
    int error = 0;
    std::int64_t limit = settledSize(scan, last, &replaced, &error);
    if (limit < 0) {
        complainOfError(scan->path, error);
        return StatusUnreadable;
    }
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
        skipTo(scan, 0);
    }
    DrainWalk context{};
    context.lines = chooseLines(&run->filter, &run->key, run->format, run->color, run->logKey);
    context.run = run;
    context.scan = scan;
    context.cursor = moves ? cursor : nullptr;
    context.identity = identity;
    context.place = scan->offset;
    context.last = last;
    context.status = StatusOk;
    EntryWalk walk{};
    walk.scan = scan;
    walk.limit = limit;
    walk.waitAtEnd = true; // damage that no entry ends yet is waited at
    walk.shape = ShowLinesShape;
    walk.shape.notesRoom = sizeof(DrainNotes);
    walk.shape.stopCode = StopSignalStop;
    walk.form = formFollowedLines;
    walk.sink = writeFollowedLines;
    walk.context = &context;
    walk.onDamage = nameFollowedDamage;
    WalkResult result = walkEntries(&walk);
    if (context.status != StatusOk) return context.status;
    if (result.end == WalkEnd::stopped && result.stop != StopSignalStop) return StatusOutput;
    if (result.end == WalkEnd::failed) complainOfReadError(scan->path, result.error);
    if (!flushOutput(&run->out)) return StatusOutput;
    if (moves && (live || scan->offset != began) &&
        !saveCursor(cursor, identity, scan->offset, last))
        return StatusUnreadable;
    return result.end == WalkEnd::failed ? StatusUnreadable : StatusOk;
}

} // namespace

int followLog(ShowRun* run, LogScan* scan, const FollowChoice* choice) {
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
    if (!readBytesBefore(&live.scan, start, live.last)) {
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
            status =
                drain(run, choice->cursor, &rotated.scan, rotated.last, rotated.identity, false);
            if (status != StatusOk) break;
            if (platform.monotonicMs() >= rotatedUntil) closeFollowed(&rotated);
        }
        status = drain(run, choice->cursor, &live.scan, live.last, live.identity, true);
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
        if (choice->once) break;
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
