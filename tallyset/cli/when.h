// Times as people write them on a command line (--since, --until), turned into the local
// wall-clock time in which entries are stored.
#pragma once

#include <cstdint>

// The forms that parseWhen takes, as one line for a message or the help.
extern const char* const WhenForms;

// Reads a time in one of the forms of WhenForms into seconds as calendarSeconds counts them, in
// the local wall-clock time of the entries (which carry no zone). Dates without a time and
// today, yesterday and tomorrow are the start of that local day; HH:MM[:SS] is today's date; a
// relative time (-2d) and @EPOCH are instants, and a Z or +HH:MM suffix names the zone of the
// time before it: these are turned into local time through the seam's clock and zone. false
// when the text is none of the forms or names no valid time.
bool parseWhen(const char* text, std::int64_t* seconds);

// Writes "tallyset: <option>: '<text>' is not a time; the forms are ..." to standard error.
void complainOfWhen(const char* option, const char* text);
