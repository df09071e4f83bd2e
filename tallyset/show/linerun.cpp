// show's line run: the chosen lines of a log from where it begins to its end, by the one walk
// (read/walk.h) on the ordered runner, so that a large log is formed on a few threads and a
// small one on the calling thread alone; damage is named between the lines in the log's order.
// Here too the last entries newest first (--reverse), shown by their offsets, and --count.
#include "showrun.h"

#include "frame.h"
#include "logargs.h"
#include "ordered.h"
#include "platform.h"
#include "status.h"
#include "utf8.h"
#include "walk.h"

#include <cstdio>
#include <cstring>

namespace {

// The sink's stop code: standard output failed (complained of).
constexpr int OutputFailed = 1;

struct LineWalk {
    ChosenLines lines;
    ShowRun* run;
};

int formShownLines(void* context, const unsigned char* entries, std::int64_t count,
                   std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt) {
    return formChosenLines(&static_cast<const LineWalk*>(context)->lines, entries, count, offset,
                           buffer, dealt);
}

int writeShownLines(void* context, const OrderedBuffer* buffer) {
    ShowRun* run = static_cast<LineWalk*>(context)->run;
    return writeOutput(&run->out, buffer->bytes, buffer->used) ? 0 : OutputFailed;
}

WalkStep nameShownDamage(void* context, const ScanDamage* damage, const unsigned char*,
                         std::int64_t) {
    ShowRun* run = static_cast<LineWalk*>(context)->run;
    // The lines before the damage went out before it, so that both keep the log's order.
    flushOutput(&run->out);
    complainOfDamage(run, damage);
    return WalkStep::take; // an entry damaged within is still shown, as far as it reads
}

// Damage met by a search that writes nothing is named all the same.
void nameSearchDamage(void* context, const ScanDamage* damage) {
    complainOfDamage(static_cast<ShowRun*>(context), damage);
}

// A failed search complained of: the words of the read or of the memory that failed.
int searchFailed(ShowRun* run, int error) {
    bool flushed = flushOutput(&run->out);
    complainOfReadError(run->path, error);
    return flushed ? StatusUnreadable : StatusOutput;
}

// Writes every chosen entry of the log from the scan's offset on; answers the exit status (4 when
// damage was met).
int showLines(ShowRun* run, LogScan* scan) {
    LineWalk context{chooseLines(&run->filter, &run->key, run->format, run->color, run->logKey),
                     run};
    EntryWalk walk{};
    walk.scan = scan;
    walk.limit = -1;
    walk.waitAtEnd = false;
    walk.shape = ShowLinesShape;
    walk.form = formShownLines;
    walk.sink = writeShownLines;
    walk.context = &context;
    walk.onDamage = nameShownDamage;
    WalkResult result = walkEntries(&walk);
    if (result.end == WalkEnd::stopped) return StatusOutput;
    if (result.end == WalkEnd::failed) return searchFailed(run, result.error);
    if (!flushOutput(&run->out)) return StatusOutput;
    return run->damaged ? StatusWrongVersion : StatusOk;
}

// Writes the entries at the count offsets, in that order; answers the exit status. A torn last
// entry is zero-filled, as the walk that chose it read it.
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
        char* line = outputRoom(&run->out, MaxShowLineLength);
        if (line == nullptr) return StatusOutput;
        if (filterTakesEntry(&run->filter, &run->key, entry))
            takeOutput(&run->out, formLine(run->format, &run->key, run->color, run->logKey, entry,
                                           offsets[i], line));
    }
    return flushOutput(&run->out) ? StatusOk : StatusOutput;
}

// --count: writes the number of chosen entries, at most lines, and adds it to the run's total;
// answers the exit status.
int countLines(ShowRun* run, LogScan* scan, std::int64_t lines) {
    ChosenSearch search{&run->filter, &run->key, nameSearchDamage, run};
    std::int64_t count = 0;
    int error = 0;
    if (!countChosen(scan, &search, &count, &error)) return searchFailed(run, error);
    if (lines != AllLines && count > lines) count = lines;
    run->countTotal += count;
    if (!writeCount(run, run->shownName, count)) return StatusOutput;
    return run->damaged ? StatusWrongVersion : StatusOk;
}

// --reverse: the last lines chosen entries, newest first.
int showNewestFirst(ShowRun* run, LogScan* scan, std::int64_t lines) {
    ChosenSearch search{&run->filter, &run->key, nameSearchDamage, run};
    std::int64_t* offsets = nullptr;
    std::size_t count = 0;
    int error = 0;
    int status = lastChosen(scan, &search, lines, &offsets, &count, &error)
                     ? showAt(run, scan, offsets, count)
                     : searchFailed(run, error);
    platform.release(offsets);
    if (status == StatusOk && run->damaged) status = StatusWrongVersion;
    return status;
}

} // namespace

bool runStartOffset(ShowRun* run, LogScan* scan, std::int64_t lines, std::int64_t* start) {
    // Damage before the entries shown is not named: it is not read for them.
    ChosenSearch search{&run->filter, &run->key, nullptr, nullptr};
    int error = 0;
    if (startOffset(scan, &search, lines, start, &error)) return true;
    searchFailed(run, error);
    return false;
}

int runLines(ShowRun* run, LogScan* scan, const LinesChoice* choice) {
    if (choice->count) return countLines(run, scan, choice->lines);
    if (choice->reverse) return showNewestFirst(run, scan, choice->lines);
    std::int64_t start = 0;
    if (!runStartOffset(run, scan, choice->lines, &start)) return StatusUnreadable;
    skipTo(scan, start);
    return showLines(run, scan);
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
