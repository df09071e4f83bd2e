#include "blockio.h"

#include "filetable.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Line ends remembered per block, so that a failed write can be cut back to a whole line; the
// shortest line either translator writes is over 20 bytes.
constexpr int MaxLineEnds = FileBlockSize / 16;
// Reads fill only the front of a block, a megabyte at a time: few enough that reading ahead in
// the background costs little to hand over, small enough that what is read is still in the cache.
constexpr int ReadBlockSize = 1 << 20;

// Besides the handles' blocks and line-end tables, one spare and one block to read ahead into: a
// block that goes out in the background trades places with the spare, so that the run goes on
// filling the other, and a block read ahead trades places with the one a reader has finished.
// Each is allocated when first needed and kept for the process's life; without it the work goes
// on without what it would have given (unbuffered, or without the background).
unsigned char* spareBlock = nullptr;
std::int64_t* spareLineEnds = nullptr;
bool spareMade = false;

// The one block of whole lines that is being appended to its file in the background, so that
// the system's copying of one block overlaps the forming of the next. Only appends go this way:
// nothing else touches the file while the block is on its way.
struct BackgroundWrite {
    bool active;
    OpenFileSlot* slot;
    OsFile os;
    unsigned char* bytes;
    std::int64_t* lineEnds;
    int lineEndCount;
    std::int64_t length;
    std::int64_t landed; // what reached the file
    int error;           // the system's error, or 0
};

BackgroundWrite background;

// The next block of a read-buffered handle, read in the background while the reader works
// through the one it has; taken only when the reader gets to that offset.
struct ReadAhead {
    bool ready; // read and not yet taken
    OpenFileSlot* slot;
    OsFile os;
    std::int64_t offset;
    std::int64_t result; // the bytes read, or the negated system error
    unsigned char* bytes;
};

ReadAhead ahead = {false, nullptr, -1, 0, 0, nullptr};

// What the worker has in hand: nothing, a block to append, or a block to read ahead.
enum class Job { none, write, read };
Job runningJob = Job::none;

// The thread that puts blocks out, started with the first, and how it is handed one block at a
// time: pending while the block is on its way. Made anew in a child process, which has none of
// its parent's threads; the parent's is left as it stands, never destroyed, so that no exit
// waits on a thread that is not there.
struct BackgroundWorker {
    std::mutex lock;
    std::condition_variable_any wake;
    bool pending = false;
    std::jthread thread;
};

BackgroundWorker* worker = nullptr;
std::int64_t workerProcess = -1;

// A block and its line-end table, or false when memory is short.
bool allocateBlock(unsigned char** block, std::int64_t** lineEnds) {
    *block = static_cast<unsigned char*>(platform.allocate(FileBlockSize));
    if (*block == nullptr) return false;
    if (lineEnds == nullptr) return true;
    *lineEnds = static_cast<std::int64_t*>(platform.allocate(MaxLineEnds * sizeof(std::int64_t)));
    if (*lineEnds != nullptr) return true;
    platform.release(*block);
    *block = nullptr;
    return false;
}

// Gives the slot its blocks the first time it needs them. When none are to be had, the handle
// goes on unbuffered: false, and nothing is pending then.
bool ensureBlocks(OpenFileSlot* slot) {
    if (slot->block != nullptr) return true;
    if (allocateBlock(&slot->block, &slot->lineEnds)) return true;
    slot->mode &= ~blockBuffered;
    return false;
}

// The spare block, allocated with the first background write; false when there is none.
bool haveSpare() {
    if (!spareMade) spareMade = allocateBlock(&spareBlock, &spareLineEnds);
    return spareMade;
}

std::int64_t wholeLinesPending(const OpenFileSlot* slot) {
    return slot->lineEndCount == 0 ? 0 : slot->lineEnds[slot->lineEndCount - 1];
}

// What of `landed` bytes lies beyond the last of the line ends.
std::int64_t beyondLastLine(const std::int64_t* lineEnds, int count, std::int64_t landed) {
    std::int64_t keep = 0;
    for (int i = 0; i < count && lineEnds[i] <= landed; ++i)
        keep = lineEnds[i];
    return landed - keep;
}

// After `landed` of `length` pending bytes reached the file, removes what landed beyond the
// last whole line among them.
void cutBackToLine(OpenFileSlot* slot, std::int64_t landed) {
    std::int64_t partial = beyondLastLine(slot->lineEnds, slot->lineEndCount, landed);
    if (partial == 0) return;
    int savedError = fileError;
    std::int64_t end = appends(slot) ? platform.fileSize(slot->os) : slot->position;
    if (end >= partial) platform.truncateFile(slot->os, end - partial);
    if (!appends(slot)) slot->position = end - partial;
    fileError = savedError;
}

void failSlot(OpenFileSlot* slot, int error) {
    slot->writeFailed = true;
    slot->failedError = error;
    slot->pendingLength = 0;
    slot->lineEndCount = 0;
}

// The background write itself: one append, and on failure the cut back to a whole line.
void appendInBackground(BackgroundWrite* write) {
    std::int64_t n =
        platform.append(write->os, write->bytes, static_cast<std::size_t>(write->length));
    write->landed = n < 0 ? 0 : n;
    write->error = n < 0 ? static_cast<int>(-n) : 0;
    if (write->landed == write->length) return;
    std::int64_t partial = beyondLastLine(write->lineEnds, write->lineEndCount, write->landed);
    if (partial == 0) return;
    std::int64_t end = platform.fileSize(write->os);
    if (end >= partial) platform.truncateFile(write->os, end - partial);
}

// Waits for the background write, if any, and gives its block back as the spare; a write that
// failed or came up short makes its handle fail from then on.
void backgroundLoop(const std::stop_token& stop, BackgroundWorker* self) {
    std::unique_lock<std::mutex> hold(self->lock);
    for (;;) {
        if (!self->wake.wait(hold, stop, [self] { return self->pending; })) return;
        hold.unlock();
        if (runningJob == Job::write)
            appendInBackground(&background);
        else
            ahead.result = platform.readAt(ahead.os, ahead.bytes, ReadBlockSize, ahead.offset);
        hold.lock();
        self->pending = false;
        self->wake.notify_all();
    }
}

// The worker of this process, started when first needed.
BackgroundWorker* processWorker() {
    std::int64_t process = platform.processId();
    if (worker == nullptr || workerProcess != process) {
        BackgroundWorker* fresh = new BackgroundWorker;
        fresh->thread = std::jthread(backgroundLoop, fresh); // may throw: none is recorded then
        worker = fresh;
        workerProcess = process;
    }
    return worker;
}

// Waits for what the worker has in hand. A block appended gives its buffer back as the spare,
// and one that failed or came up short makes its handle fail from then on; a block read ahead
// waits to be taken.
void finishBackgroundJob() {
    if (runningJob == Job::none) return;
    if (worker != nullptr && workerProcess == platform.processId()) {
        std::unique_lock<std::mutex> hold(worker->lock);
        worker->wake.wait(hold, [] { return !worker->pending; });
    }
    Job finished = runningJob;
    runningJob = Job::none;
    if (finished == Job::read) {
        ahead.ready = true;
        return;
    }
    background.active = false;
    spareBlock = background.bytes;
    spareLineEnds = background.lineEnds;
    if (background.landed != background.length) failSlot(background.slot, background.error);
}

// Gives the worker its job; false when no thread is to be had.
bool handToWorker(Job job) {
    try {
        BackgroundWorker* self = processWorker();
        runningJob = job;
        {
            std::lock_guard<std::mutex> hold(self->lock);
            self->pending = true;
        }
        self->wake.notify_all();
        return true;
    } catch (...) {
        runningJob = Job::none;
        return false;
    }
}

// Reads the block after the reader's in the background, when the worker is free and the reader's
// block is full (a short one stands at the end of the file, for now).
void startReadAhead(OpenFileSlot* slot) {
    if (runningJob != Job::none || ahead.ready || slot->blockLength < ReadBlockSize) return;
    if (ahead.bytes == nullptr && !allocateBlock(&ahead.bytes, nullptr)) return;
    ahead.slot = slot;
    ahead.os = slot->os;
    ahead.offset = slot->blockOffset + slot->blockLength;
    handToWorker(Job::read);
}

// Hands the first `length` pending bytes, whole lines, to the background; the rest moves to the
// front of the spare block, which becomes the handle's.
void startBackgroundWrite(OpenFileSlot* slot, std::int64_t length) {
    int whole = 0;
    while (whole < slot->lineEndCount && slot->lineEnds[whole] <= length)
        ++whole;
    background = {true, slot, slot->os, slot->block, slot->lineEnds, whole, length, 0, 0};
    std::memcpy(spareBlock, slot->block + length,
                static_cast<std::size_t>(slot->pendingLength - length));
    int kept = 0;
    for (int i = whole; i < slot->lineEndCount; ++i)
        spareLineEnds[kept++] = slot->lineEnds[i] - length;
    slot->block = spareBlock;
    slot->lineEnds = spareLineEnds;
    slot->pendingLength -= length;
    slot->lineEndCount = kept;
    spareBlock = nullptr;
    spareLineEnds = nullptr;
    if (!handToWorker(Job::write)) {
        appendInBackground(&background); // no thread to be had: the write goes out here
        runningJob = Job::write;
        finishBackgroundJob();
    }
}

// Hands the first `length` pending bytes to the system in one write: an append of whole lines
// in the background, anything else here and now. On failure the file is cut back to a whole
// line and the handle fails from then on; a background write's failure shows at the next.
bool putOut(OpenFileSlot* slot, std::int64_t length) {
    finishBackgroundJob();
    if (slot->writeFailed) {
        fileError = slot->failedError != 0 ? slot->failedError : EIO;
        return false;
    }
    if (length == 0) return true;
    if (appends(slot) && length <= wholeLinesPending(slot) && haveSpare()) {
        startBackgroundWrite(slot, length);
        return true;
    }
    std::int64_t n = systemWrite(slot, slot->block, length);
    if (n == length) {
        std::memmove(slot->block, slot->block + length,
                     static_cast<std::size_t>(slot->pendingLength - length));
        slot->pendingLength -= length;
        int kept = 0;
        for (int i = 0; i < slot->lineEndCount; ++i)
            if (slot->lineEnds[i] > length) slot->lineEnds[kept++] = slot->lineEnds[i] - length;
        slot->lineEndCount = kept;
        return true;
    }
    cutBackToLine(slot, n < 0 ? 0 : n);
    failSlot(slot, n < 0 ? fileError : 0);
    return false;
}

std::int64_t bufferedWrite(OpenFileSlot* slot, const void* data, std::int64_t count) {
    if (slot->writeFailed) {
        if (fileError == 0) fileError = EIO;
        return -1;
    }
    if (slot->pendingLength + count > FileBlockSize) {
        if (!putOut(slot, wholeLinesPending(slot))) return -1;
        // A line longer than a block goes out as it stands.
        if (slot->pendingLength + count > FileBlockSize && !putOut(slot, slot->pendingLength))
            return -1;
    }
    if (count > FileBlockSize) {
        finishBackgroundJob();
        std::int64_t n = systemWrite(slot, data, count);
        if (n != count) slot->writeFailed = true;
        return n;
    }
    std::memcpy(slot->block + slot->pendingLength, data, static_cast<std::size_t>(count));
    slot->pendingLength += count;
    return count;
}

void markLineEnd(OpenFileSlot* slot) {
    if (slot->lineEndCount == MaxLineEnds && !putOut(slot, wholeLinesPending(slot))) return;
    slot->lineEnds[slot->lineEndCount++] = slot->pendingLength;
}

bool flushSlot(OpenFileSlot* slot) {
    if (!writesInBlocks(slot)) return true;
    bool handedOver = putOut(slot, wholeLinesPending(slot));
    finishBackgroundJob();
    if (handedOver && slot->writeFailed)
        fileError = slot->failedError != 0 ? slot->failedError : EIO;
    return handedOver && !slot->writeFailed;
}

std::int64_t bufferedRead(OpenFileSlot* slot, unsigned char* out, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t blockEnd = slot->blockOffset + slot->blockLength;
        if (slot->position >= slot->blockOffset && slot->position < blockEnd) {
            std::int64_t take = blockEnd - slot->position;
            if (take > count - done) take = count - done;
            std::memcpy(out + done, slot->block + (slot->position - slot->blockOffset),
                        static_cast<std::size_t>(take));
            done += take;
            slot->position += take;
            continue;
        }
        if (runningJob == Job::read && ahead.slot == slot) finishBackgroundJob();
        std::int64_t n;
        if (ahead.ready && ahead.slot == slot && ahead.offset == slot->position &&
            ahead.result != 0) {
            // The block read ahead is the one wanted: it trades places with the one used up.
            ahead.ready = false;
            n = ahead.result;
            if (n > 0) std::swap(slot->block, ahead.bytes);
        } else {
            if (ahead.slot == slot) ahead.ready = false;
            n = platform.readAt(slot->os, slot->block, ReadBlockSize, slot->position);
        }
        if (n < 0) {
            setError(n);
            slot->blockLength = 0;
            return -1;
        }
        slot->blockOffset = slot->position;
        slot->blockLength = n;
        if (n == 0) break;
        startReadAhead(slot);
    }
    return done;
}

std::int64_t bufferedBytes(const OpenFileSlot* slot) {
    if (!readsInBlocks(slot)) return 0;
    std::int64_t blockEnd = slot->blockOffset + slot->blockLength;
    if (slot->position < slot->blockOffset || slot->position >= blockEnd) return 0;
    return blockEnd - slot->position;
}

} // namespace

// Forgets a block read ahead for slot, as when it is closed.
void dropReadAhead(OpenFileSlot* slot) {
    if (runningJob == Job::read && ahead.slot == slot) finishBackgroundJob();
    if (ahead.slot == slot) ahead.ready = false;
}

bool flushBlocks(OpenFileSlot* slot) {
    return flushSlot(slot);
}

std::int64_t readFromBlocks(OpenFileSlot* slot, unsigned char* out, std::int64_t count) {
    if (ensureBlocks(slot)) return bufferedRead(slot, out, count);
    std::int64_t n =
        platform.readAt(slot->os, out, static_cast<std::size_t>(count), slot->position);
    if (n < 0) {
        setError(n);
        return -1;
    }
    slot->position += n;
    return n;
}

std::int64_t writeToBlock(OpenFileSlot* slot, const void* data, std::int64_t count) {
    if (ensureBlocks(slot)) return bufferedWrite(slot, data, count);
    return systemWrite(slot, data, count);
}

int writeLineToBlock(OpenFileSlot* slot, const void* data, std::int64_t count) {
    if (writeToBlock(slot, data, count) != count) return 0;
    if (!writesInBlocks(slot)) return 1;
    markLineEnd(slot);
    return slot->writeFailed ? 0 : 1;
}

std::int64_t bytesInBlock(const OpenFileSlot* slot) {
    return bufferedBytes(slot);
}

const unsigned char* readInPlace(FileHandle file, std::int64_t count) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr || bufferedBytes(slot) < count) return nullptr;
    const unsigned char* bytes = slot->block + (slot->position - slot->blockOffset);
    slot->position += count;
    return bytes;
}

char* lineRoom(FileHandle file, std::int64_t room) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr || !writesInBlocks(slot) || slot->writeFailed || room > FileBlockSize)
        return nullptr;
    if (!ensureBlocks(slot)) return nullptr;
    if ((slot->pendingLength + room > FileBlockSize || slot->lineEndCount == MaxLineEnds) &&
        !putOut(slot, wholeLinesPending(slot)))
        return nullptr;
    if (slot->pendingLength + room > FileBlockSize) return nullptr; // a partial line stands
    return reinterpret_cast<char*>(slot->block + slot->pendingLength);
}

int takeLine(FileHandle file, const char* line, std::int64_t length) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return 0;
    if (!writesInBlocks(slot) ||
        line != reinterpret_cast<const char*>(slot->block + slot->pendingLength))
        return writeWholeLine(file, line, length);
    if (slot->writeFailed) return 0;
    slot->pendingLength += length;
    markLineEnd(slot);
    return slot->writeFailed ? 0 : 1;
}

int flushFile(FileHandle file) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return 0;
    return flushSlot(slot) ? 1 : 0;
}

void flushAllFiles() {
    for (OpenFileSlot& slot : fileSlots)
        if (slot.inUse) flushSlot(&slot);
    finishBackgroundJob();
}
