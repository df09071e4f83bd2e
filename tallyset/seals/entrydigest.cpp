/*
 * Computes the digests of a range of log entries on several threads. digestEntries sets up one
 * shared DigestWork and a crew of workers, the calling thread among them; each claims blocks from
 * an atomic counter, reads them into its own buffer and writes the digests to their places in the
 * caller's array. Blocks do not overlap, so the array needs no lock, and only the counter, the
 * shortfall and the first error are shared for writing.
 */
#include "entrydigest.h"

#include "logrecord.h"
#include "ordered.h"

#include <atomic>

namespace {

// Entries a worker reads and digests at a time: about 1.3 MB, a few slices of the cache.
constexpr std::int64_t BlockEntries = 4096;
constexpr int MaxWorkers = 16;

struct DigestWork {
    OsFile log;
    std::int64_t first;
    std::int64_t count;
    unsigned char* digests;
    // Goes past the last block as workers find nothing left; digestBlocks checks for that.
    std::atomic<std::int64_t> nextBlock{0};
    std::atomic<std::int64_t> whole{0}; // the fewest entries found there, or count
    std::atomic<std::int64_t> error{0};
};

struct Worker {
    DigestWork* work;
    unsigned char* buffer;
    std::int64_t thread;
};

void digestBlocks(DigestWork* work, unsigned char* buffer) {
    std::int64_t blocks = (work->count + BlockEntries - 1) / BlockEntries;
    for (;;) {
        std::int64_t block = work->nextBlock.fetch_add(1);
        if (block >= blocks || work->error.load() != 0) return;
        std::int64_t from = block * BlockEntries;
        // The last block may be short: of 5000 entries, block 1 starts at 4096 and wants 904.
        std::int64_t want = work->count - from < BlockEntries ? work->count - from : BlockEntries;
        std::int64_t got =
            readWhole(work->log, buffer, want * EntrySize, (work->first + from) * EntrySize);
        if (got < 0) {
            std::int64_t none = 0;
            // Only the first error is kept; the others stop at their next claim.
            work->error.compare_exchange_strong(none, got);
            return;
        }
        // Rounds down, so a torn entry at the end gets no digest.
        std::int64_t entries = got / EntrySize;
        for (std::int64_t i = 0; i < entries; ++i)
            digestOf(buffer + i * EntrySize, LogRecordSize,
                     work->digests + (from + i) * static_cast<std::int64_t>(DigestSize));
        if (entries < want) {
            std::int64_t found = from + entries;
            // Lowers whole to the smallest shortfall; a failed exchange reloads seen and the test
            // is made again.
            std::int64_t seen = work->whole.load();
            while (found < seen && !work->whole.compare_exchange_weak(seen, found)) {
            }
        }
    }
}

void runWorker(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    digestBlocks(worker->work, worker->buffer);
}

} // namespace

std::int64_t digestEntries(OsFile log, std::int64_t first, std::int64_t count,
                           unsigned char* digests, std::int64_t* whole) {
    DigestWork work;
    work.log = log;
    work.first = first;
    work.count = count;
    work.digests = digests;
    work.whole.store(count);
    *whole = 0;
    if (count <= 0) return 0;
    std::int64_t blocks = (count + BlockEntries - 1) / BlockEntries;
    int workers = platform.processorCount();
    if (workers > MaxWorkers) workers = MaxWorkers;
    if (workers > blocks) workers = static_cast<int>(blocks);
    if (workers < 1) workers = 1;
    constexpr auto BufferSize = static_cast<std::size_t>(BlockEntries * EntrySize);
    Worker crew[MaxWorkers];
    int started = 0;
    // The caller is the first worker; each other has a buffer and a thread where they can be had.
    for (int i = 0; i < workers; ++i) {
        crew[i].work = &work;
        crew[i].buffer = static_cast<unsigned char*>(platform.allocate(BufferSize));
        crew[i].thread = -1;
        if (crew[i].buffer == nullptr) break;
        // Counts buffers, not threads: a worker whose thread did not start still has one to
        // release.
        ++started;
        if (i > 0) crew[i].thread = platform.startThread(runWorker, &crew[i]);
    }
    if (started == 0) return -osError.noMemory;
    digestBlocks(&work, crew[0].buffer);
    // Work and crew live on this stack, so every thread must be joined before returning, on error
    // too.
    for (int i = 0; i < started; ++i) {
        if (crew[i].thread >= 0) platform.joinThread(crew[i].thread);
        platform.release(crew[i].buffer);
    }
    // A worker that could not start leaves its blocks to the others: the caller claims them.
    if (work.error.load() != 0) return work.error.load();
    *whole = work.whole.load();
    return 0;
}
