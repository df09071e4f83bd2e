#include "engine.h"

#include "logcreate.h"
#include "loglock.h"
#include "logrecord.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

EngineSizes engineSizes = DefaultEngineSizes;

namespace {

constexpr std::int64_t EntrySize = static_cast<std::int64_t>(LogRecordSize);

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int MaxWorkers = 16;
// The lines of a chunk are gathered in a buffer of this many bytes per entry, and written when
// it is full or the chunk is done: most lines are shorter, and a longer run of them costs only
// an extra write.
constexpr std::size_t OutputBytesPerEntry = 352;

// One batch: the whole entries that lay in the log when it began, cut into chunks. Chunks are
// claimed in order; each waits for its turn to write, so the output keeps the log's order. The
// holder of the turn alone writes and alone decides that the batch stops.
struct Batch {
    OsFile input;
    OsFile output;
    FormEntryLine form;
    const KeyStream* key;
    std::int64_t start; // the offset of the batch's first entry
    std::int64_t entries;
    std::int64_t chunkEntries;
    std::int64_t readEntries; // entries read at a time, no more than chunkEntries
    std::int64_t chunks;
    std::size_t outputRoom;

    std::mutex lock;
    // The chunk that waits for its turn waits on turnCame[chunk % MaxWorkers], so that passing
    // the turn wakes that one thread alone: waking every waiter would make the next writer
    // queue for the lock behind the others, with the output idle meanwhile. The chunks in
    // hand are consecutive and no more than the workers, so no two share a place.
    std::condition_variable turnCame[MaxWorkers];
    std::int64_t nextChunk = 0;
    std::int64_t turn = 0;
    bool stopped = false;
    TranslateEnd end = TranslateEnd::complete;
    std::int64_t entriesDone = 0; // entries before the one the batch stopped at
};

// A worker's buffers: a chunk's entries, its lines, and where each line ends.
struct Worker {
    Batch* batch;
    unsigned char* entries;
    char* lines;
    std::uint32_t* lineEnds;
    std::int64_t thread;
};

bool isCurrentVersion(const unsigned char* entry) {
    unsigned version = wordAt(entry, VersionOffset);
    return version == LogRecordVersion;
}

// Reads count bytes at offset, fewer only at the end of the file; the bytes read or -1.
std::int64_t readFully(OsFile file, unsigned char* into, std::int64_t count, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t n = platform.readAt(file, into + done, static_cast<std::size_t>(count - done),
                                         offset + done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Appends length bytes of whole lines, lines of them, in one write. When the write fails or
// comes up short, what landed beyond the last whole line is cut off the file again, by the
// rollback rule of every writer: only while the file still ends where those bytes end (the
// file's position after the append), so that another writer's bytes after them stay.
bool appendLines(OsFile output, const char* bytes, std::size_t length,
                 const std::uint32_t* lineEnds, std::int64_t lines) {
    std::int64_t n = platform.append(output, bytes, length);
    if (n == static_cast<std::int64_t>(length)) return true;
    std::int64_t landed = n < 0 ? 0 : n;
    std::int64_t keep = 0;
    for (std::int64_t i = 0; i < lines && lineEnds[i] <= landed; ++i)
        keep = lineEnds[i];
    std::int64_t partial = landed - keep;
    if (partial > 0) cutOwnBytes(output, platform.filePosition(output), partial);
    return false;
}

// Waits until chunk may write; false when an earlier chunk stopped the batch.
bool waitForTurn(Batch* batch, std::int64_t chunk) {
    std::unique_lock<std::mutex> hold(batch->lock);
    batch->turnCame[chunk % MaxWorkers].wait(
        hold, [&] { return batch->turn == chunk || batch->stopped; });
    return !batch->stopped;
}

// Ends chunk's turn: entriesDone entries of the batch are dealt with, and the batch stops
// unless the chunk ended complete and whole.
void passTurn(Batch* batch, TranslateEnd end, std::int64_t entriesDone, bool stop) {
    bool stopped;
    std::int64_t turn;
    {
        std::lock_guard<std::mutex> hold(batch->lock);
        batch->entriesDone = entriesDone;
        if (end != TranslateEnd::complete || stop) {
            batch->stopped = true;
            batch->end = end;
        }
        stopped = batch->stopped;
        turn = ++batch->turn;
    }
    if (!stopped) {
        batch->turnCame[turn % MaxWorkers].notify_one();
        return;
    }
    for (std::condition_variable& waiting : batch->turnCame)
        waiting.notify_all();
}

TranslateEnd failedWrite() {
    return stopSignalSeen() != 0 ? TranslateEnd::interrupted : TranslateEnd::writeFailed;
}

// Where a chunk's forming stands: its lines gathered so far and whether it holds the turn.
struct ChunkLines {
    std::int64_t chunk;
    bool holdsTurn;
    std::size_t used;
    std::int64_t lines;
};

// Forms count entries into the worker's lines. When the lines would overflow, the chunk takes
// its turn and writes what it has. Answers how far it got in *formed; false when an earlier
// chunk stopped the batch while this one waited for its turn.
bool formEntries(Worker* worker, ChunkLines* at, std::int64_t count, std::int64_t* formed,
                 TranslateEnd* end) {
    Batch* batch = worker->batch;
    std::int64_t k = 0;
    for (; k < count; ++k) {
        const unsigned char* entry = worker->entries + k * LogRecordSize;
        if (!isCurrentVersion(entry)) {
            *end = TranslateEnd::wrongVersion;
            break;
        }
        if (stopSignalSeen() != 0) {
            *end = TranslateEnd::interrupted;
            break;
        }
        if (batch->outputRoom - at->used < MaxEntryLineLength) {
            if (!at->holdsTurn && !waitForTurn(batch, at->chunk)) return false;
            at->holdsTurn = true;
            bool written =
                appendLines(batch->output, worker->lines, at->used, worker->lineEnds, at->lines);
            at->used = 0;
            at->lines = 0;
            if (!written) {
                *end = failedWrite();
                break;
            }
        }
        at->used += batch->form(entry, batch->key, worker->lines + at->used);
        worker->lineEnds[at->lines++] = static_cast<std::uint32_t>(at->used);
    }
    *formed = k;
    return true;
}

// Claims chunks until none is left or the batch stops: reads each a piece at a time, small
// enough that the entries are still in the processor's cache when they are formed, and writes
// its lines in its turn, holding the turn from its first write when they fill the buffer.
void runChunks(Worker* worker) {
    Batch* batch = worker->batch;
    for (;;) {
        std::int64_t chunk;
        {
            std::lock_guard<std::mutex> hold(batch->lock);
            if (batch->stopped || batch->nextChunk >= batch->chunks) return;
            chunk = batch->nextChunk++;
        }
        std::int64_t first = chunk * batch->chunkEntries;
        std::int64_t count = batch->entries - first;
        if (count > batch->chunkEntries) count = batch->chunkEntries;
        TranslateEnd end = TranslateEnd::complete;
        ChunkLines at = {chunk, false, 0, 0};
        std::int64_t done = 0;
        bool cutShort = false;
        while (end == TranslateEnd::complete && done < count && !cutShort) {
            if (stopSignalSeen() != 0) {
                end = TranslateEnd::interrupted;
                break;
            }
            std::int64_t piece = count - done;
            if (piece > batch->readEntries) piece = batch->readEntries;
            std::int64_t got = readFully(batch->input, worker->entries, piece * EntrySize,
                                         batch->start + (first + done) * EntrySize);
            if (got < 0) {
                end = TranslateEnd::readFailed;
                break;
            }
            std::int64_t whole = got / EntrySize;
            cutShort = whole < piece;
            std::int64_t formed = 0;
            if (!formEntries(worker, &at, whole, &formed, &end)) return;
            done += formed;
        }
        if (!at.holdsTurn && !waitForTurn(batch, chunk)) return;
        if (at.used > 0 &&
            !appendLines(batch->output, worker->lines, at.used, worker->lineEnds, at.lines))
            end = failedWrite();
        // A chunk read short (the log was cut meanwhile) ends the batch; the run then asks
        // for the log's size anew.
        passTurn(batch, end, first + done, cutShort);
    }
}

void runWorker(void* worker) {
    runChunks(static_cast<Worker*>(worker));
}

// Gives a worker buffers for chunks of chunkEntries read readEntries at a time; false when
// memory is short.
bool equipWorker(Worker* worker, Batch* batch) {
    std::size_t entryBytes = static_cast<std::size_t>(batch->readEntries) * LogRecordSize;
    std::size_t endBytes = static_cast<std::size_t>(batch->chunkEntries) * sizeof(std::uint32_t);
    auto* memory =
        static_cast<unsigned char*>(platform.allocate(endBytes + entryBytes + batch->outputRoom));
    if (memory == nullptr) return false;
    *worker = {batch, memory + endBytes, reinterpret_cast<char*>(memory + endBytes + entryBytes),
               reinterpret_cast<std::uint32_t*>(memory), -1};
    return true;
}

void releaseWorker(Worker* worker) {
    platform.release(worker->lineEnds);
}

// How many threads a batch of entries gets.
int threadsFor(std::int64_t entries, std::int64_t chunks) {
    if (entries < engineSizes.parallelFrom) return 1;
    int threads = engineSizes.maxThreads;
    int processors = platform.processorCount();
    if (threads > processors) threads = processors;
    if (threads > MaxWorkers) threads = MaxWorkers;
    if (threads > chunks) threads = static_cast<int>(chunks);
    return threads < 1 ? 1 : threads;
}

struct BatchResult {
    TranslateEnd end;
    std::int64_t entriesDone;
};

// Translates the entries whole entries from offset start. When no memory is to be had for
// chunks, it goes one entry at a time with buffers on the stack: the same lines, more writes.
BatchResult runBatch(OsFile input, OsFile output, FormEntryLine form, const KeyStream* key,
                     std::int64_t start, std::int64_t entries) {
    Batch batch;
    batch.input = input;
    batch.output = output;
    batch.form = form;
    batch.key = key;
    batch.start = start;
    batch.entries = entries;
    batch.chunkEntries = engineSizes.chunkEntries < 1 ? 1 : engineSizes.chunkEntries;
    if (batch.chunkEntries > entries) batch.chunkEntries = entries;
    batch.readEntries = engineSizes.readEntries < 1 ? 1 : engineSizes.readEntries;
    if (batch.readEntries > batch.chunkEntries) batch.readEntries = batch.chunkEntries;
    // Room for one more line than the chunk's lines take on average, so that a chunk of
    // ordinary lines leaves in one write.
    batch.outputRoom =
        static_cast<std::size_t>(batch.chunkEntries) * OutputBytesPerEntry + MaxEntryLineLength;
    batch.chunks = (entries + batch.chunkEntries - 1) / batch.chunkEntries;

    Worker workers[MaxWorkers];
    int wanted = threadsFor(entries, batch.chunks);
    int equipped = 0;
    while (equipped < wanted && equipWorker(&workers[equipped], &batch))
        ++equipped;
    if (equipped == 0) {
        unsigned char entry[LogRecordSize];
        char line[MaxEntryLineLength];
        std::uint32_t lineEnd;
        batch.chunkEntries = 1;
        batch.readEntries = 1;
        batch.chunks = entries;
        batch.outputRoom = MaxEntryLineLength;
        Worker alone = {&batch, entry, line, &lineEnd, -1};
        runChunks(&alone);
        return {batch.end, batch.entriesDone};
    }
    int started = 1;
    for (int i = 1; i < equipped; ++i) {
        workers[i].thread = platform.startThread(runWorker, &workers[i]);
        if (workers[i].thread < 0) break; // the threads started do the work
        ++started;
    }
    runChunks(&workers[0]);
    for (int i = 1; i < started; ++i)
        platform.joinThread(workers[i].thread);
    for (int i = 0; i < equipped; ++i)
        releaseWorker(&workers[i]);
    return {batch.end, batch.entriesDone};
}

// The entry at offset when fewer than 331 bytes of it were in the file: read under the writers'
// lock, so that no writer is in the middle of it, with the size asked anew once the lock is held.
// Answers the bytes read (331 when the entry is whole by now) or -1; the rest is zero-filled.
std::int64_t readTornEntry(FileHandle input, OsFile os, std::int64_t offset,
                           unsigned char entry[LogRecordSize]) {
    std::memset(entry, 0, LogRecordSize);
    if (lockLog(input, OsLock::shared, LogLockWaitMs) == 0) return -1;
    std::int64_t got = readFully(os, entry, LogRecordSize, offset);
    unlockLog(input);
    return got;
}

} // namespace

void noteStopSignal(int signal) {
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
}

int stopSignalSeen() {
    return stopSignal.load(std::memory_order_relaxed);
}

TranslateEnd translateEntries(FileHandle input, FileHandle output, FormEntryLine form,
                              const KeyStream* key) {
    OsFile in = systemFileOf(input);
    OsFile out = systemFileOf(output);
    std::int64_t position = readPosition(input);
    if (in < 0 || position < 0) return TranslateEnd::readFailed;
    if (out < 0) return TranslateEnd::writeFailed;
    for (;;) {
        if (stopSignalSeen() != 0) return TranslateEnd::interrupted;
        std::int64_t size = platform.fileSize(in);
        if (size < 0) return TranslateEnd::readFailed;
        std::int64_t whole = size > position ? (size - position) / EntrySize : 0;
        if (whole > 0) {
            BatchResult result = runBatch(in, out, form, key, position, whole);
            position += result.entriesDone * EntrySize;
            if (result.end != TranslateEnd::complete) return result.end;
            continue;
        }
        if (size <= position) return TranslateEnd::complete;
        unsigned char entry[LogRecordSize];
        std::int64_t got = readTornEntry(input, in, position, entry);
        if (got < 0) return TranslateEnd::readFailed;
        if (got == 0) return TranslateEnd::complete; // cut back below it meanwhile
        if (!isCurrentVersion(entry)) return TranslateEnd::wrongVersion;
        char line[MaxEntryLineLength];
        std::uint32_t lineEnd = static_cast<std::uint32_t>(form(entry, key, line));
        if (!appendLines(out, line, lineEnd, &lineEnd, 1)) return failedWrite();
        if (got < EntrySize) return TranslateEnd::complete;
        position += EntrySize;
    }
}
