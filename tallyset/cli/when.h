// Times as people write them on a command line (--since, --until), turned into the local
// wall-clock time in which entries are stored.
#pragma once

#include <cstdint>

// The forms that readWhen takes, as one line for a message or the help.
extern const char* const WhenForms;

// How a time was read: a time; a text in none of the forms; a date of the calendar that has no
// such day (2026-02-30); a time of day that is none (24:00, 09:60); a time beyond what the
// calendar (years 1 to 9999) or the system's zone can tell.
enum class WhenRead { time, notATime, noSuchDate, noSuchTime, outOfRange };

// Reads a time in one of the forms of WhenForms into seconds as calendarSeconds counts them, in
// the local wall-clock time of the entries (which carry no zone). Dates without a time and
// today, yesterday and tomorrow are the start of that local day, and with a time of day that
// time on that day; H:MM[:SS] is today's date. A relative time (-1h, -2d, 2 hours ago) and
// @EPOCH are instants (-2d is 48 hours before now, whatever summer time did in between), turned
// into local time through the seam's clock and zone; a Z or +HH:MM suffix names the zone of the
// time before it.
WhenRead readWhen(const char* text, std::int64_t* seconds);

// Reads a length of time, a count and a unit of relative times (30d, 12h, 2w; seconds without
// a unit), into seconds. false for any other text, for 0 and for what does not fit.
bool parseDuration(const char* text, std::int64_t* seconds);

// Writes why text is no time for option to standard error: "tallyset: <option>: '<text>' is not
// a time; the forms are ...", or names the date, the time of day or the range that is wrong.
void complainOfWhen(const char* option, const char* text, WhenRead why);

// The local time of calendar seconds as YYYY-MM-DD HH:MM:SS, for words that tell how a time was
// read; room for 32 bytes.
void putWhen(std::int64_t seconds, char text[32]);
