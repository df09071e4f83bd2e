// What tallyset stats counts and how it is shown: the figures of the chosen entries of one or
// more logs, and the three views of them (the terminal's tables, JSON, an HTML page).
//
// Errors follow tallyset.h: the views form text only; writing it is the command's.
#pragma once

#include "tally.h"

#include <cstdint>
#include <string>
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

enum class StatsTable { all, day, hour, user, node, message };

struct StatsView {
    StatsTable only;
    std::size_t top;   // rows of the ranked tables
    std::size_t width; // the terminal's columns
    bool ascii;        // bars of '#' instead of Unicode blocks
};

// The terminal's tables.
std::string formStatsText(const StatsFigures* figures, const StatsView* view);
// One JSON object with the same figures, a line end after it.
std::string formStatsJson(const StatsFigures* figures, const StatsView* view);
// One self-contained HTML page: the tables and inline SVG charts, no script, nothing loaded.
std::string formStatsHtml(const StatsFigures* figures, const StatsView* view);

// text with every character of HTML's and SVG's markup as a character reference, and control
// characters as U+FFFD, for use in element text and in quoted attributes alike.
std::string escapeMarkup(const std::string& text);
