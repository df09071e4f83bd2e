// Where a walk over a log begins, and the last chosen entries of a log, found without writing a
// line: from the log's end backwards where its entries lie in step, else by a walk over the
// whole log (read/walk.h) that notes the chosen ones. Here too the count of chosen entries.
//
// Errors: no complaint here. A failed read or a shortage of memory answers false, the seam's
// error in *error (osError.noMemory for memory); damage met goes to the search's onDamage.
#pragma once

#include "filter.h"
#include "scan.h"

#include <cstddef>
#include <cstdint>

// How many of the last chosen entries a walk begins with: all of them, or a number.
constexpr std::int64_t AllLines = -1;

// Which entries are chosen, and who hears of damage met on the way.
struct ChosenSearch {
    const ShowFilter* filter;
    const KeyStream* key;
    // Damage met, in the log's order; an entry damaged within is still looked at, and chosen
    // when the filter takes it. Null where the damage is not told (it is not read for them).
    void (*onDamage)(void* context, const ScanDamage* damage);
    void* context;
};

// Where show and its follower begin in the log that scan has open: the offset of the oldest of
// the last lines chosen entries (AllLines: the log's start), or the end of the whole entries
// when none is chosen, in *start. The entries are looked for from the log's end backwards, so
// that the cost grows with lines, not with the log; a log whose end is out of step (damage, a
// torn last entry) is walked from its start instead, its damage not told. This is the one place
// that decides where a walk begins.
bool startOffset(LogScan* scan, const ChosenSearch* search, std::int64_t lines, std::int64_t* start,
                 int* error);

// The offsets of the last lines chosen entries (AllLines: all of them), newest first, into
// *offsets (allocated; the caller gives it back with platform.release; null after a failure)
// and *count. Damage met on the way is told, and an entry damaged within is met as damage.
bool lastChosen(LogScan* scan, const ChosenSearch* search, std::int64_t lines,
                std::int64_t** offsets, std::size_t* count, int* error);

// The number of chosen entries from the scan's offset to the log's end, into *count; damage
// met on the way is told.
bool countChosen(LogScan* scan, const ChosenSearch* search, std::int64_t* count, int* error);
