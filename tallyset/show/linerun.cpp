// The lines of a whole log formed on a few threads of the ordered runner: the whole entries that
// the log holds from where the walk stands are cut into parts, which the threads claim in order;
// each reads its part, forms its lines into its own buffer and writes them in the part's turn, so
// that the output is the one that a single thread gives. The parts stop at the first bytes that do
// not bear the sign of an entry: the calling thread alone looks at them closely, names the damage
// and finds the next entry, from which parts go on. What the log holds beyond the parts (a torn
// last entry, entries appended meanwhile) is read by the calling thread alone as well.
// Here too the run of one entry: whether it is chosen, its line, the damage named on the way,
// and the entries shown by offset (-n with --reverse) and counted (--count).
#include "showrun.h"

#include "frame.h"
#include "ordered.h"
#include "platform.h"
#include "status.h"
#include "utf8.h"

#include <cstdio>
#include <cstring>

namespace {

// The most threads of a show: no more than the copies of a --grep expression that the C
// library's matcher keeps, so that no two threads of one show wait on one copy.
constexpr int ShowThreads = 8;
// Entries of a part, and the room of a worker's buffer for their lines: the lines of a part
// of common entries fit, and a part whose lines do not is written in more than one piece.
constexpr std::int64_t PartEntries = 4096;
constexpr std::size_t LinesRoom = std::size_t{1} << 20;
// Entries read at once: about 42 KiB.
constexpr std::int64_t SliceEntries = 128;
// A log of fewer whole entries is read by the calling thread alone.
constexpr std::int64_t PartsFrom = 2 * PartEntries;

// The runner's former: the chosen lines of count entries, up to the first bytes without the sign
// of an entry or with damage within, or a buffer too full for one more line.
int formShownLines(void* context, const unsigned char* entries, std::int64_t count,
                   std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt) {
    const auto* run = static_cast<const ShowRun*>(context);
    std::size_t used = buffer->used;
    ShowVerdict verdict = ShowVerdict::shown;
    // Where a --grep's fixed text decides, an entry without it costs the search alone.
    bool textsDecide = textsCanRuleOut(&run->filter);
    std::int64_t k = 0;
    for (; k < count; ++k) {
        const unsigned char* entry = entries + k * EntrySize;
        if (!isSoundEntry(entry)) {
            verdict = ShowVerdict::damaged;
            break;
        }
        if (textsDecide && messageRulesOut(&run->filter, &run->key, entry)) continue;
        if (buffer->size - used < MaxShowLineLength) break;
        used += formChosenLine(run, entry, offset + k * EntrySize, buffer->bytes + used);
    }
    buffer->used = used;
    *dealt = k;
    return static_cast<int>(verdict);
}

// The runner's sink: the lines to standard output.
int writeShownLines(void* context, const OrderedBuffer* buffer) {
    auto* run = static_cast<ShowRun*>(context);
    if (writeOutput(&run->out, buffer->bytes, buffer->used)) return 0;
    return static_cast<int>(ShowVerdict::outputFailed);
}

// Shows the count whole entries of the log from offset start on as many workers as memory and
// the machine allow. Answers how it ended (damaged: it stopped at bytes without the sign of an
// entry) and, in *done, the entries dealt with; 0 workers when none could be had, and then
// nothing is done.
ShowVerdict showInParts(ShowRun* run, OsFile input, std::int64_t start, std::int64_t count,
                        std::int64_t* done, int* readError) {
    OrderedJob job = {};
    job.input = input;
    job.start = start;
    job.entries = count;
    job.partEntries = PartEntries;
    job.sliceEntries = SliceEntries;
    job.room = LinesRoom;
    job.notesRoom = 0;
    job.threads = platform.processorCount();
    if (job.threads > ShowThreads) job.threads = ShowThreads;
    job.stopCode = 0;
    job.form = formShownLines;
    job.sink = writeShownLines;
    job.context = run;
    job.alone = nullptr; // the walk on the calling thread does the work
    OrderedEnd end = runOrdered(&job);
    *done = end.done;
    *readError = end.readError;
    return static_cast<ShowVerdict>(end.stop);
}

enum class WalkEnd { end, toParts, unreadable, outputFailed };

// Shows the entries from the scan's offset on, on the calling thread, until the end of the log.
// Bytes without the sign of an entry are looked at closely there, and damage is named and
// passed. Once PartsFrom entries with the sign have followed the last such bytes and as many
// again remain, the walk hands back to the parts at *next: so a log with damage here and there
// is formed on a few threads, and one with damage everywhere is walked on this thread alone.
WalkEnd walkAlone(ShowRun* run, LogScan* scan, std::int64_t* next) {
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
            if (isSoundEntry(entry)) {
                if (doubted && ++sinceDoubt > PartsFrom) {
                    std::int64_t size = fileSize(scan->file);
                    if (size >= offset + PartsFrom * EntrySize) {
                        *next = offset;
                        return WalkEnd::toParts;
                    }
                    doubted = false; // too little is left for the parts
                }
            } else if (beginsEntry(entry)) {
                doubted = true; // damage within, named below
                sinceDoubt = 0;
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
            nameDamageWithin(run, entry, offset, length);
            if (showEntry(run, entry, offset) != ShowVerdict::shown) return WalkEnd::outputFailed;
        }
        if (length < LogRecordSize && !skipped) break; // the torn last entry ends the log
    }
    return step == ScanStep::failed ? WalkEnd::unreadable : WalkEnd::end;
}

} // namespace

int showWholeLog(ShowRun* run, LogScan* scan) {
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

bool nameDamageWithin(ShowRun* run, const unsigned char* entry, std::int64_t at,
                      std::size_t length) {
    ScanDamage damage;
    if (!damagedWithin(entry, at, length, &damage)) return false;
    flushOutput(&run->out);
    complainOfDamage(run, &damage);
    return true;
}

DamageStep passDamage(ShowRun* run, LogScan* scan, const unsigned char* entry, std::int64_t at,
                      std::int64_t limit, bool waitForMore, std::int64_t* next) {
    ScanDamage damage;
    switch (checkEntry(scan, entry, at, limit, &damage)) {
    case ScanCheck::entry:
        return DamageStep::entry;
    case ScanCheck::failed:
        return DamageStep::failed;
    case ScanCheck::damaged:
        break;
    }
    if (!damage.entryFollows && waitForMore) return DamageStep::open;
    // The lines before the damage go out before it is named, so that both keep the log's order.
    flushOutput(&run->out);
    complainOfDamage(run, &damage);
    *next = damage.entryFollows ? damage.next : -1;
    return DamageStep::passed;
}

bool entryChosen(const ShowRun* run, const unsigned char* entry) {
    return filterTakesEntry(&run->filter, &run->key, entry);
}

std::size_t formChosenLine(const ShowRun* run, const unsigned char* entry, std::int64_t at,
                           char* line) {
    if (!entryChosen(run, entry)) return 0;
    if (ChosenTally* tally = run->tally; tally != nullptr) {
        tally->count.fetch_add(1, std::memory_order_relaxed);
        if (tally->room > 0) tally->ring[tally->next++ % tally->room] = at;
        return 0;
    }
    return formLine(run->format, &run->key, run->color, run->logKey, entry, at, line);
}

ShowVerdict showEntry(ShowRun* run, const unsigned char* entry, std::int64_t at) {
    char* line = outputRoom(&run->out, MaxShowLineLength);
    if (line == nullptr) return ShowVerdict::outputFailed;
    takeOutput(&run->out, formChosenLine(run, entry, at, line));
    return ShowVerdict::shown;
}

int showAt(ShowRun* run, LogScan* scan, const std::int64_t* offsets, std::size_t count) {
    unsigned char entry[LogRecordSize];
    for (std::size_t i = 0; i < count; ++i) {
        std::memset(entry, 0, sizeof entry);
        std::int64_t n = readWhole(systemFileOf(scan->file), entry, LogRecordSize, offsets[i]);
        if (n <= 0) {
            flushOutput(&run->out);
            complainOfError(scan->path, n < 0 ? static_cast<int>(-n) : osError.io);
            return StatusUnreadable;
        }
        if (showEntry(run, entry, offsets[i]) != ShowVerdict::shown) return StatusOutput;
    }
    return flushOutput(&run->out) ? StatusOk : StatusOutput;
}

int countChosen(ShowRun* run, LogScan* scan, std::int64_t lines) {
    ChosenTally tally{};
    run->tally = &tally;
    int status = showWholeLog(run, scan);
    run->tally = nullptr;
    if (status != StatusOk && status != StatusWrongVersion) return status;
    std::int64_t count = tally.count.load();
    if (lines != AllLines && count > lines) count = lines;
    run->countTotal += count;
    if (!writeCount(run, run->shownName, count)) return StatusOutput;
    return status;
}

bool writeCount(ShowRun* run, const char* name, std::int64_t count) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(count));
    if (name == nullptr) return writeOutput(&run->out, text, std::strlen(text));
    // Each byte of the name as an escape of four at most, the colon and the count.
    char line[4 * MaxLogNameShown + 1 + sizeof text];
    bool whole = false;
    std::size_t used = putTerminalSafe(name, strnlen(name, MaxLogNameShown), line,
                                       sizeof line - 1 - sizeof text, &whole);
    line[used++] = ':';
    std::memcpy(line + used, text, std::strlen(text));
    return writeOutput(&run->out, line, used + std::strlen(text));
}
