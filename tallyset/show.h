// What tallyset show and its --follow share: the chosen filters and format, and the writing of
// one entry.
#pragma once

#include "lines.h"
#include "output.h"
#include "scan.h"

#include <cstddef>
#include <cstdint>

enum class ShowFormat { report, csv, json };

struct ShowFilter {
    bool haveSince;
    bool haveUntil;
    std::int64_t since; // entries at or after it
    std::int64_t until; // entries before it
    const char** users; // login names, matched whole ignoring case
    std::size_t userCount;
    const char** nodes; // node addresses, 12 hex digits, matched ignoring case
    std::size_t nodeCount;
    const char* grep; // part of the message, or null
    std::size_t grepLength;
    bool ignoreCase;
};

struct ShowRun {
    const char* path;
    ShowFilter filter;
    ShowFormat format;
    KeyStream key;
    Output out;
};

enum class ShowVerdict { shown, wrongVersion, outputFailed };

// Writes the entry at offset at when the filter takes it; wrongVersion when its version word is
// not 101 (complained of), outputFailed when standard output failed (complained of).
ShowVerdict showEntry(ShowRun* run, const unsigned char* entry, std::int64_t at);

// Writes every chosen entry from the scan's position on, then goes on as the log grows and
// follows it to a new file under the same name after a rotation. Ends only on a failure or a
// wrong version word; answers the exit status.
int followLog(ShowRun* run, LogScan* scan);
