// The ordered runner: the whole entries of a stretch of a log cut into parts, which a few
// threads claim in order. A worker reads its part a slice at a time, has the caller's former
// turn each slice into bytes in the worker's own buffer, and hands the bytes to the caller's
// sink in the part's turn: the sink gets them one call at a time and in the log's order, just as
// a single thread would give them. The translators' lines and tallyset's output are sinks of it.
//
// Errors: the former and the sink answer 0 or a stop code of the caller's own (never 0); the
// runner answers, in an OrderedEnd, the code that ended it and apart from it the error of a
// failed read, as the seam gave it.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>

// The most workers of one run.
constexpr int OrderedMaxWorkers = 16;

// A worker's formed bytes, and room for what its former notes beside them (where each line ends,
// a tally): both handed to the sink as they are, and emptied after it (used and noted set to 0).
struct OrderedBuffer {
    char* bytes;
    std::size_t used;
    std::size_t size;
    void* notes;        // OrderedJob::notesRoom bytes, aligned for any number type
    std::int64_t noted; // a count of the former's, such as the lines in bytes
};

// Forms the count entries at entries (offset: where the first lies in the log) into buffer, in
// their order, and answers in *dealt how many it dealt with. Answers 0 to go on, or a stop code:
// then the entry at *dealt is not dealt with, nor any after it. It may stop early answering 0
// when the buffer has too little room for the next entry: the runner then hands the buffer to
// the sink and calls it again for the rest. Into an empty buffer it deals with one entry at
// least. Called on several threads at once, with buffers of their own.
using OrderedFormer = int (*)(void* context, const unsigned char* entries, std::int64_t count,
                              std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt);

// Takes a buffer's bytes (there may be none), in the log's order, one call at a time. Answers 0,
// or a stop code when it failed: then nothing more goes to the sink.
using OrderedSink = int (*)(void* context, const OrderedBuffer* buffer);

struct OrderedJob {
    OsFile input;
    std::int64_t start;        // the offset of the first entry
    std::int64_t entries;      // the whole entries from start that the run covers
    std::int64_t partEntries;  // entries of a part, claimed by one worker at a time
    std::int64_t sliceEntries; // entries read at a time: few enough to stay in the cache
    std::size_t room;          // the bytes of a worker's buffer
    std::size_t notesRoom;     // the bytes of a worker's notes
    int threads;               // workers wanted, at most OrderedMaxWorkers
    // Answered when a stop signal (noteStopSignal) is seen before a slice is read; 0: the run
    // does not look at stop signals itself.
    int stopCode;
    OrderedFormer form;
    OrderedSink sink;
    void* context; // handed to form and sink
    // Where memory for a worker cannot be had: the caller's buffer for one entry's bytes, with
    // which the calling thread goes on alone, an entry at a time. Null: the run does nothing.
    const OrderedBuffer* alone;
    // The run ends before the first entry that is not sound (isSoundEntry), after the entries
    // before it, so that the former is handed sound entries only.
    bool soundOnly;
    // Null, or called with each buffer the sink took and answered 0 for, on the thread of the
    // worker that formed it, before the buffer is formed into again: for work on what the sink
    // left in the buffer that needs no order, done beside the sink's own. For the last buffer of
    // a part it is called once the turn has passed on; for a buffer that filled before its
    // part's end, in the turn.
    OrderedSink afterTurn;
};

// How a command cuts its runs, the same for every run it makes: orderedJob turns it into the
// job of one stretch of entries.
struct OrderedShape {
    std::int64_t partEntries;  // entries of a part
    std::int64_t sliceEntries; // entries read at a time
    std::size_t room;          // the bytes of a worker's buffer
    std::size_t notesRoom;     // the bytes of a worker's notes
    int maxThreads;            // the most workers of a run
    std::int64_t parallelFrom; // a stretch of fewer entries is worked by the calling thread alone
    int stopCode;              // as OrderedJob::stopCode
};

// The job over the entries whole entries of input from offset start, cut as shape says; its
// workers: 1 below shape->parallelFrom, else as many as shape->maxThreads, the processors, the
// parts and OrderedMaxWorkers all allow. form, sink, context and alone are left for the caller.
OrderedJob orderedJob(const OrderedShape* shape, OsFile input, std::int64_t start,
                      std::int64_t entries);

struct OrderedEnd {
    int stop;          // 0, or the code of the former, the sink or the stop signal that ended it
    int readError;     // the error of the read that ended the run, or 0
    std::int64_t done; // the entries dealt with, in the log's order, before the run ended
    int workers;       // the workers that ran: 0 when none could be had and alone is null
    bool unsound;      // (soundOnly) it ended before the entry at done, which is not sound
};

// Runs job: each entry formed once, each formed byte to the sink in the log's order, on as many
// of job->threads workers as memory and the system allow (their buffers from platform.allocate,
// their threads from platform.startThread; the calling thread is one of them). Ends at the first
// stop code, after the sink took the bytes formed before it; at a failed read, after the same;
// and where the log holds fewer whole entries than job->entries (it was cut meanwhile), with
// done telling how far it got. No part after the one that ended the run goes to the sink.
OrderedEnd runOrdered(const OrderedJob* job);

// The workers' memory of many runs, had once: so a walk that runs the runner over stretch after
// stretch (between damaged entries, say) does not pay for its workers' memory each time.
struct OrderedCrew {
    int workers;               // the workers that have their memory
    std::int64_t sliceEntries; // what each has room for: entries read at a time,
    std::size_t room;          // the bytes of its buffer
    std::size_t notesRoom;     // and the bytes of its notes
    unsigned char* memory[OrderedMaxWorkers];
};

// Has the memory of as many of job->threads workers as memory allows, for jobs of job's slice,
// room and notes or smaller ones; answers how many have it (0 when none).
int equipCrew(OrderedCrew* crew, const OrderedJob* job);
// runOrdered with the crew's workers (at most job->threads of them) instead of memory of its
// own; a crew equipped for smaller jobs is as none (the calling thread works alone, or, with no
// alone buffer, nothing is done).
OrderedEnd runOrderedWith(const OrderedJob* job, const OrderedCrew* crew);
// Gives the crew's memory back.
void releaseCrew(OrderedCrew* crew);

// Reads count bytes at offset, fewer only at the end of the file; answers the bytes read or the
// negated error of the read that failed.
std::int64_t readWhole(OsFile file, void* into, std::int64_t count, std::int64_t offset);
