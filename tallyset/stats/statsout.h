// Where the text of tallyset stats goes, written a block at a time as it is formed, so that a
// large page is never held whole: standard output; a regular file named by --output (or a name
// that holds nothing yet), written as a hidden file beside it that takes the name in one step
// once whole and synced, so that a reader never sees half a page and a run that fails leaves
// the file before it; or anything else at that name (a device, a FIFO, a symbolic link),
// written in place through the name and never replaced, and when it is standard output by
// another name (/dev/stdout), standard output itself.
//
// Errors follow cli/status.h: the first failure is complained of, naming the output; later writes
// do nothing, and the end answers false.
#pragma once

#include "logcreate.h"
#include "output.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class StatsOutKind { standard, replaced, inPlace };

struct StatsOut {
    const char* path; // null: standard output
    StatsOutKind kind;
    Output standard;   // standard output, for StatsOutKind::standard
    HiddenFile hidden; // the new file, for StatsOutKind::replaced
    OsFile file;       // the file written in place, for StatsOutKind::inPlace
    char* block;
    std::size_t used;
    std::size_t size;
    bool failed;
    bool readerGone; // standard output's reader went away (a pager quit); the command ends
};

// Starts the output to path, or to standard output when path is null. false when it cannot be
// opened or made (complained of); endStatsOut then frees what was taken.
bool startStatsOut(StatsOut* out, const char* path);
// Adds text; a full block is written out. false once a write has failed.
bool putStatsOut(StatsOut* out, std::string_view text);
// Writes the rest, and makes a new file whole under its name; with abandon (the text is not
// whole), writes nothing more and leaves a replaced file as it was. Frees what the output took.
// true when every byte is where it belongs. A reader of standard output that went away is
// left in readerGone for the command to end the run by.
bool endStatsOut(StatsOut* out, bool abandon);
