// The translator core that Fennix and FennixCD share: the run from the command line to the exit
// status, the record loop, and the date and time texts of an entry.
//
// Errors at this boundary: translateRecords answers a TranslateEnd as translateEntries does;
// translateLog alone prints a complaint and ends the run with its status. The date and time
// forming cannot fail.
#pragma once

#include "engine.h"
#include "fileops.h"
#include "lines.h"

#include <cstdint>

constexpr int DateTextLength = 8;
constexpr int TimeTextLength = 8;

// What sets one translator apart from the other: its console texts and its line layout.
struct TranslatorLayout {
    const char* title;
    const char* notice;
    const char* usage[4]; // three texts for one list, then the example line
    FormEntryLine formEntryLine;
};

// Year, month and day as four two-character groups (year div 100, year mod 100, month, day);
// a group of n is the characters 48 + (n mod 256) div 10 and 48 + (n mod 256) mod 10.
void formatLogDate(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                   char text[DateTextLength + 1]);

// hh:mm:ss, each word taken as signed and shown in two places filled with 0 on the left, or as
// two asterisks when it needs more.
void formatLogTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                   char text[TimeTextLength + 1]);

// Turns every entry of the input into one line of the output under the key in force, as
// translateEntries does.
TranslateEnd translateRecords(FileHandle input, FileHandle output, FormEntryLine formEntryLine);

// The whole run of a translator, from the banner to the exit status.
int translateLog(int argc, char** argv, const TranslatorLayout* layout);
