// The findings of a check of one log: what the walk over its entries found (entries, header,
// times, damage, torn tail, fields without terminator) and what stands beside it (hidden files
// of runs, old logs a rotation set aside), and the count of problems among them.
#pragma once

#include "entrytime.h"
#include "logcreate.h"
#include "logentry.h"
#include "rotation.h"
#include "scan.h"

#include <cstddef>
#include <cstdint>

// The findings of a kind that the walk keeps with their places: the first N of them, and the
// count of all, so that the memory of a check stays the same whatever the damage.
template <class T, std::size_t N> struct FirstKept {
    T items[N];
    std::size_t kept;
    std::int64_t count;

    void add(const T& item) {
        if (kept < N) items[kept++] = item;
        ++count;
    }
    bool keepsMore() const { return kept < N; }
    // Those counted and not kept.
    std::int64_t more() const { return count - static_cast<std::int64_t>(kept); }
};

constexpr std::size_t Kept = 100;

// The offsets of fields without their terminator.
using OffsetList = FirstKept<std::int64_t, Kept>;

// A run of damage, and the entries read after it up to the next run or the end of the log that
// stand out of step with the log's whole entries (after bytes that are no whole number of
// entries).
struct DamageRun {
    ScanDamage damage;
    std::int64_t shifted;
};

using DamageList = FirstKept<DamageRun, Kept>;

// What the log's first entry says about its header entry.
enum class HeaderState {
    none,     // no whole entry at all
    first,    // the first entry is the header entry
    wrongKey, // the first entry is a header entry, but enciphered under another key
    garbled,  // no header entry, and the first entries do not read back under this key
    missing,  // the first entry is an ordinary entry: another tool made the log or cut its start
    damaged,  // the log begins with damage, in step with whole entries after it
    notALog   // no entry at its start: the file is something else (a text, an archive, an image)
};

// What a file is whose first bytes are no entry, said by check and by a repair that refuses it.
constexpr const char* NotALog = "not an activity log: no entry at its start";

// A hidden file beside the log and what a look at it found.
struct HiddenLeft {
    char* path;
    HiddenState state;
    int error;
    bool isTheLog;   // a second name of the log itself
    NameHolds holds; // what stands at the name
};

struct HiddenList {
    HiddenLeft* files;
    std::size_t count;
    std::size_t room;
    bool shortOfMemory;
    int listError; // the folder could not be listed: the system's error
};

// Where the entries' times go backwards by more than BackSlackSeconds: stations on other clocks
// or in other zones. A warning, not damage: the entries read as they are.
constexpr std::int64_t BackSlackSeconds = 300;
constexpr std::size_t BackPlacesKept = 10;

struct TimeBack {
    std::int64_t at;      // the byte of the entry whose time is earlier than the one before it
    std::int64_t seconds; // by how much
    char from[TimestampLength + 1];
    char to[TimestampLength + 1];
};

struct TimesBack {
    bool havePrevious;
    std::int64_t previous;                          // the time of the last entry with a valid one
    unsigned char previousStamp[NodeAddressOffset]; // its version, date and time words
    FirstKept<TimeBack, BackPlacesKept> places;     // every step back beyond the slack
};

struct Findings {
    std::int64_t entries;
    bool headerFirst;
    HeaderState header;
    bool tornForeign; // the torn tail does not begin as an entry begins
    bool haveFirst;
    char first[TimestampLength + 1];
    char last[TimestampLength + 1];
    bool firstValid;
    bool lastValid;
    DamageList damage;
    OffsetList unterminated;
    std::int64_t phase;      // where the walk's step stands at the end: its offset modulo 331
    std::int64_t foreignEnd; // where foreign bytes or zeros begin, in step with whole entries,
                             // that run to the log's end; -1 when the log ends otherwise
    bool shiftedSinceRun;    // the entries read since the last run of damage stand out of step
    bool endsOutOfStep;      // the log's last entry (or the damage at its end) stands there too
    std::size_t tornBytes;
    std::int64_t tornAt;
    HiddenList hidden;
    TimesBack back;
    SetAsideList setAside;   // old logs that a rotation in steps set aside beside the log
    bool compressed;         // the log is kept compressed (gzip), read inflated
    bool compressionDamaged; // its inflation ended before its end, or it is named .gz but holds
                             // no gzip (named on standard error as it was met)
};

// Walks the whole log into findings the way every reader walks it, on the one walk
// (walkEntries): entry after entry, and past damage on from the next offset that bears the sign
// of an entry, so that each run of damage is one finding, whatever its length. The walk's parts
// are noted apart on the runner's threads and merged in the log's order. false when a read
// failed or memory was short, with the seam's error in *error (osError.noMemory for memory).
bool walkFindings(LogScan* scan, Findings* findings, int* error);

// Adds the hidden file at hidden to the HiddenList at context (a listHiddenBeside callback); a
// list short of memory says so in shortOfMemory.
void collectHidden(const char* hidden, void* context);

// Tells what the hidden name holds and, with remove, removes a leftover. Every look opens
// without waiting and without following a link: a FIFO or a link at a hidden name is named as
// what it is, and a repair removes the name (and a folder when it is empty), as no run of the
// kit makes such a thing there. log is the log, under its writers' lock.
void tellHidden(FileHandle log, HiddenLeft* hidden, bool remove);

// Frees the hidden files' names and the set-aside list; the findings are empty afterwards.
void releaseFindings(Findings* findings);

// The problems among the findings (damage runs, fields, a torn tail, the header, hidden files
// and set-aside logs left), at most the largest int.
int problemCount(const Findings* findings);
