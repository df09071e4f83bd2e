#include "engine.h"

#include "logcreate.h"
#include "loglock.h"
#include "logrecord.h"
#include "ordered.h"

#include <cstring>

EngineSizes engineSizes = DefaultEngineSizes;

namespace {

// The lines of a chunk are gathered in a buffer of this many bytes per entry, and written when
// it is full or the chunk is done: most lines are shorter, and a longer run of them costs only
// an extra write.
constexpr std::size_t OutputBytesPerEntry = 352;

// What the formers and the sink of a translation share.
struct Translation {
    OsFile output;
    FormEntryLine form;
    const KeyStream* key;
};

TranslateEnd failedWrite() {
    return stopSignalSeen() != 0 ? TranslateEnd::interrupted : TranslateEnd::writeFailed;
}

// The runner's former: the lines of count entries into the buffer, where each ends in its notes,
// until an entry of another version or a buffer too full for one more line. A stop signal is the
// runner's to see, before each slice.
int formLines(void* context, const unsigned char* entries, std::int64_t count, std::int64_t,
              OrderedBuffer* buffer, std::int64_t* dealt) {
    const auto* translation = static_cast<const Translation*>(context);
    auto* lineEnds = static_cast<std::uint32_t*>(buffer->notes);
    std::size_t used = buffer->used;
    std::int64_t lines = buffer->noted;
    TranslateEnd end = TranslateEnd::complete;
    std::int64_t k = 0;
    for (; k < count; ++k) {
        const unsigned char* entry = entries + k * EntrySize;
        if (wordAt(entry, VersionOffset) != LogRecordVersion) {
            end = TranslateEnd::wrongVersion;
            break;
        }
        if (buffer->size - used < MaxEntryLineLength) break;
        used += translation->form(entry, translation->key, buffer->bytes + used);
        lineEnds[lines++] = static_cast<std::uint32_t>(used);
    }
    buffer->used = used;
    buffer->noted = lines;
    *dealt = k;
    return static_cast<int>(end);
}

// The runner's sink: the buffer's lines appended in one write. When the write fails or comes
// up short, what landed beyond the last whole line (its notes tell where each ends) is cut off
// the file again, by the rollback rule of every writer: only while the file still ends where
// those bytes end (the file's position after the append), so that another writer's bytes after
// them stay. Answers 0, or how the translation ends.
int appendLines(void* context, const OrderedBuffer* buffer) {
    if (buffer->used == 0) return 0;
    OsFile output = static_cast<const Translation*>(context)->output;
    std::int64_t n = platform.append(output, buffer->bytes, buffer->used);
    if (n == static_cast<std::int64_t>(buffer->used)) return 0;
    const auto* lineEnds = static_cast<const std::uint32_t*>(buffer->notes);
    std::int64_t landed = n < 0 ? 0 : n;
    std::int64_t keep = 0;
    for (std::int64_t i = 0; i < buffer->noted && lineEnds[i] <= landed; ++i)
        keep = lineEnds[i];
    std::int64_t partial = landed - keep;
    if (partial > 0) cutOwnBytes(output, platform.position(output), partial);
    return static_cast<int>(failedWrite());
}

// The entry at offset when fewer than 331 bytes of it were in the file: read under the writers'
// lock, so that no writer is in the middle of it, with the size asked anew once the lock is held.
// Answers the bytes read (331 when the entry is whole by now) or a negative number; the rest is
// zero-filled.
std::int64_t readTornEntry(FileHandle input, OsFile os, std::int64_t offset,
                           unsigned char entry[LogRecordSize]) {
    std::memset(entry, 0, LogRecordSize);
    if (lockLog(input, OsLock::shared, LogLockWaitMs) == 0) return -1;
    std::int64_t got = readWhole(os, entry, LogRecordSize, offset);
    unlockLog(input);
    return got;
}

} // namespace

TranslateEnd translateEntries(FileHandle input, FileHandle output, FormEntryLine form,
                              const KeyStream* key, std::int64_t* stoppedAt) {
    OsFile in = systemFileOf(input);
    OsFile out = systemFileOf(output);
    std::int64_t position = readPosition(input);
    if (in < 0 || position < 0) return TranslateEnd::readFailed;
    if (out < 0) return TranslateEnd::writeFailed;
    Translation translation = {out, form, key};
    // The batches of entries go to the ordered runner. When no memory is to be had for chunks,
    // it goes one entry at a time with buffers on the stack: the same lines, more writes.
    char line[MaxEntryLineLength];
    std::uint32_t lineEnd = 0;
    const OrderedBuffer alone = {line, 0, MaxEntryLineLength, &lineEnd, 0};
    for (;;) {
        if (stopSignalSeen() != 0) return TranslateEnd::interrupted;
        std::int64_t size = platform.size(in);
        if (size < 0) return TranslateEnd::readFailed;
        std::int64_t whole = size > position ? (size - position) / EntrySize : 0;
        if (whole > 0) {
            std::int64_t chunkEntries = engineSizes.chunkEntries < 1 ? 1 : engineSizes.chunkEntries;
            if (chunkEntries > whole) chunkEntries = whole;
            // Room for one more line than the chunk's lines take on average, so that a chunk of
            // ordinary lines leaves in one write.
            const OrderedShape shape = {
                chunkEntries,
                engineSizes.readEntries,
                static_cast<std::size_t>(chunkEntries) * OutputBytesPerEntry + MaxEntryLineLength,
                static_cast<std::size_t>(chunkEntries) * sizeof(std::uint32_t),
                engineSizes.maxThreads,
                engineSizes.parallelFrom,
                static_cast<int>(TranslateEnd::interrupted)};
            OrderedJob job = orderedJob(&shape, in, position, whole);
            job.form = formLines;
            job.sink = appendLines;
            job.context = &translation;
            job.alone = &alone;
            OrderedEnd end = runOrdered(&job);
            position += end.done * EntrySize;
            if (end.stop == static_cast<int>(TranslateEnd::wrongVersion) && stoppedAt != nullptr)
                *stoppedAt = position;
            if (end.stop != 0) return static_cast<TranslateEnd>(end.stop);
            if (end.readError != 0) return TranslateEnd::readFailed;
            continue;
        }
        if (size <= position) return TranslateEnd::complete;
        unsigned char entry[LogRecordSize];
        std::int64_t got = readTornEntry(input, in, position, entry);
        if (got < 0) return TranslateEnd::readFailed;
        if (got == 0) return TranslateEnd::complete; // cut back below it meanwhile
        if (wordAt(entry, VersionOffset) != LogRecordVersion) {
            if (stoppedAt != nullptr) *stoppedAt = position;
            return TranslateEnd::wrongVersion;
        }
        lineEnd = static_cast<std::uint32_t>(form(entry, key, line));
        const OrderedBuffer last = {line, lineEnd, MaxEntryLineLength, &lineEnd, 1};
        if (int failed = appendLines(&translation, &last); failed != 0)
            return static_cast<TranslateEnd>(failed);
        if (got < EntrySize) return TranslateEnd::complete;
        position += EntrySize;
    }
}
