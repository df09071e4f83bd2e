// The one walk over a log's entries, which show, its follower, check and stats all take: the
// sound entries of each stretch go through the ordered runner (shared/ordered.h), a former and a
// sink of the caller's, on as many threads as the stretch is worth (a small log, or a short
// stretch between damage, is worked by the calling thread alone, no thread started); at the
// first entry that is not sound the calling thread looks at it closely, hands the damage to the
// caller as a record, in the log's order, and goes on where entries go on.
//
// Beside the form first agreed for this API: onDamage's stop ends the walk with
// WalkResult::stop 0 (the caller knows why it stopped); an entry the caller takes despite its
// damage goes to the former alone (one entry) and then to the sink, so the former sees sound
// entries from the runner and, only so, damaged ones; afterTurn may be named, as the runner's.
//
// Errors: no complaint here. A failed read or a shortage of memory answers WalkEnd::failed
// with the seam's error (osError.noMemory for memory); what the former, the sink or a stop
// signal answered ends it as WalkEnd::stopped.
#pragma once

#include "ordered.h"
#include "scan.h"

#include <cstdint>

enum class WalkStep { take, pass, stop }; // what the command does with a damaged entry

struct EntryWalk {
    LogScan* scan;      // open; the walk starts at scan->offset
    std::int64_t limit; // -1: the log's end as it stands, the torn last entry read under the
                        // writers' lock; else whole entries below limit only (a follower)
    bool waitAtEnd;     // damage that no entry ends below limit is open: WalkEnd::open, and
                        // the walk stands at its start (the follower waits there)
    OrderedShape shape; // threads 1 for a stretch below shape.parallelFrom
    OrderedFormer form; // gets sound entries from the runner, and alone the damaged ones taken
    OrderedSink sink;
    void* context;
    // In the log's order, after the sink took every byte formed before it: damage as a record;
    // entry is the entry's bytes for damage within it and the torn last entry, else null. take
    // has such an entry formed (the torn last one zero-filled), pass walks on behind it; for
    // damage between entries take and pass are alike.
    WalkStep (*onDamage)(void* context, const ScanDamage* damage, const unsigned char* entry,
                         std::int64_t at);
    OrderedSink afterTurn = nullptr; // or as OrderedJob::afterTurn (shared/ordered.h)
};

enum class WalkEnd { end, open, stopped, failed };

struct WalkResult {
    WalkEnd end;
    int stop;            // stopped: the code of the former, the sink or the stop signal; 0 when
                         // onDamage stopped it
    int error;           // failed: the seam's error
    std::int64_t offset; // where the walk stands: behind what it dealt with (open: the damage's
                         // start); the scan stands there too
};

WalkResult walkEntries(const EntryWalk* walk);
