// Where show begins in a log, and the last chosen entries of a log: looked for from the log's
// end backwards, block by block, so that show -n 10 reads a few entries of a log of any size.
// The backward walk trusts entries to lie in step from the log's start; where it meets bytes
// without the sign of an entry (or a log that ends in a torn entry), it cannot tell where the
// entries before them begin, and a walk from the start, which finds its step again after damage,
// gives the answer instead.
#include "showrun.h"

#include "allocation.h"
#include "frame.h"
#include "ordered.h" // readWhole
#include "platform.h"
#include "status.h"

#include <cstdlib>
#include <cstring>

namespace {

// The first block read from the end holds enough entries for show -n 10 and its like; each
// further block is twice as large, up to the blocks of a walk over the whole log.
constexpr std::int64_t FirstBackBlock = 32;

// Offsets that grow as they are found.
struct OffsetArray {
    std::int64_t* offsets;
    std::size_t count;
    std::size_t room;
};

bool addOffset(OffsetArray* array, std::int64_t offset) {
    if (array->count == array->room) {
        void* items = array->offsets;
        if (!growArray(&items, &array->room, sizeof(std::int64_t),
                       array->count < 64 ? 64 : array->count + 1))
            return false;
        array->offsets = static_cast<std::int64_t*>(items);
    }
    array->offsets[array->count++] = offset;
    return true;
}

bool wantsMore(const OffsetArray* found, std::int64_t lines) {
    return lines == AllLines || static_cast<std::int64_t>(found->count) < lines;
}

enum class BackWalk { done, outOfStep, failed };

// Notes the offsets of the last lines chosen entries into found, newest first, walking back
// from the log's end; *end is the end of the log's whole entries. With withinToo, an entry
// damaged within (a text field of zeros) is met as damage too, for a walk whose entries are
// shown without passing the walk forward that names it.
BackWalk walkBack(ShowRun* run, LogScan* scan, std::int64_t lines, OffsetArray* found,
                  std::int64_t* end, bool withinToo) {
    std::int64_t size = fileSize(scan->file);
    if (size < 0) {
        complainOfError(scan->path, lastError());
        return BackWalk::failed;
    }
    *end = size;
    if (size % EntrySize != 0) return BackWalk::outOfStep;
    std::int64_t block = FirstBackBlock;
    auto* bytes = static_cast<unsigned char*>(platform.allocate(ScanBlockEntries * LogRecordSize));
    if (bytes == nullptr) {
        complain(scan->path, "out of memory");
        return BackWalk::failed;
    }
    OsFile file = systemFileOf(scan->file);
    BackWalk walk = BackWalk::done;
    std::int64_t before = size / EntrySize; // the entries before it are still to be looked at
    while (before > 0 && wantsMore(found, lines) && walk == BackWalk::done) {
        std::int64_t from = before > block ? before - block : 0;
        std::int64_t want = (before - from) * EntrySize;
        if (readWhole(file, bytes, want, from * EntrySize) !=
            want) { // the log was cut meanwhile, or a read failed
            walk = BackWalk::outOfStep;
            break;
        }
        for (std::int64_t i = before - 1; i >= from && wantsMore(found, lines); --i) {
            const unsigned char* entry = bytes + (i - from) * EntrySize;
            if (!beginsEntry(entry) || (withinToo && hasZeroField(entry))) {
                walk = BackWalk::outOfStep;
                break;
            }
            if (entryChosen(run, entry) && !addOffset(found, i * EntrySize)) {
                complain(scan->path, "out of memory");
                walk = BackWalk::failed;
                break;
            }
        }
        before = from;
        block = block * 2 > static_cast<std::int64_t>(ScanBlockEntries)
                    ? static_cast<std::int64_t>(ScanBlockEntries)
                    : block * 2;
    }
    platform.release(bytes);
    return walk;
}

// A walk over the whole log from its start that writes nothing and notes the chosen entries in
// tally. Damage is named unless quiet. false when the log cannot be read (complained of).
bool tallyWholeLog(ShowRun* run, LogScan* scan, ChosenTally* tally, bool quiet) {
    bool damaged = run->damaged;
    run->tally = tally;
    run->quietDamage = quiet;
    skipTo(scan, 0);
    int status = showWholeLog(run, scan);
    run->tally = nullptr;
    run->quietDamage = false;
    if (quiet) run->damaged = damaged;
    return status == StatusOk || status == StatusWrongVersion;
}

// The offsets of the last lines chosen entries by a walk from the log's start, newest first.
bool tallyLast(ShowRun* run, LogScan* scan, std::int64_t lines, bool quiet, OffsetArray* found) {
    // A count beyond the entries the log holds asks for all of them: the ring is then sized by
    // a count of the chosen entries, never by the count asked for.
    std::int64_t size = fileSize(scan->file);
    if (lines != AllLines && (size < 0 || lines > size / EntrySize + 1)) lines = AllLines;
    std::size_t room = static_cast<std::size_t>(lines);
    if (lines == AllLines) {
        ChosenTally counted{};
        if (!tallyWholeLog(run, scan, &counted, true)) return false;
        room = static_cast<std::size_t>(counted.count.load());
    }
    if (room == 0) return true;
    ChosenTally tally{};
    tally.ring = static_cast<std::int64_t*>(platform.allocate(room * sizeof(std::int64_t)));
    tally.room = room;
    if (tally.ring == nullptr) {
        complain(scan->path, "out of memory");
        return false;
    }
    bool read = tallyWholeLog(run, scan, &tally, quiet);
    std::size_t had = tally.next < room ? tally.next : room;
    for (std::size_t k = 1; read && k <= had; ++k) {
        if (!addOffset(found, tally.ring[(tally.next - k) % room])) {
            complain(scan->path, "out of memory");
            read = false;
        }
    }
    platform.release(tally.ring);
    return read;
}

} // namespace

std::int64_t startOffset(ShowRun* run, LogScan* scan, std::int64_t lines) {
    if (lines == AllLines) return 0;
    OffsetArray found{};
    std::int64_t end = 0;
    BackWalk walk = walkBack(run, scan, lines, &found, &end, false);
    if (walk == BackWalk::outOfStep) {
        found.count = 0;
        // Damage before the entries shown is not named: it is not read for them.
        if (!tallyLast(run, scan, lines, true, &found)) walk = BackWalk::failed;
        end -= end % EntrySize;
    }
    std::int64_t start = walk == BackWalk::failed ? -1
                         : found.count == 0       ? end
                                                  : found.offsets[found.count - 1];
    platform.release(found.offsets);
    return start;
}

bool lastChosen(ShowRun* run, LogScan* scan, std::int64_t lines, std::int64_t** offsets,
                std::size_t* count) {
    OffsetArray found{};
    std::int64_t end = 0;
    // The entries are shown by their offsets, so damage within them is named by the walk from
    // the start.
    BackWalk walk = walkBack(run, scan, lines, &found, &end, true);
    if (walk == BackWalk::outOfStep) {
        found.count = 0;
        if (!tallyLast(run, scan, lines, false, &found)) walk = BackWalk::failed;
    }
    if (walk == BackWalk::failed) {
        platform.release(found.offsets);
        return false;
    }
    *offsets = found.offsets;
    *count = found.count;
    return true;
}
