// The filter's options as a command line gives them.
#pragma once

#include "filter.h"

#include <getopt.h>

// The filter's options, as show and stats both take them: -S/--since, -U/--until, -l/--user,
// --node (this code: it has no letter), -g/--grep, -F/--fixed-strings and -i/--ignore-case.
// takeFilterOption takes one of them but -F (which the command keeps for prepareGreps), with
// its argument, into filter (whose lists have room for every argument): taken; refused when its
// argument is wrong (complained of, the command line's fault); notFilter for any other option,
// which the caller parses.
constexpr int FilterNodeOption = 1000;
enum class FilterTake { taken, refused, notFilter };
FilterTake takeFilterOption(ShowFilter* filter, int option, const char* argument);
// Once every option is taken: true when the filter's times leave room for an entry; else (a
// --since after the --until) false, refused in command's words as the command line's fault.
bool filterTimesInOrder(const ShowFilter* filter, const char* command);

// Readies the filter's matching (compileGreps); names a --grep text that is no expression (a
// long one by its length, not written back whole) and answers false.
bool prepareGreps(ShowFilter* filter, bool fixed);

// Their rows, letters and help lines, which each command that takes them joins to its own
// (joinOptions, joinTexts), so that both commands offer them in the same words.
constexpr struct option FilterOptionRows[] = {
    {"since", required_argument, nullptr, 'S'},
    {"until", required_argument, nullptr, 'U'},
    {"user", required_argument, nullptr, 'l'},
    {"node", required_argument, nullptr, FilterNodeOption},
    {"grep", required_argument, nullptr, 'g'},
    {"fixed-strings", no_argument, nullptr, 'F'},
    {"ignore-case", no_argument, nullptr, 'i'},
};
constexpr char FilterShortOptions[] = "S:U:l:g:Fi";
constexpr char FilterHelp[] =
    " -S, --since <when>      entries at or after this date and time\n"
    " -U, --until <when>      entries before this date and time\n"
    " -l, --user <name>       entries of this login name (ignoring case); repeatable\n"
    "     --node <address>    entries of this node address (12 hex digits, or in pairs\n"
    "                         between : or -, or in fours between .); repeatable\n"
    " -g, --grep <regex>      entries whose message matches this extended regular\n"
    "                         expression (as grep -E); repeatable: any one matches\n"
    " -F, --fixed-strings     take each --grep as fixed text, not an expression\n"
    " -i, --ignore-case       match --grep ignoring case (every letter in a UTF-8\n"
    "                         locale, A to Z in the C locale)\n";
// The forms of <when>, a paragraph of each help that has the filter's options.
constexpr char WhenHelp[] =
    "<when> is YYYY-MM-DD, YYYY-MM-DD H:MM[:SS] (or with T), H:MM[:SS] (today), now,\n"
    "today, yesterday or tomorrow (alone, or with a time: yesterday 09:00), -1h, -30min,\n"
    "-2d, +1h (s, min, h, d, w), 2 hours ago, 3 days ago, or @EPOCH; a Z or +HH:MM/-HH:MM\n"
    "after a time names its zone. Entries are in local time; -2d is 48 hours before now.\n";
