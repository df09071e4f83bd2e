// What tallyset show's two runs share: the chosen filters and format, the output and the words
// of damage. The line run (linerun.cpp) writes a log's lines, its last entries or their count;
// the follower run (followrun.cpp) writes them as they come, with the cursor of --cursor-file.
//
// Errors follow cli/status.h: what fails is complained of where it is found, and the show and
// follow runs answer the exit status.
#pragma once

#include "cursor.h"
#include "filter.h"
#include "formats.h"
#include "journal.h"
#include "ordered.h"
#include "output.h"
#include "pattern.h"
#include "scan.h"
#include "start.h"

#include <cstddef>
#include <cstdint>

struct ShowRun {
    const char* path;
    ShowFilter filter;
    ShowFormat format;
    KeyStream key;
    Output out;
    bool damaged;     // damage was met and named
    bool color;       // short lines set apart by SGR colours
    bool colorDamage; // the lines of standard error that name damage in red
    // Of several logs: the name the log's lines carry (--count's lines, JSON's log key), else
    // null; and the number that --count counted in all.
    const char* shownName;
    const JsonLogKey* logKey;
    std::int64_t countTotal;
};

// How the walks of show's lines are cut: parts of 4096 entries, a worker's buffer of 1 MiB for
// their lines (the lines of a part of common entries fit; a part whose lines do not is written in
// more than one piece), slices of 128 entries (about 42 KiB), no more threads than the copies of
// a --grep expression that the C library's matcher keeps (so that no two threads of one show wait
// on one copy), and a stretch of fewer than two parts' entries worked by the calling thread alone.
constexpr OrderedShape ShowLinesShape = {
    .partEntries = 4096,
    .sliceEntries = 128,
    .room = std::size_t{1} << 20,
    .notesRoom = 0,
    .maxThreads = 8,
    .parallelFrom = std::int64_t{2} * 4096,
    .stopCode = 0,
};

// Names damage on standard error, after the lines written so far, and notes it in the run: what
// the bytes are (entries with a wrong version word, an entry cut short, zero bytes, foreign
// bytes), where they lie and where entries go on, in describeDamage's words.
void complainOfDamage(ShowRun* run, const ScanDamage* damage);

// What the line run is asked for: the number of chosen entries, the last lines of them newest
// first, or the last lines of them (AllLines: all) in the log's order.
struct LinesChoice {
    bool count;
    bool reverse;
    std::int64_t lines;
};

// Writes the chosen entries of the log that scan has open as choice asks, naming damage between
// the lines; answers the exit status (4 when damage was met). --count writes the number of chosen
// entries, at most lines (of several logs, after the log's name, as grep -c does), and adds it to
// the run's total.
int runLines(ShowRun* run, LogScan* scan, const LinesChoice* choice);

// Writes "<name>:<count>" (name not null: made safe for a terminal), or the count alone, and a
// line feed; false when standard output failed (complained of).
bool writeCount(ShowRun* run, const char* name, std::int64_t count);

// Where a walk of lines last chosen entries begins (start.h's startOffset), into *start; false
// when the log cannot be read (complained of).
bool runStartOffset(ShowRun* run, LogScan* scan, std::int64_t lines, std::int64_t* start);

// What the follower run is asked for beyond the lines. cursor (--cursor-file): the place is
// saved as batches are written, or null. once: the follower's walk ends when it has caught up
// with the log, for a show with a cursor but no --follow.
struct FollowChoice {
    CursorFile* cursor;
    bool once;
};

// Writes every chosen entry from the scan's position on, then goes on as the log grows and
// follows it to a new file under the same name after a rotation, naming damage and reading on
// after it. Ends on a failure or a stop signal noted with noteStopSignal, with every line it
// wrote whole; answers the exit status.
int followLog(ShowRun* run, LogScan* scan, const FollowChoice* choice);
