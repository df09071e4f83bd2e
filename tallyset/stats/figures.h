// What tallyset stats counts and how it is shown: the figures of the chosen entries of one or
// more logs, and the three views of them (the terminal's tables, JSON, an HTML page).
//
// Errors follow cli/status.h: the views form text only; writing it is the command's.
#pragma once

#include "statsout.h"
#include "tally.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most distinct texts each table counts exactly; beyond, its top is an estimate.
constexpr std::size_t StatsTextCapacity = 10000;
// The most distinct days counted exactly: over fifty years.
constexpr std::size_t StatsDayCapacity = 20000;

struct StatsFigures {
    std::vector<std::string> logs; // the logs' names as given
    std::int64_t entries;          // entries the filter took
    std::int64_t damaged;          // damaged entries met (not among entries)
    std::int64_t undated;          // entries whose words make no valid date and time
    bool haveTimes;
    std::int64_t firstSeconds, lastSeconds;
    std::string first, last; // YYYY-MM-DDTHH:MM:SS
    std::int64_t hours[24];
    Tally days; // YYYY-MM-DD, with the hours of each day
    Tally users;
    Tally nodes;
    Tally messages;
};

struct ShowFilter;

enum class StatsTable { all, day, hour, user, node, message };

struct StatsView {
    StatsTable only;
    std::size_t top;   // rows of the ranked tables
    std::size_t width; // the terminal's columns
    bool ascii;        // bars of '#' instead of Unicode blocks
    bool asciiText;    // letters beyond ASCII as '?', a cut as '~'
    bool isolates;     // a log's texts between Unicode isolates (a terminal that orders text by
                       // its direction; a Windows console does not, and draws the marks)
    const ShowFilter* filter; // the entries chosen, which the page's title names
};

// The text of a view as it is formed, handed to the output a few KiB at a time.
struct ViewText {
    StatsOut* out;
    std::string text;
    bool written; // false once a write failed
};
// Hands the text formed so far to the output once it is a few KiB, or with all, whatever it is.
void spillView(ViewText* view, bool all = false);

// The views, each written to out as it is formed, so that none is held whole. false once a
// write failed (complained of). The terminal's tables:
bool formStatsText(const StatsFigures* figures, const StatsView* view, StatsOut* out);
// One JSON object with the same figures, a line end after it.
bool formStatsJson(const StatsFigures* figures, const StatsView* view, StatsOut* out);
// One self-contained HTML page: the tables and inline SVG charts, no script, nothing loaded.
bool formStatsHtml(const StatsFigures* figures, const StatsView* view, StatsOut* out);

// How a text of the log (UTF-8) is shown, in statstext.cpp.
// The bytes of the character at at that would move or break the line or talk to a terminal
// (a C0 or C1 control character, DEL, U+2028, U+2029), which the views show as a blank or
// U+FFFD; 0 when the character at at is none.
std::size_t controlLength(std::string_view text, std::size_t at);
// Appends text between FSI and PDI (U+2068, U+2069), its own isolates balanced, so that no
// direction of the text (a right-to-left override) reaches the program's own text after it.
void putIsolated(std::string_view text, std::string* out);

// text with every character of HTML's and SVG's markup as a character reference, and control
// characters as U+FFFD, for use in element text and in quoted attributes alike.
std::string escapeMarkup(std::string_view text);
