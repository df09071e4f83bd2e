// The formats of show's lines, one row each: the short line, the report's line, the
// comma-delimited line and JSON Lines, and the room of the longest line of any of them. A new
// format is its former's file in format/ and one case here. Here too the former of the chosen
// entries' lines that a walk over a log runs (read/walk.h).
#pragma once

#include "filter.h"
#include "jsonl.h"
#include "lines.h"
#include "ordered.h"
#include "short.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

enum class ShowFormat { shortLine, report, csv, json };

// The longest line of any format.
constexpr std::size_t MaxShowLineLength =
    std::max({MaxJsonLineLength, MaxEntryLineLength, MaxShortLineLength});

// Forms the line of the entry at offset at in format at line (room for MaxShowLineLength bytes),
// its texts deciphered under key, the short line in colour when color, a JSON object with the
// log's key when logKey is not null; answers its length.
inline std::size_t formLine(ShowFormat format, const KeyStream* key, bool color,
                            const JsonLogKey* logKey, const unsigned char* entry, std::int64_t at,
                            char* line) {
    switch (format) {
    case ShowFormat::shortLine:
        return formShortLine(entry, key, color, line);
    case ShowFormat::report:
        return formReportLine(entry, key, line);
    case ShowFormat::csv:
        return formDelimitedLine(entry, key, line);
    default:
        return formJsonLine(entry, at, key, logKey, line);
    }
}

// What the lines of chosen entries are formed by: the filter, the key their texts are
// deciphered under, and the format.
struct ChosenLines {
    const ShowFilter* filter;
    const KeyStream* key;
    ShowFormat format;
    bool color;               // short lines in colour
    const JsonLogKey* logKey; // JSON objects begin with the log's key, or null
    bool textsDecide; // textsCanRuleOut(filter): an entry without a --grep's text costs the search
};

// The chosen lines' settings for filter, key and format, textsDecide asked of the filter.
ChosenLines chooseLines(const ShowFilter* filter, const KeyStream* key, ShowFormat format,
                        bool color, const JsonLogKey* logKey);

// A walk's former (OrderedFormer, its context lines): the lines of the count entries at entries
// (offset: where the first lies) that the filter takes, into buffer, up to a buffer too full
// for one more line. Reads lines only, so that several threads may form lines at once.
int formChosenLines(const ChosenLines* lines, const unsigned char* entries, std::int64_t count,
                    std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt);
