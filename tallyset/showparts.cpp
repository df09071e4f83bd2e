// The lines of a whole log formed on a few threads: the whole entries that the log holds from
// where the walk stands are cut into parts, which the threads claim in order; each reads its
// part, forms its lines into its own buffer and writes them in the part's turn, so that the
// output is the one that a single thread gives. The parts stop at the first bytes that do not
// bear the sign of an entry: the calling thread alone looks at them closely, names the damage
// and finds the next entry, from which parts go on. What the log holds beyond the parts (a torn
// last entry, entries appended meanwhile) is read by the calling thread alone as well.
#include "show.h"

#include "platform.h"
#include "tallyset.h"

#include <condition_variable>
#include <mutex>

namespace {

constexpr int MaxWorkers = 6;
// Entries of a part, and the room of a worker's buffer for their lines: the lines of a part
// of common entries fit, and a part whose lines do not is written in more than one piece.
constexpr std::size_t PartEntries = 4096;
constexpr std::size_t LinesRoom = std::size_t{1} << 20;
// Entries read at once: about 42 KiB.
constexpr std::int64_t SliceEntries = 128;
// A log of fewer whole entries is read by the calling thread alone.
constexpr std::int64_t PartsFrom = 2 * PartEntries;

// A worker's buffers: a slice of a part's entries, and the part's lines.
struct Worker {
    struct Crew* crew;
    unsigned char* entries;
    char* lines;
    std::int64_t thread;
};

struct Crew {
    ShowRun* run;
    OsFile input;
    std::int64_t start; // the offset of the first entry of the first part
    std::int64_t count; // the whole entries from start that the parts cover
    std::int64_t parts;
    std::mutex lock;
    // The worker of part p waits for its turn on turnCame[p % MaxWorkers]: the parts in hand lie
    // within MaxWorkers of the turn, so no two share one, and a turn wakes only its own.
    std::condition_variable turnCame[MaxWorkers];
    std::int64_t nextPart = 0;
    std::int64_t turn = 0; // the part whose lines go out next
    bool stopped = false;  // no part after the one that stopped goes out
    ShowVerdict verdict = ShowVerdict::shown;
    std::int64_t done = 0; // the entries dealt with, in the log's order
    int readError = 0;
};

bool waitForTurn(Crew* crew, std::int64_t part) {
    std::unique_lock<std::mutex> hold(crew->lock);
    crew->turnCame[part % MaxWorkers].wait(hold,
                                           [&] { return crew->stopped || crew->turn == part; });
    return !crew->stopped;
}

// Ends the part's turn with done entries dealt with; stop ends the batch there.
void passTurn(Crew* crew, std::int64_t done, ShowVerdict verdict, bool stop, int readError) {
    bool stopped = stop || verdict != ShowVerdict::shown;
    std::int64_t next;
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        next = ++crew->turn;
        crew->done = done;
        if (stopped) {
            crew->stopped = true;
            crew->verdict = verdict;
            crew->readError = readError;
        }
    }
    if (!stopped) {
        crew->turnCame[next % MaxWorkers].notify_one();
        return;
    }
    for (std::condition_variable& turnCame : crew->turnCame)
        turnCame.notify_all();
}

// Reads count entries at offset; answers the bytes read, fewer at the end of the file, or the
// negated error.
std::int64_t readPart(OsFile input, unsigned char* into, std::int64_t count, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t n = platform.readAt(input, into + done, static_cast<std::size_t>(count - done),
                                         offset + done);
        if (n < 0) return n;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Reads, forms and writes one part; a part whose lines fill the buffer takes its turn early
// and keeps it. A part read short (the log was cut meanwhile) or holding bytes without the sign
// of an entry ends the batch after the entries before them.
void showPart(Crew* crew, Worker* worker, std::int64_t part) {
    constexpr std::int64_t EntrySize = static_cast<std::int64_t>(LogRecordSize);
    ShowRun* run = crew->run;
    std::int64_t first = part * static_cast<std::int64_t>(PartEntries);
    std::int64_t count = crew->count - first;
    if (count > static_cast<std::int64_t>(PartEntries)) count = PartEntries;
    std::size_t used = 0;
    bool holdsTurn = false;
    int readError = 0;
    bool doubtful = false; // the part stopped at bytes without the sign of an entry
    std::int64_t i = 0;    // entries of the part dealt with
    // The part is read a slice at a time, each formed while it is still in the processor's
    // cache.
    while (i < count && !doubtful) {
        std::int64_t slice = count - i < SliceEntries ? count - i : SliceEntries;
        std::int64_t offset = crew->start + (first + i) * EntrySize;
        std::int64_t got = readPart(crew->input, worker->entries, slice * EntrySize, offset);
        if (got < 0) readError = static_cast<int>(-got);
        std::int64_t whole = got < 0 ? 0 : got / EntrySize;
        std::int64_t k = 0;
        for (; k < whole; ++k) {
            const unsigned char* entry = worker->entries + k * EntrySize;
            if (!beginsEntry(entry)) {
                doubtful = true;
                break;
            }
            if (LinesRoom - used < MaxShowLineLength) {
                if (!holdsTurn && !waitForTurn(crew, part)) return;
                holdsTurn = true;
                if (!writeOutput(&run->out, worker->lines, used)) {
                    passTurn(crew, first + i + k, ShowVerdict::outputFailed, true, 0);
                    return;
                }
                used = 0;
            }
            used += formChosenLine(run, entry, offset + k * EntrySize, worker->lines + used);
        }
        i += k;
        if (whole < slice) break;
    }
    if (!holdsTurn && !waitForTurn(crew, part)) return;
    ShowVerdict verdict = ShowVerdict::shown;
    if (!writeOutput(&run->out, worker->lines, used))
        verdict = ShowVerdict::outputFailed;
    else if (doubtful)
        verdict = ShowVerdict::damaged;
    passTurn(crew, first + i, verdict, !doubtful && i < count, readError);
}

void workOnParts(Crew* crew, Worker* worker) {
    for (;;) {
        std::int64_t part;
        {
            std::lock_guard<std::mutex> hold(crew->lock);
            if (crew->stopped || crew->nextPart >= crew->parts) return;
            part = crew->nextPart++;
        }
        showPart(crew, worker, part);
    }
}

void runWorker(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    workOnParts(worker->crew, worker);
}

constexpr std::size_t SliceBytes = static_cast<std::size_t>(SliceEntries) * LogRecordSize;

bool equipWorker(Worker* worker, Crew* crew) {
    auto* memory = static_cast<unsigned char*>(platform.allocate(SliceBytes + LinesRoom));
    if (memory == nullptr) return false;
    *worker = {crew, memory, reinterpret_cast<char*>(memory + SliceBytes), -1};
    return true;
}

// Shows the count whole entries of the log from offset start on as many workers as memory and
// the machine allow. Answers how it ended (damaged: it stopped at bytes without the sign of an
// entry) and, in *done, the entries dealt with; 0 workers when none could be had, and then
// nothing is done.
ShowVerdict showInParts(ShowRun* run, OsFile input, std::int64_t start, std::int64_t count,
                        std::int64_t* done, int* readError) {
    Crew crew;
    crew.run = run;
    crew.input = input;
    crew.start = start;
    crew.count = count;
    crew.parts = (count + static_cast<std::int64_t>(PartEntries) - 1) /
                 static_cast<std::int64_t>(PartEntries);
    Worker workers[MaxWorkers];
    int wanted = platform.processorCount();
    if (wanted > MaxWorkers) wanted = MaxWorkers;
    int equipped = 0;
    while (equipped < wanted && equipWorker(&workers[equipped], &crew))
        ++equipped;
    *done = 0;
    *readError = 0;
    if (equipped == 0) return ShowVerdict::shown;
    int started = 1;
    for (int w = 1; w < equipped; ++w) {
        workers[w].thread = platform.startThread(runWorker, &workers[w]);
        if (workers[w].thread < 0) break; // the workers started do the work
        ++started;
    }
    workOnParts(&crew, &workers[0]);
    for (int w = 1; w < started; ++w)
        platform.joinThread(workers[w].thread);
    for (int w = 0; w < equipped; ++w)
        platform.release(workers[w].entries);
    *done = crew.done;
    *readError = crew.readError;
    return crew.verdict;
}

enum class WalkEnd { end, toParts, unreadable, outputFailed };

// Shows the entries from the scan's offset on, on the calling thread, until the end of the log.
// Bytes without the sign of an entry are looked at closely there, and damage is named and
// passed. Once PartsFrom entries with the sign have followed the last such bytes and as many
// again remain, the walk hands back to the parts at *next: so a log with damage here and there
// is formed on a few threads, and one with damage everywhere is walked on this thread alone.
WalkEnd walkAlone(ShowRun* run, LogScan* scan, std::int64_t* next) {
    constexpr std::int64_t EntrySize = static_cast<std::int64_t>(LogRecordSize);
    std::int64_t sinceDoubt = 0; // entries with the sign since the last bytes without it
    bool doubted = false;        // this walk met bytes without the sign
    const unsigned char* entries;
    std::size_t count;
    std::int64_t at;
    std::size_t length;
    ScanStep step;
    while ((step = nextRun(scan, &entries, &count, &at, &length)) == ScanStep::entry) {
        bool skipped = false; // damage was passed: the walk goes on elsewhere
        for (std::size_t i = 0; i < count && !skipped; ++i) {
            const unsigned char* entry = entries + i * LogRecordSize;
            std::int64_t offset = at + static_cast<std::int64_t>(i) * EntrySize;
            if (beginsEntry(entry)) {
                if (doubted && ++sinceDoubt > PartsFrom) {
                    std::int64_t size = fileSize(scan->file);
                    if (size >= offset + PartsFrom * EntrySize) {
                        *next = offset;
                        return WalkEnd::toParts;
                    }
                    doubted = false; // too little is left for the parts
                }
            } else {
                doubted = true;
                sinceDoubt = 0;
                std::int64_t limit = fileSize(scan->file);
                if (limit < 0) {
                    complainOfError(scan->path, lastError());
                    return WalkEnd::unreadable;
                }
                std::int64_t after = -1;
                DamageStep damage = passDamage(run, scan, entry, offset, limit, false, &after);
                if (damage == DamageStep::open || damage == DamageStep::failed)
                    return WalkEnd::unreadable;
                if (damage == DamageStep::passed) {
                    if (after < 0) return WalkEnd::end; // the damage runs to the log's end
                    skipTo(scan, after);
                    skipped = true;
                    continue;
                }
            }
            if (showEntry(run, entry, offset) != ShowVerdict::shown) return WalkEnd::outputFailed;
        }
        if (length < LogRecordSize && !skipped) break; // the torn last entry ends the log
    }
    return step == ScanStep::failed ? WalkEnd::unreadable : WalkEnd::end;
}

} // namespace

int showWholeLog(ShowRun* run, LogScan* scan) {
    constexpr std::int64_t EntrySize = static_cast<std::int64_t>(LogRecordSize);
    std::int64_t start = scan->offset; // where the walk stands
    // A tally that keeps offsets in the log's order is made on this thread alone.
    bool inParts = run->tally == nullptr || run->tally->room == 0;
    for (;;) {
        std::int64_t size = fileSize(scan->file);
        std::int64_t whole = size < start ? 0 : (size - start) / EntrySize;
        if (inParts && whole >= PartsFrom && flushOutput(&run->out)) {
            std::int64_t done = 0;
            int readError = 0;
            ShowVerdict verdict =
                showInParts(run, systemFileOf(scan->file), start, whole, &done, &readError);
            if (verdict == ShowVerdict::outputFailed) return StatusOutput;
            if (readError != 0) {
                complainOfError(scan->path, readError);
                return flushOutput(&run->out) ? StatusUnreadable : StatusOutput;
            }
            start += done * EntrySize;
        }
        skipTo(scan, start);
        WalkEnd end = walkAlone(run, scan, &start);
        if (end == WalkEnd::toParts) continue;
        if (end == WalkEnd::outputFailed || !flushOutput(&run->out)) return StatusOutput;
        if (end == WalkEnd::unreadable) return StatusUnreadable;
        return run->damaged ? StatusWrongVersion : StatusOk;
    }
}
