#include "ordered.h"

#include "logrecord.h"
#include "stopsignal.h"

#include <condition_variable>
#include <mutex>

namespace {

struct Worker;

// What became of a part: what the holder of its turn records when the turn passes on.
struct PartEnd {
    std::int64_t part;
    std::int64_t first; // its first entry
    std::int64_t done;  // its entries dealt with
    int stop;           // the former's or the sink's stop code, or 0
    int readError;
    bool cutShort; // read short, or (soundOnly) ended before an entry that is not sound
    bool unsound;
};

// One run. Parts are claimed in order; each waits for its turn to hand over its bytes, so the
// sink keeps the log's order. The holder of the turn alone calls the sink and alone decides that
// the run stops.
struct Run {
    const OrderedJob* job;
    std::int64_t partEntries;
    std::int64_t sliceEntries; // no more than partEntries
    std::int64_t parts;

    std::mutex lock;
    // The part that waits for its turn waits on turnCame[part % OrderedMaxWorkers], so that
    // passing the turn wakes that one thread alone: waking every waiter would make the next
    // holder queue for the lock behind the others, with the sink idle meanwhile. The parts in
    // hand are consecutive and no more than the workers, so no two share a place.
    std::condition_variable turnCame[OrderedMaxWorkers];
    // A worker whose part is formed whole and waits for its turn, at the same place: the holder
    // of the turn before hands that part to the sink itself and passes the turn on, so that no
    // hand-over waits for a sleeping thread to wake. Waking takes longer than a part of most
    // sinks: parts whose turn passed only by waking their threads would wait for one waking
    // after the other, the sink idle meanwhile, for the rest of the run.
    Worker* ready[OrderedMaxWorkers] = {};
    std::int64_t nextPart = 0;
    std::int64_t turn = 0;
    bool stopped = false;
    OrderedEnd end = {0, 0, 0, 0, false};
};

// A worker's memory: a slice of entries, and its buffer; and, while its part waits for its turn
// formed whole, what became of it and whether the holder before handed it on.
struct Worker {
    Run* run;
    unsigned char* entries;
    OrderedBuffer buffer;
    std::int64_t thread;
    PartEnd formed;
    bool handed;
    bool sunkWell; // handed: the sink answered 0 for its buffer
};

// Records, under the lock, what became of the part whose turn it is, and passes the turn on.
void settlePart(Run* run, const PartEnd& end) {
    run->end.done = end.first + end.done;
    if (end.stop != 0 || end.readError != 0 || end.cutShort) {
        run->stopped = true;
        run->end.stop = end.stop;
        run->end.readError = end.readError;
        run->end.unsound = end.unsound && end.stop == 0 && end.readError == 0;
    }
    ++run->turn;
}

// Passes the turn on after the holder's own part, mine, went to the sink; then hands to the sink
// each part after it that is formed whole and waits, and wakes its worker, and the next part's.
void passTurn(Run* run, const PartEnd& mine) {
    std::unique_lock<std::mutex> hold(run->lock);
    settlePart(run, mine);
    std::int64_t woken[OrderedMaxWorkers]; // the other workers' parts: fewer than their places
    int handed = 0;
    while (!run->stopped) {
        Worker* next = run->ready[run->turn % OrderedMaxWorkers];
        if (next == nullptr || next->formed.part != run->turn) break;
        run->ready[run->turn % OrderedMaxWorkers] = nullptr;
        hold.unlock();
        int failed = run->job->sink(run->job->context, &next->buffer);
        hold.lock();
        if (failed != 0) next->formed.stop = failed;
        next->sunkWell = failed == 0;
        settlePart(run, next->formed);
        next->handed = true;
        woken[handed++] = next->formed.part;
    }
    bool stopped = run->stopped;
    std::int64_t turn = run->turn;
    hold.unlock();
    if (stopped) {
        for (std::condition_variable& waiting : run->turnCame)
            waiting.notify_all();
        return;
    }
    for (int i = 0; i < handed; ++i)
        run->turnCame[woken[i] % OrderedMaxWorkers].notify_all();
    run->turnCame[turn % OrderedMaxWorkers].notify_all();
}

// Waits for the turn of the worker's part. A part formed whole (whole) waits where the holder
// before hands it on, and never takes the turn itself. Answers 1 when the turn came, 0 when the
// part was handed on (the run may have stopped behind it), -1 when the run stopped before.
int awaitTurn(Worker* worker, const PartEnd& formed, bool whole) {
    Run* run = worker->run;
    std::unique_lock<std::mutex> hold(run->lock);
    auto place = static_cast<std::size_t>(formed.part % OrderedMaxWorkers);
    if (whole && run->turn != formed.part && !run->stopped) {
        worker->formed = formed;
        worker->handed = false;
        run->ready[place] = worker;
        while (!worker->handed && !run->stopped)
            run->turnCame[place].wait(hold);
        if (run->ready[place] == worker) run->ready[place] = nullptr;
        return worker->handed ? 0 : -1;
    }
    while (run->turn != formed.part && !run->stopped)
        run->turnCame[place].wait(hold);
    return run->stopped ? -1 : 1;
}

// Claims parts until none is left or the run stops, and reads and forms each a slice at a time,
// each formed while its entries are still in the processor's cache. A part whose bytes fill the
// buffer takes its turn early and keeps it. A part read short (the log was cut meanwhile), a
// failed read and a stop code end the run after the entries before them.
void runParts(Worker* worker) {
    Run* run = worker->run;
    const OrderedJob* job = run->job;
    for (;;) {
        std::int64_t part;
        {
            std::lock_guard<std::mutex> hold(run->lock);
            if (run->stopped || run->nextPart >= run->parts) return;
            part = run->nextPart++;
        }
        std::int64_t first = part * run->partEntries;
        std::int64_t count = job->entries - first;
        if (count > run->partEntries) count = run->partEntries;
        worker->buffer.used = 0;
        worker->buffer.noted = 0;
        bool holdsTurn = false;
        bool cutShort = false;
        bool unsound = false; // the slice in hand ends before an entry that is not sound
        int stop = 0;
        int readError = 0;
        std::int64_t done = 0;   // the part's entries dealt with
        std::int64_t whole = 0;  // the whole entries of the slice in hand
        std::int64_t k = 0;      // those of them dealt with
        std::int64_t offset = 0; // where the slice lies in the log
        bool taken = false;      // the sink took the buffer last handed to it
        for (;;) {
            // Form until the buffer is full or the part ends, reading a slice when the last
            // one is formed.
            bool full = false;
            while (stop == 0 && !full) {
                if (k == whole) {
                    if (done >= count || cutShort) break;
                    if (job->stopCode != 0 && stopSignalSeen() != 0) {
                        stop = job->stopCode;
                        break;
                    }
                    std::int64_t slice = count - done;
                    if (slice > run->sliceEntries) slice = run->sliceEntries;
                    offset = job->start + (first + done) * EntrySize;
                    std::int64_t got =
                        readWhole(job->input, worker->entries, slice * EntrySize, offset);
                    if (got < 0) {
                        readError = static_cast<int>(-got);
                        break;
                    }
                    whole = got / EntrySize;
                    k = 0;
                    cutShort = whole < slice;
                    if (job->soundOnly) {
                        std::int64_t sound = 0;
                        while (sound < whole && isSoundEntry(worker->entries + sound * EntrySize))
                            ++sound;
                        unsound = sound < whole;
                        whole = sound;
                        cutShort = cutShort || unsound;
                    }
                    continue;
                }
                std::int64_t dealt = 0;
                stop = job->form(job->context, worker->entries + k * EntrySize, whole - k,
                                 offset + k * EntrySize, &worker->buffer, &dealt);
                k += dealt;
                done += dealt;
                full = stop == 0 && k < whole;
            }
            // The bytes go in the part's turn, which a part whose bytes fill the buffer takes
            // early and keeps.
            bool handed = false;
            taken = false;
            if (!holdsTurn) {
                PartEnd formed = {part, first, done, stop, readError, cutShort, unsound};
                int came = awaitTurn(worker, formed, !full);
                if (came < 0) return;
                handed = came == 0;
                holdsTurn = !handed;
            }
            int failed = 0;
            if (!handed) failed = job->sink(job->context, &worker->buffer);
            taken = handed ? worker->sunkWell : failed == 0;
            if (failed != 0) stop = failed;
            if (!full || failed != 0) break;
            if (job->afterTurn != nullptr) job->afterTurn(job->context, &worker->buffer);
            worker->buffer.used = 0;
            worker->buffer.noted = 0;
        }
        // The turn passes on with the entries dealt with so far; a stop, a failed read or a
        // part read short ends the run there, and wakes every waiter to see it.
        if (holdsTurn) passTurn(run, {part, first, done, stop, readError, cutShort, unsound});
        if (job->afterTurn != nullptr && taken) job->afterTurn(job->context, &worker->buffer);
    }
}

void runWorker(void* worker) {
    runParts(static_cast<Worker*>(worker));
}

// The slice of a run of job: no more entries than a part.
std::int64_t sliceOf(const OrderedJob* job) {
    std::int64_t part = job->partEntries < 1 ? 1 : job->partEntries;
    std::int64_t slice = job->sliceEntries < 1 ? 1 : job->sliceEntries;
    return slice > part ? part : slice;
}

// Gives worker i of the crew to the run: its notes first, where their alignment is the
// allocation's, then a slice of entries and the buffer of the job's room.
Worker crewWorker(const OrderedCrew* crew, int i, Run* run) {
    unsigned char* memory = crew->memory[i];
    unsigned char* entries = memory + crew->notesRoom;
    std::size_t entryBytes = static_cast<std::size_t>(crew->sliceEntries) * LogRecordSize;
    OrderedBuffer buffer = {reinterpret_cast<char*>(entries + entryBytes), 0, run->job->room,
                            memory, 0};
    return {run, entries, buffer, -1, {}, false, false};
}

} // namespace

std::int64_t readWhole(OsFile file, void* into, std::int64_t count, std::int64_t offset) {
    auto* bytes = static_cast<unsigned char*>(into);
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t n = platform.readAt(file, bytes + done, static_cast<std::size_t>(count - done),
                                         offset + done);
        if (n < 0) return n;
        if (n == 0) break;
        done += n;
    }
    return done;
}

int equipCrew(OrderedCrew* crew, const OrderedJob* job) {
    crew->workers = 0;
    crew->sliceEntries = sliceOf(job);
    crew->room = job->room;
    crew->notesRoom = job->notesRoom;
    std::size_t entryBytes = static_cast<std::size_t>(crew->sliceEntries) * LogRecordSize;
    int wanted = job->threads > OrderedMaxWorkers ? OrderedMaxWorkers : job->threads;
    while (crew->workers < wanted) {
        auto* memory = static_cast<unsigned char*>(
            platform.allocate(crew->notesRoom + entryBytes + crew->room));
        if (memory == nullptr) break;
        crew->memory[crew->workers++] = memory;
    }
    return crew->workers;
}

void releaseCrew(OrderedCrew* crew) {
    for (int i = 0; i < crew->workers; ++i)
        platform.release(crew->memory[i]);
    crew->workers = 0;
}

OrderedEnd runOrderedWith(const OrderedJob* job, const OrderedCrew* crew) {
    Run run;
    run.job = job;
    run.partEntries = job->partEntries < 1 ? 1 : job->partEntries;
    run.sliceEntries = sliceOf(job);
    run.parts = job->entries < 1 ? 0 : (job->entries + run.partEntries - 1) / run.partEntries;

    bool fits = run.sliceEntries <= crew->sliceEntries && job->room <= crew->room &&
                job->notesRoom <= crew->notesRoom;
    int equipped = fits ? crew->workers : 0;
    if (equipped > job->threads) equipped = job->threads;
    if (equipped < 1) {
        if (job->alone == nullptr) return run.end;
        // Unbuffered: an entry a part, read into the stack and formed into the caller's room.
        unsigned char entry[LogRecordSize];
        run.partEntries = 1;
        run.sliceEntries = 1;
        run.parts = job->entries < 1 ? 0 : job->entries;
        Worker alone = {&run, entry, *job->alone, -1, {}, false, false};
        runParts(&alone);
        run.end.workers = 1;
        return run.end;
    }
    Worker workers[OrderedMaxWorkers];
    for (int i = 0; i < equipped; ++i)
        workers[i] = crewWorker(crew, i, &run);
    int started = 1;
    for (int i = 1; i < equipped; ++i) {
        workers[i].thread = platform.startThread(runWorker, &workers[i]);
        if (workers[i].thread < 0) break; // the workers started do the work
        ++started;
    }
    runParts(&workers[0]);
    for (int i = 1; i < started; ++i)
        platform.joinThread(workers[i].thread);
    run.end.workers = started;
    return run.end;
}

OrderedEnd runOrdered(const OrderedJob* job) {
    OrderedCrew crew;
    equipCrew(&crew, job);
    OrderedEnd end = runOrderedWith(job, &crew);
    releaseCrew(&crew);
    return end;
}

OrderedJob orderedJob(const OrderedShape* shape, OsFile input, std::int64_t start,
                      std::int64_t entries) {
    OrderedJob job = {};
    job.input = input;
    job.start = start;
    job.entries = entries;
    job.partEntries = shape->partEntries < 1 ? 1 : shape->partEntries;
    job.sliceEntries = shape->sliceEntries;
    job.room = shape->room;
    job.notesRoom = shape->notesRoom;
    job.stopCode = shape->stopCode;
    job.threads = 1;
    if (entries >= shape->parallelFrom) {
        std::int64_t parts = (entries + job.partEntries - 1) / job.partEntries;
        std::int64_t threads = shape->maxThreads;
        if (threads > platform.processorCount()) threads = platform.processorCount();
        if (threads > OrderedMaxWorkers) threads = OrderedMaxWorkers;
        if (threads > parts) threads = parts;
        if (threads > 1) job.threads = static_cast<int>(threads);
    }
    return job;
}
