// The lines of a whole log formed on a few threads: each block of entries is cut into parts,
// one a thread, each formed into the thread's own buffer; the parts are then written in the
// log's order, so that the output is the one that a single thread gives.
#include "show.h"

#include "platform.h"
#include "tallyset.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int MaxWorkers = 4;
// Entries of a part, and the room of a worker's buffer for their lines: the lines of a part
// of common entries fit, and a part whose lines do not is written in more than one piece.
constexpr std::size_t PartEntries = 2048;
constexpr std::size_t LinesRoom = std::size_t{1} << 20;
// A block of fewer entries is formed on the calling thread alone.
constexpr std::size_t PartsFrom = 2 * PartEntries;

// A piece of a block: entries from offset at, formed into a worker's lines.
struct Part {
    const unsigned char* entries;
    std::size_t count;
    std::int64_t at;
};

// The workers of a block claim its parts in order, form each into their own buffer, and write
// it in its turn: while one writes, the others form the parts after it.
struct Crew {
    ShowRun* run;
    int size; // the calling thread and the helpers
    std::int64_t threads[MaxWorkers];
    char* lines[MaxWorkers];
    std::mutex lock;
    std::condition_variable changed;
    // The block in hand: its entries, cut into parts of PartEntries.
    const unsigned char* entries;
    std::size_t count;
    std::int64_t at;
    std::size_t parts;
    std::int64_t block; // counts the blocks handed over, so that a helper sees a new one
    std::size_t nextPart;
    std::size_t turn; // the part whose lines go out next
    int busy;         // workers still at the block
    bool stopped;     // a wrong version word or a failed write: no part after it goes out
    ShowVerdict verdict;
    bool quit;
};

struct Helper {
    Crew* crew;
    int worker;
};

Part partOf(const Crew* crew, std::size_t index) {
    std::size_t first = index * PartEntries;
    std::size_t count = crew->count - first < PartEntries ? crew->count - first : PartEntries;
    return {crew->entries + first * LogRecordSize, count,
            crew->at + static_cast<std::int64_t>(first * LogRecordSize)};
}

// Waits for the part's turn; false when the block stopped before it.
bool waitForTurn(Crew* crew, std::size_t index) {
    std::unique_lock<std::mutex> hold(crew->lock);
    crew->changed.wait(hold, [&] { return crew->stopped || crew->turn == index; });
    return !crew->stopped;
}

// Ends the part's turn; a verdict other than shown stops the block.
void passTurn(Crew* crew, ShowVerdict verdict) {
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        ++crew->turn;
        if (verdict != ShowVerdict::shown) {
            crew->stopped = true;
            crew->verdict = verdict;
        }
    }
    crew->changed.notify_all();
}

// Forms the lines of the part into lines and writes them in its turn; a part whose lines fill
// the buffer takes its turn early and keeps it. Stops at a wrong version word (complained of).
void showPart(Crew* crew, std::size_t index, char* lines) {
    Part part = partOf(crew, index);
    ShowRun* run = crew->run;
    std::size_t used = 0;
    bool holdsTurn = false;
    ShowVerdict verdict = ShowVerdict::shown;
    std::size_t i = 0;
    for (; i < part.count; ++i) {
        const unsigned char* entry = part.entries + i * LogRecordSize;
        if (wordAt(entry, VersionOffset) != LogRecordVersion) break;
        if (LinesRoom - used < MaxShowLineLength) {
            if (!holdsTurn && !waitForTurn(crew, index)) return;
            holdsTurn = true;
            if (!writeOutput(&run->out, lines, used)) {
                passTurn(crew, ShowVerdict::outputFailed);
                return;
            }
            used = 0;
        }
        used += formChosenLine(run, entry, part.at + static_cast<std::int64_t>(i * LogRecordSize),
                               lines + used);
    }
    if (!holdsTurn && !waitForTurn(crew, index)) return;
    if (!writeOutput(&run->out, lines, used)) {
        verdict = ShowVerdict::outputFailed;
    } else if (i < part.count) {
        std::size_t wrong = i * LogRecordSize;
        complainOfVersion(run, part.entries + wrong, part.at + static_cast<std::int64_t>(wrong));
        verdict = ShowVerdict::wrongVersion;
    }
    passTurn(crew, verdict);
}

// Claims parts of the block in hand until none is left or the block stopped.
void workOnBlock(Crew* crew, char* lines) {
    for (;;) {
        std::size_t index;
        {
            std::lock_guard<std::mutex> hold(crew->lock);
            if (crew->stopped || crew->nextPart >= crew->parts) break;
            index = crew->nextPart++;
        }
        showPart(crew, index, lines);
    }
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        --crew->busy;
    }
    crew->changed.notify_all();
}

void runHelper(void* argument) {
    auto* helper = static_cast<Helper*>(argument);
    Crew* crew = helper->crew;
    std::int64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(crew->lock);
            crew->changed.wait(hold, [&] { return crew->quit || crew->block != seen; });
            if (crew->quit) return;
            seen = crew->block;
        }
        workOnBlock(crew, crew->lines[helper->worker]);
    }
}

// Hands count whole entries from offset at to the helpers.
void handOver(Crew* crew, const unsigned char* entries, std::size_t count, std::int64_t at) {
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        crew->entries = entries;
        crew->count = count;
        crew->at = at;
        crew->parts = (count + PartEntries - 1) / PartEntries;
        crew->nextPart = 0;
        crew->turn = 0;
        crew->busy = crew->size - 1;
        crew->stopped = false;
        crew->verdict = ShowVerdict::shown;
        ++crew->block;
    }
    crew->changed.notify_all();
}

// Joins the helpers at the block handed over until it is done; answers how it ended.
ShowVerdict finishBlock(Crew* crew) {
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        ++crew->busy;
    }
    workOnBlock(crew, crew->lines[0]);
    std::unique_lock<std::mutex> hold(crew->lock);
    crew->changed.wait(hold, [&] { return crew->busy == 0; });
    return crew->verdict;
}

// Starts the helpers that memory and the machine allow: a crew of size 1 has none.
void startCrew(Crew* crew, Helper* helpers) {
    int wanted = platform.processorCount();
    if (wanted > MaxWorkers) wanted = MaxWorkers;
    crew->size = 0;
    crew->block = 0;
    crew->busy = 0;
    crew->quit = false;
    for (int w = 0; w < wanted; ++w) {
        crew->lines[w] = static_cast<char*>(std::malloc(LinesRoom));
        if (crew->lines[w] == nullptr) break;
        if (w > 0) {
            helpers[w] = {crew, w};
            crew->threads[w] = platform.startThread(runHelper, &helpers[w]);
            if (crew->threads[w] < 0) {
                std::free(crew->lines[w]);
                break;
            }
        }
        ++crew->size;
    }
}

void stopCrew(Crew* crew) {
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        crew->quit = true;
    }
    crew->changed.notify_all();
    for (int w = 1; w < crew->size; ++w)
        platform.joinThread(crew->threads[w]);
    for (int w = 0; w < crew->size; ++w)
        std::free(crew->lines[w]);
}

// Shows count entries from offset at one by one on the calling thread.
ShowVerdict showAlone(ShowRun* run, const unsigned char* entries, std::size_t count,
                      std::int64_t at) {
    ShowVerdict verdict = ShowVerdict::shown;
    for (std::size_t i = 0; i < count && verdict == ShowVerdict::shown; ++i)
        verdict = showEntry(run, entries + i * LogRecordSize,
                            at + static_cast<std::int64_t>(i * LogRecordSize));
    return verdict;
}

} // namespace

// A large block goes to the helpers, and the next block is read while they form it.
int showWholeLog(ShowRun* run, LogScan* scan) {
    Crew crew;
    crew.run = run;
    crew.size = 0;
    Helper helpers[MaxWorkers];
    bool crewStarted = false;
    ShowVerdict verdict = ShowVerdict::shown;
    const unsigned char* entries;
    std::size_t count;
    std::int64_t at;
    std::size_t length;
    ScanStep step = nextRun(scan, &entries, &count, &at, &length);
    while (verdict == ShowVerdict::shown && step == ScanStep::entry) {
        if (count >= PartsFrom && !crewStarted) {
            startCrew(&crew, helpers);
            crewStarted = true;
        }
        if (crew.size > 1 && count >= PartsFrom) {
            handOver(&crew, entries, count, at);
            ScanStep nextStep = nextRun(scan, &entries, &count, &at, &length);
            verdict = finishBlock(&crew);
            step = nextStep;
            continue;
        }
        verdict = showAlone(run, entries, count, at);
        if (length < LogRecordSize) break; // the torn last entry ends the log
        step = nextRun(scan, &entries, &count, &at, &length);
    }
    if (crew.size > 0) stopCrew(&crew);
    if (verdict == ShowVerdict::wrongVersion)
        return flushOutput(&run->out) ? StatusWrongVersion : StatusOutput;
    if (verdict == ShowVerdict::outputFailed) return StatusOutput;
    if (!flushOutput(&run->out)) return StatusOutput;
    return step == ScanStep::failed ? StatusUnreadable : StatusOk;
}
