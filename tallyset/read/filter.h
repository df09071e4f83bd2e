// The filter of show and stats: which entries they take, by time, node address, login name and
// the --grep texts of the message, read in the unit of the readers' locale.
#pragma once

#include "lines.h"
#include "pattern.h"

#include <cstddef>
#include <cstdint>

// A node address as --node gives it, in its 12 hexadecimal digits.
struct NodeAddressText {
    char digits[NodeAddressLength + 1];
};

struct ShowFilter {
    bool haveSince;
    bool haveUntil;
    std::int64_t since; // entries at or after it
    std::int64_t until; // entries before it
    const char** users; // login names, matched whole ignoring case
    std::size_t userCount;
    NodeAddressText* nodes; // node addresses, matched ignoring case
    std::size_t nodeCount;
    // --grep: the message (without its trailing blanks) matches when any of them matches; an
    // expression without special characters, or any with -F, is matched as fixed text, its
    // bytes among the message's bytes wherever that gives the answer that characters give.
    struct Grep {
        const char* text;
        std::size_t length;
        bool fixed;
        bool ascii;             // the text is ASCII throughout
        bool enciphered;        // fixed text sought in the enciphered message (findInMessage)
        Expression* expression; // the compiled form; null for a fixed text that needs none
    } * greps;
    std::size_t grepCount;
    bool ignoreCase;
    bool invert;    // entries whose message matches none of the greps
    MatchUnit unit; // how --grep and --user read texts (userMatchUnit), set by prepareGreps
};

// Whether filter takes every entry: it asks nothing of time, node, user or message, so that a
// walk need not ask filterTakesEntry.
inline bool filterTakesAll(const ShowFilter* filter) {
    return !filter->haveSince && !filter->haveUntil && filter->nodeCount == 0 &&
           filter->userCount == 0 && filter->grepCount == 0;
}

// Whether filter takes the entry (331 bytes, taken for an entry by the caller): its time, node
// address, login name and message as the filter asks, the texts deciphered under key. Reads
// filter only, so that several threads may ask at once.
bool filterTakesEntry(const ShowFilter* filter, const KeyStream* key, const unsigned char* entry);

// Whether every --grep of the filter is a fixed text sought in the enciphered message, without
// -v: then an entry whose message holds none of them is passed over by messageRulesOut alone,
// before any other test, as no other test could take it.
bool textsCanRuleOut(const ShowFilter* filter);
// Whether the enciphered message of entry (taken for an entry) holds none of the greps of a
// filter for which textsCanRuleOut holds; false when one is found or the message must be read
// the slow way, and then filterTakesEntry decides.
bool messageRulesOut(const ShowFilter* filter, const KeyStream* key, const unsigned char* entry);

// Why a --grep text is no expression: the text, and the engine's reason.
struct GrepRefusal {
    const ShowFilter::Grep* grep;
    char reason[256];
};

// Readies the filter's matching: the unit its texts are read in (characters in a UTF-8 locale,
// else bytes), and its --grep texts: each is compiled as an extended regular expression unless
// fixed (-F) or free of the characters special in one, which are matched as fixed text, faster
// and with the same answer. false, with *refused, when one is not an expression (the command
// line's fault; cli/filteroptions prepareGreps names it). releaseGreps frees what it compiled.
bool compileGreps(ShowFilter* filter, bool fixed, GrepRefusal* refused);
// Reads a node address as --node takes it, in the forms admins copy: 12 hexadecimal digits
// (00001b8a2c4f), six pairs between colons or between hyphens (00:00:1b:8a:2c:4f,
// 00-00-1B-8A-2C-4F), or three fours between dots (0000.1b8a.2c4f), in either case; the
// separators of one form throughout. Its digits into *address; false for any other text.
bool readNodeAddress(const char* text, NodeAddressText* address);

void releaseGreps(ShowFilter* filter);
