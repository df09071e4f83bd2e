// The formats of show's lines, one row each: the short line, the report's line, the
// comma-delimited line and JSON Lines, and the room of the longest line of any of them. A new
// format is its former's file in format/ and one case here.
#pragma once

#include "jsonl.h"
#include "lines.h"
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
