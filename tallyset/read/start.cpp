// Where show begins in a log, and the last chosen entries of a log: looked for from the log's
// end backwards, block by block, so that show -n 10 reads a few entries of a log of any size.
// The backward walk trusts entries to lie in step from the log's start; where it meets bytes
// without the sign of an entry (or a log that ends in a torn entry), it cannot tell where the
// entries before them begin, and a walk from the start, which finds its step again after damage,
// gives the answer instead.
#include "start.h"

#include "allocation.h"
#include "ordered.h" // readWhole
#include "platform.h"
#include "walk.h"

#include <cstring>

namespace {

// The first block read from the end holds enough entries for show -n 10 and its like; each
// further block is twice as large, up to reads of about 256 KiB, which stay in the processor's
// cache.
constexpr std::int64_t FirstBackBlock = 32;
constexpr std::int64_t MostBackBlock = 792;

// The walk that notes chosen entries: parts as show's lines take them, a worker's notes the
// offsets of a part's chosen entries (so a part never fills them), no bytes formed.
constexpr std::int64_t TallyPartEntries = 4096;
constexpr OrderedShape TallyShape = {
    .partEntries = TallyPartEntries,
    .sliceEntries = 128,
    .room = 0,
    .notesRoom = TallyPartEntries * sizeof(std::int64_t),
    // No more than the copies of a --grep expression that the matcher keeps, as show.
    .maxThreads = 8,
    .parallelFrom = 2 * TallyPartEntries,
    .stopCode = 0,
};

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
BackWalk walkBack(LogScan* scan, const ChosenSearch* search, std::int64_t lines, OffsetArray* found,
                  std::int64_t* end, bool withinToo, int* error) {
    std::int64_t size = fileSize(scan->file);
    if (size < 0) {
        *error = lastError();
        return BackWalk::failed;
    }
    *end = size;
    if (size % EntrySize != 0) return BackWalk::outOfStep;
    std::int64_t block = FirstBackBlock;
    auto* bytes = static_cast<unsigned char*>(
        platform.allocate(static_cast<std::size_t>(MostBackBlock) * LogRecordSize));
    if (bytes == nullptr) {
        *error = osError.noMemory;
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
            if (filterTakesEntry(search->filter, search->key, entry) &&
                !addOffset(found, i * EntrySize)) {
                *error = osError.noMemory;
                walk = BackWalk::failed;
                break;
            }
        }
        before = from;
        block = block * 2 > MostBackBlock ? MostBackBlock : block * 2;
    }
    platform.release(bytes);
    return walk;
}

// A walk that notes the chosen entries: their number, and with room the offsets of the last
// room of them, in a ring (next is where the next goes), kept in the log's order by the sink.
struct Tally {
    const ChosenSearch* search;
    bool textsDecide; // textsCanRuleOut(filter)
    bool damageTold;  // the search's onDamage hears of damage
    std::int64_t count;
    std::int64_t* ring;
    std::size_t room;
    std::size_t next;
};

// The walk's former: the chosen entries counted in the buffer's noted, their offsets (with a
// ring) in its notes, up to notes too full for one more.
int noteChosen(void* context, const unsigned char* entries, std::int64_t count, std::int64_t offset,
               OrderedBuffer* buffer, std::int64_t* dealt) {
    const auto* tally = static_cast<const Tally*>(context);
    const ChosenSearch* search = tally->search;
    auto* offsets = static_cast<std::int64_t*>(buffer->notes);
    const std::int64_t most =
        static_cast<std::int64_t>(TallyShape.notesRoom / sizeof(std::int64_t));
    bool keep = tally->room > 0;
    std::int64_t k = 0;
    for (; k < count; ++k) {
        const unsigned char* entry = entries + k * EntrySize;
        if (tally->textsDecide && messageRulesOut(search->filter, search->key, entry)) continue;
        if (keep && buffer->noted == most) break;
        if (!filterTakesEntry(search->filter, search->key, entry)) continue;
        if (keep) offsets[buffer->noted] = offset + k * EntrySize;
        ++buffer->noted;
    }
    *dealt = k;
    return 0;
}

// The walk's sink: the part's count added, its offsets put in the ring in the log's order.
int addChosen(void* context, const OrderedBuffer* buffer) {
    auto* tally = static_cast<Tally*>(context);
    tally->count += buffer->noted;
    if (tally->room > 0) {
        const auto* offsets = static_cast<const std::int64_t*>(buffer->notes);
        for (std::int64_t i = 0; i < buffer->noted; ++i)
            tally->ring[tally->next++ % tally->room] = offsets[i];
    }
    return 0;
}

WalkStep tellDamage(void* context, const ScanDamage* damage, const unsigned char*, std::int64_t) {
    const auto* tally = static_cast<const Tally*>(context);
    if (tally->damageTold) tally->search->onDamage(tally->search->context, damage);
    return WalkStep::take; // an entry damaged within is chosen as the lines' walk shows it
}

// Walks the log from offset from to its end, noting the chosen entries in tally; damage is told
// when told.
bool tallyFrom(LogScan* scan, std::int64_t from, Tally* tally, bool told, int* error) {
    tally->textsDecide = textsCanRuleOut(tally->search->filter);
    tally->damageTold = told && tally->search->onDamage != nullptr;
    skipTo(scan, from);
    EntryWalk walk{};
    walk.scan = scan;
    walk.limit = -1;
    walk.waitAtEnd = false;
    walk.shape = TallyShape;
    walk.form = noteChosen;
    walk.sink = addChosen;
    walk.context = tally;
    walk.onDamage = tellDamage;
    WalkResult result = walkEntries(&walk);
    if (result.end != WalkEnd::failed) return true;
    *error = result.error;
    return false;
}

// The offsets of the last lines chosen entries by a walk from the log's start, newest first.
bool tallyLast(LogScan* scan, const ChosenSearch* search, std::int64_t lines, bool told,
               OffsetArray* found, int* error) {
    // A count beyond the entries the log holds asks for all of them: the ring is then sized by
    // a count of the chosen entries, never by the count asked for.
    std::int64_t size = fileSize(scan->file);
    if (lines != AllLines && (size < 0 || lines > size / EntrySize + 1)) lines = AllLines;
    std::size_t room = static_cast<std::size_t>(lines);
    if (lines == AllLines) {
        Tally counted{};
        counted.search = search;
        if (!tallyFrom(scan, 0, &counted, false, error)) return false;
        room = static_cast<std::size_t>(counted.count);
    }
    if (room == 0) return true;
    Tally tally{};
    tally.search = search;
    tally.ring = static_cast<std::int64_t*>(platform.allocate(room * sizeof(std::int64_t)));
    tally.room = room;
    if (tally.ring == nullptr) {
        *error = osError.noMemory;
        return false;
    }
    bool read = tallyFrom(scan, 0, &tally, told, error);
    std::size_t had = tally.next < room ? tally.next : room;
    for (std::size_t k = 1; read && k <= had; ++k) {
        if (!addOffset(found, tally.ring[(tally.next - k) % room])) {
            *error = osError.noMemory;
            read = false;
        }
    }
    platform.release(tally.ring);
    return read;
}

} // namespace

bool startOffset(LogScan* scan, const ChosenSearch* search, std::int64_t lines, std::int64_t* start,
                 int* error) {
    if (lines == AllLines) {
        *start = 0;
        return true;
    }
    OffsetArray found{};
    std::int64_t end = 0;
    BackWalk walk = walkBack(scan, search, lines, &found, &end, false, error);
    if (walk == BackWalk::outOfStep) {
        found.count = 0;
        // Damage before the entries shown is not told: it is not read for them.
        if (!tallyLast(scan, search, lines, false, &found, error)) walk = BackWalk::failed;
        end -= end % EntrySize;
    }
    if (walk != BackWalk::failed) *start = found.count == 0 ? end : found.offsets[found.count - 1];
    platform.release(found.offsets);
    return walk != BackWalk::failed;
}

bool lastChosen(LogScan* scan, const ChosenSearch* search, std::int64_t lines,
                std::int64_t** offsets, std::size_t* count, int* error) {
    OffsetArray found{};
    std::int64_t end = 0;
    // The entries are shown by their offsets, so damage within them is told by the walk from
    // the start.
    BackWalk walk = walkBack(scan, search, lines, &found, &end, true, error);
    if (walk == BackWalk::outOfStep) {
        found.count = 0;
        if (!tallyLast(scan, search, lines, true, &found, error)) walk = BackWalk::failed;
    }
    if (walk == BackWalk::failed) {
        platform.release(found.offsets);
        *offsets = nullptr;
        return false;
    }
    *offsets = found.offsets;
    *count = found.count;
    return true;
}

bool countChosen(LogScan* scan, const ChosenSearch* search, std::int64_t* count, int* error) {
    Tally tally{};
    tally.search = search;
    bool read = tallyFrom(scan, scan->offset, &tally, true, error);
    *count = tally.count;
    return read;
}
