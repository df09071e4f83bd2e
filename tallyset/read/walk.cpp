#include "walk.h"

#include "fileops.h"
#include "loglock.h"
#include "logrecord.h"
#include "platform.h"
#include "stopsignal.h"

#include <cstring>

namespace {

// One walk: the runner's workers, had once for all its stretches, and the buffer of an entry
// formed alone, had when the first is.
struct Walker {
    const EntryWalk* walk;
    OsFile file;
    OrderedCrew crew;
    int equippedFor; // the threads the crew was equipped for
    unsigned char* aloneMemory;
    OrderedBuffer alone;
    // The calling thread's own read of the entries it walks alone: a slice of the log from
    // blockAt, blockBytes of it read, so that the entry at the damage is looked at in the bytes
    // already read and the walk goes on behind the damage in them, each entry read once.
    unsigned char* block;
    std::int64_t blockAt;
    std::int64_t blockBytes;
};

WalkResult endAt(WalkEnd end, std::int64_t offset, int stop = 0, int error = 0) {
    return {end, stop, error, offset};
}

// Runs the runner over the count whole entries from offset, up to the first that is not sound.
// *noMemory when no worker's memory could be had, and then nothing is done.
OrderedEnd runStretch(Walker* walker, std::int64_t offset, std::int64_t count, bool* noMemory) {
    const EntryWalk* walk = walker->walk;
    OrderedJob job = orderedJob(&walk->shape, walker->file, offset, count);
    job.form = walk->form;
    job.sink = walk->sink;
    job.context = walk->context;
    job.alone = nullptr;
    job.soundOnly = true;
    job.afterTurn = walk->afterTurn;
    if (job.threads > walker->equippedFor) {
        releaseCrew(&walker->crew);
        equipCrew(&walker->crew, &job);
        walker->equippedFor = job.threads;
    }
    *noMemory = walker->crew.workers == 0;
    if (*noMemory) return {};
    return runOrderedWith(&job, &walker->crew);
}

// Forms the entry at offset at alone and hands its bytes to the sink, as the runner does with a
// part. false when it must end: *stop the code of the former or the sink, or *error when the
// buffer's memory could not be had.
// The entries of a slice the calling thread reads alone.
std::int64_t blockEntriesOf(const EntryWalk* walk) {
    return walk->shape.sliceEntries > 1 ? walk->shape.sliceEntries : 1;
}

// Has the calling thread's memory, once: its buffer (the notes first, where their alignment is
// the allocation's), then a slice of entries. false when it could not be had.
bool haveAloneMemory(Walker* walker) {
    if (walker->aloneMemory != nullptr) return true;
    const EntryWalk* walk = walker->walk;
    std::size_t notes = walk->shape.notesRoom;
    std::size_t slice = static_cast<std::size_t>(blockEntriesOf(walk)) * LogRecordSize;
    walker->aloneMemory =
        static_cast<unsigned char*>(platform.allocate(notes + walk->shape.room + slice));
    if (walker->aloneMemory == nullptr) return false;
    walker->alone = {reinterpret_cast<char*>(walker->aloneMemory + notes), 0, walk->shape.room,
                     walker->aloneMemory, 0};
    walker->block = walker->aloneMemory + notes + walk->shape.room;
    walker->blockAt = 0;
    walker->blockBytes = 0;
    return true;
}

// Forms the count sound entries at entries (the first at offset at) on the calling thread, as
// the runner forms a part: into the buffer, to the sink whenever the former stops for room and
// at the end. Answers the entries dealt with; *stop the code of the former or the sink.
std::int64_t formSound(Walker* walker, const unsigned char* entries, std::int64_t count,
                       std::int64_t at, int* stop) {
    const EntryWalk* walk = walker->walk;
    std::int64_t k = 0;
    *stop = 0;
    while (k < count) {
        walker->alone.used = 0;
        walker->alone.noted = 0;
        std::int64_t dealt = 0;
        int formed = walk->form(walk->context, entries + k * EntrySize, count - k,
                                at + k * EntrySize, &walker->alone, &dealt);
        k += dealt;
        int sunk = walk->sink(walk->context, &walker->alone);
        if (sunk == 0 && walk->afterTurn != nullptr) walk->afterTurn(walk->context, &walker->alone);
        *stop = sunk != 0 ? sunk : formed;
        if (*stop != 0) break;
    }
    walker->alone.used = 0;
    walker->alone.noted = 0;
    return k;
}

bool formAlone(Walker* walker, const unsigned char* entry, std::int64_t at, int* stop, int* error) {
    const EntryWalk* walk = walker->walk;
    if (!haveAloneMemory(walker)) {
        *error = osError.noMemory;
        return false;
    }
    walker->alone.used = 0;
    walker->alone.noted = 0;
    std::int64_t dealt = 0;
    int formed = walk->form(walk->context, entry, 1, at, &walker->alone, &dealt);
    int sunk = walk->sink(walk->context, &walker->alone);
    if (sunk == 0 && walk->afterTurn != nullptr) walk->afterTurn(walk->context, &walker->alone);
    walker->alone.used = 0;
    walker->alone.noted = 0;
    *stop = formed != 0 ? formed : sunk;
    return *stop == 0;
}

enum class Look { whole, torn, end, failed };

// Reads the entry at offset: whole (331 bytes), the torn last entry (*length the bytes of it in
// the log, the rest zero-filled; read again under the writers' shared lock, so that no writer is
// in the middle of it), or the end of what the walk covers. failed with the error in *error.
Look lookAt(const Walker* walker, std::int64_t offset, unsigned char* entry, std::size_t* length,
            int* error) {
    const EntryWalk* walk = walker->walk;
    if (walk->limit >= 0 && offset + EntrySize > walk->limit) return Look::end;
    *length = LogRecordSize;
    std::int64_t n = readWhole(walker->file, entry, EntrySize, offset);
    if (n == EntrySize) return Look::whole;
    if (n < 0) {
        *error = static_cast<int>(-n);
        return Look::failed;
    }
    if (walk->limit >= 0 || n == 0) return Look::end; // cut below the limit meanwhile
    FileHandle log = walk->scan->file;
    if (lockLog(log, OsLock::shared, LogLockWaitMs) == 0) {
        *error = lastError();
        return Look::failed;
    }
    n = readWhole(walker->file, entry, EntrySize, offset);
    unlockLog(log);
    if (n < 0) {
        *error = static_cast<int>(-n);
        return Look::failed;
    }
    if (n == EntrySize) return Look::whole;
    if (n == 0) return Look::end;
    std::memset(entry + n, 0, static_cast<std::size_t>(EntrySize - n));
    *length = static_cast<std::size_t>(n);
    return Look::torn;
}

// The size the walk covers now: its limit, or the log's size as it stands; -1 with *error.
std::int64_t coveredSize(const Walker* walker, int* error) {
    if (walker->walk->limit >= 0) return walker->walk->limit;
    std::int64_t size = fileSize(walker->walk->scan->file);
    if (size < 0) *error = lastError();
    return size;
}

WalkResult walkFrom(Walker* walker, std::int64_t offset) {
    const EntryWalk* walk = walker->walk;
    int stopCode = walk->shape.stopCode;
    // The calling thread walks alone, reading a slice at a time, for a stretch short of
    // parallelFrom after damage, so that a log damaged every few entries starts no threads and
    // sets up no run to meet the next damage, and looks at the damage in the slice it read; once
    // that many entries in a row are sound, the runner has the rest. The walk starts alone for a
    // few slices too, so that damage near the log's start has no threads read far ahead of it.
    std::int64_t aloneMost = walk->shape.parallelFrom > 1 ? walk->shape.parallelFrom - 1 : 1;
    std::int64_t firstAlone = 4 * blockEntriesOf(walk);
    std::int64_t aloneLeft = firstAlone < aloneMost ? firstAlone : aloneMost;
    std::int64_t size = -1; // the size the walk covers, taken again once the walk reaches it
    for (;;) {
        if (stopCode != 0 && stopSignalSeen() != 0)
            return endAt(WalkEnd::stopped, offset, stopCode);
        int error = 0;
        if (size < 0) size = coveredSize(walker, &error);
        if (size < 0) return endAt(WalkEnd::failed, offset, 0, error);
        std::int64_t whole = size > offset ? (size - offset) / EntrySize : 0;
        const unsigned char* read = nullptr; // the entry at offset, in the slice read alone
        if (whole > 0 && aloneLeft > 0) {
            if (!haveAloneMemory(walker))
                return endAt(WalkEnd::failed, offset, 0, osError.noMemory);
            std::int64_t in = offset - walker->blockAt;
            if (in < 0 || in + EntrySize > walker->blockBytes) {
                std::int64_t slice = blockEntriesOf(walk);
                if (slice > whole) slice = whole;
                std::int64_t got =
                    readWhole(walker->file, walker->block, slice * EntrySize, offset);
                if (got < 0) return endAt(WalkEnd::failed, offset, 0, static_cast<int>(-got));
                walker->blockAt = offset;
                walker->blockBytes = got;
                in = 0;
            }
            if (in + EntrySize <= walker->blockBytes) {
                const unsigned char* at = walker->block + in;
                std::int64_t there = (walker->blockBytes - in) / EntrySize;
                if (there > whole) there = whole;
                std::int64_t sound = 0;
                while (sound < there && isSoundEntry(at + sound * EntrySize))
                    ++sound;
                if (sound > 0) {
                    int stop = 0;
                    std::int64_t dealt = formSound(walker, at, sound, offset, &stop);
                    offset += dealt * EntrySize;
                    if (stop != 0) return endAt(WalkEnd::stopped, offset, stop);
                    aloneLeft -= sound;
                    if (sound == whole) size = -1; // the log may have grown meanwhile
                    continue;
                }
                read = at;
            }
            // else the log was cut below the size taken: the closer look tells.
        } else if (whole > 0) {
            bool noMemory = false;
            OrderedEnd ran = runStretch(walker, offset, whole, &noMemory);
            if (noMemory) return endAt(WalkEnd::failed, offset, 0, osError.noMemory);
            offset += ran.done * EntrySize;
            if (ran.stop != 0) return endAt(WalkEnd::stopped, offset, ran.stop);
            if (ran.readError != 0) return endAt(WalkEnd::failed, offset, 0, ran.readError);
            if (!ran.unsound && ran.done == whole) {
                size = -1; // the log may have grown meanwhile
                continue;
            }
        } else if (size <= offset) {
            return endAt(WalkEnd::end, offset);
        }
        // The entry at offset is not sound, is the torn last one, or the log changed under the
        // runner: the calling thread looks at it closely, in the slice it read when it has it.
        aloneLeft = aloneMost;
        unsigned char entry[LogRecordSize];
        std::size_t length = LogRecordSize;
        Look look = Look::whole;
        if (read != nullptr)
            std::memcpy(entry, read, LogRecordSize);
        else
            look = lookAt(walker, offset, entry, &length, &error);
        if (look == Look::failed) return endAt(WalkEnd::failed, offset, 0, error);
        if (look == Look::end) return endAt(WalkEnd::end, offset);
        if (!beginsEntry(entry)) {
            // The size taken before the stretch holds for the damage's search, unless the entry
            // lies beyond it or is the torn last one.
            if (look == Look::torn || size < offset + EntrySize) size = coveredSize(walker, &error);
            if (size < 0) return endAt(WalkEnd::failed, offset, 0, error);
            ScanDamage damage;
            ScanCheck check = inspectEntry(walk->scan, entry, offset, size, &damage, &error);
            // Damage that runs as far as the size taken before is looked at again as far as the
            // log goes now, when it has grown meanwhile.
            if (check == ScanCheck::damaged && !damage.entryFollows && walk->limit < 0) {
                std::int64_t now = coveredSize(walker, &error);
                if (now < 0) return endAt(WalkEnd::failed, offset, 0, error);
                if (now > size) {
                    size = now;
                    check = inspectEntry(walk->scan, entry, offset, size, &damage, &error);
                }
            }
            if (check == ScanCheck::failed) return endAt(WalkEnd::failed, offset, 0, error);
            if (check == ScanCheck::damaged) {
                if (!damage.entryFollows && walk->waitAtEnd) return endAt(WalkEnd::open, offset);
                if (walk->onDamage(walk->context, &damage, nullptr, offset) == WalkStep::stop)
                    return endAt(WalkEnd::stopped, offset);
                if (!damage.entryFollows) return endAt(WalkEnd::end, damage.next);
                offset = damage.next;
                continue;
            }
            // An entry after all (a text field that lost its zero byte, a torn last entry).
        }
        ScanDamage within;
        WalkStep step = WalkStep::take;
        if (damagedWithin(entry, offset, length, &within))
            step = walk->onDamage(walk->context, &within, entry, offset);
        if (step == WalkStep::stop) return endAt(WalkEnd::stopped, offset);
        int stop = 0;
        if (step == WalkStep::take && !formAlone(walker, entry, offset, &stop, &error))
            return stop != 0
                       ? endAt(WalkEnd::stopped, offset + static_cast<std::int64_t>(length), stop)
                       : endAt(WalkEnd::failed, offset, 0, error);
        offset += static_cast<std::int64_t>(length);
        if (length < LogRecordSize) return endAt(WalkEnd::end, offset); // the torn last entry
    }
}

} // namespace

WalkResult walkEntries(const EntryWalk* walk) {
    Walker walker{};
    walker.walk = walk;
    walker.file = systemFileOf(walk->scan->file);
    WalkResult result = walkFrom(&walker, walk->scan->offset);
    releaseCrew(&walker.crew);
    platform.release(walker.aloneMemory);
    skipTo(walk->scan, result.offset);
    return result;
}
