// The translator core that Fennix and FennixCD share: the run from the command line to the exit
// status and the record loop.
//
// Errors at this boundary: translateRecords answers a TranslateEnd as translateEntries does;
// translateLog alone prints a complaint and ends the run with its status.
#pragma once

#include "engine.h"
#include "fileops.h"
#include "lines.h"

#include <cstdint>

// What sets one translator apart from the other: its console texts and its line layout.
struct TranslatorLayout {
    const char* title;
    const char* notice;
    const char* usage[4]; // three texts for one list, then the example line
    FormEntryLine formEntryLine;
    const char* program; // the name that begins its lines on standard error
};

// Turns every entry of the input into one line of the output under the key in force, as
// translateEntries does.
TranslateEnd translateRecords(FileHandle input, FileHandle output, FormEntryLine formEntryLine,
                              std::int64_t* stoppedAt = nullptr);

// The whole run of a translator, from the banner to the exit status.
int translateLog(int argc, char** argv, const TranslatorLayout* layout);
