// What tallyset show and its --follow share: the chosen filters and format, and the writing of
// one entry.
//
// Errors follow cli/status.h: what fails is complained of where it is found, and the show and
// follow runs answer the exit status.
#pragma once

#include "cursor.h"
#include "filter.h"
#include "formats.h"
#include "journal.h"
#include "output.h"
#include "pattern.h"
#include "scan.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// A pass that writes nothing and only notes the chosen entries: their number, and with room the
// offsets of the last room of them, in a ring (next is where the next goes). A pass with room
// runs on one thread, so that the ring holds them in the log's order.
struct ChosenTally {
    std::atomic<std::int64_t> count;
    std::int64_t* ring;
    std::size_t room;
    std::size_t next;
};

struct ShowRun {
    const char* path;
    ShowFilter filter;
    ShowFormat format;
    KeyStream key;
    Output out;
    bool damaged; // damage was met and named
    // --cursor-file: the place is saved after each batch written, or null. once: the follower's
    // walk ends when it has caught up with the log, for a show with a cursor but no --follow.
    CursorFile* cursor;
    bool once;
    bool color;         // short lines set apart by SGR colours
    bool colorDamage;   // the lines of standard error that name damage in red
    ChosenTally* tally; // null when the lines are written
    bool quietDamage;   // damage is noted, not named (a pass that looks for where to start)
    // Of several logs: the name the log's lines carry (--count's lines, JSON's log key), else
    // null; and the number that --count counted in all.
    const char* shownName;
    const JsonLogKey* logKey;
    std::int64_t countTotal;
};

// Whether the filter takes the entry, which the caller has taken for an entry.
bool entryChosen(const ShowRun* run, const unsigned char* entry);

// Forms the line of the entry at offset at, which the caller has taken for an entry, at line
// (room for MaxShowLineLength bytes) when the filter takes it; answers its length, 0 when the
// filter passes it over. Reads run only, so that several threads may form lines at once.
std::size_t formChosenLine(const ShowRun* run, const unsigned char* entry, std::int64_t at,
                           char* line);

// Names damage on standard error, after the lines written so far, and notes it in the run: what
// the bytes are (entries with a wrong version word, an entry cut short, zero bytes, foreign
// bytes), where they lie and where entries go on, in describeDamage's words.
void complainOfDamage(ShowRun* run, const ScanDamage* damage);

// Names the damage within the entry at offset at that a walk read as an entry (damagedWithin:
// length is the bytes of it in the log), after the lines written so far; answers whether there
// was any. The entry is still shown, as far as it reads.
bool nameDamageWithin(ShowRun* run, const unsigned char* entry, std::int64_t at,
                      std::size_t length);

enum class DamageStep { entry, passed, open, failed };

// Deals with the bytes at offset at of a walk for which beginsEntry does not hold (checkEntry):
// entry when they are an entry after all; passed when they begin damage, now named, after which
// the walk goes on at *next (-1: nowhere, the damage runs to limit). With waitForMore, damage
// that no entry ends below limit is open: nothing is named yet, and the walk waits at at for
// more of the log. failed when a read failed (complained of).
DamageStep passDamage(ShowRun* run, LogScan* scan, const unsigned char* entry, std::int64_t at,
                      std::int64_t limit, bool waitForMore, std::int64_t* next);

enum class ShowVerdict { shown, damaged, outputFailed };

// Writes the entry at offset at when the filter takes it; outputFailed when standard output
// failed (complained of).
ShowVerdict showEntry(ShowRun* run, const unsigned char* entry, std::int64_t at);

// Writes every chosen entry of the log from the scan's offset on, the lines of large blocks of
// entries formed on a few threads, naming damage and reading on after it; answers the exit status
// (4 when damage was met).
int showWholeLog(ShowRun* run, LogScan* scan);

// Writes every chosen entry from the scan's position on, then goes on as the log grows and
// follows it to a new file under the same name after a rotation, naming damage and reading on
// after it. Ends on a failure or a stop signal noted with noteStopSignal, with every line it
// wrote whole; answers the exit status.
int followLog(ShowRun* run, LogScan* scan);

// How many of the last chosen entries a walk begins with: all of them, or a number.
constexpr std::int64_t AllLines = -1;

// Where show and its follower begin in the log that scan has open: the offset of the oldest of
// the last lines chosen entries (AllLines: the log's start), or the end of the whole entries
// when none is chosen. The entries are looked for from the log's end backwards, so that the
// cost grows with lines, not with the log; a log whose end is out of step (damage, a torn last
// entry) is walked from its start instead. This is the one place that decides where a walk
// begins. -1 when the log cannot be read (complained of).
std::int64_t startOffset(ShowRun* run, LogScan* scan, std::int64_t lines);

// The offsets of the last lines chosen entries (AllLines: all of them), newest first, into
// *offsets (allocated; the caller gives it back with platform.release) and *count. false when the
// log cannot be read or memory is short (complained of); damage met on the way is named.
bool lastChosen(ShowRun* run, LogScan* scan, std::int64_t lines, std::int64_t** offsets,
                std::size_t* count);

// Writes the entries at the count offsets, in that order; answers the exit status. A torn last
// entry is zero-filled, as the walk that chose it read it.
int showAt(ShowRun* run, LogScan* scan, const std::int64_t* offsets, std::size_t count);

// --count: writes the number of chosen entries, at most lines (of several logs, after the log's
// name, as grep -c does), and adds it to the run's total; answers the exit status.
int countChosen(ShowRun* run, LogScan* scan, std::int64_t lines);
// Writes "<name>:<count>" (name not null: made safe for a terminal), or the count alone, and a
// line feed; false when standard output failed (complained of).
bool writeCount(ShowRun* run, const char* name, std::int64_t count);
