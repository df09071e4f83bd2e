// The formats of show's lines, one row each in ShowFormats: the short line, the report's line,
// the comma-delimited line and JSON Lines, and the room of the longest line of any of them. A new
// format is its former's file in format/ and its row here; show takes its name, says it in its
// help and forms its lines from the row. Here too the former of the chosen entries' lines that a
// walk over a log runs (read/walk.h).
#pragma once

#include "filter.h"
#include "jsonl.h"
#include "lines.h"
#include "ordered.h"
#include "short.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// What a line's former is handed besides the entry: the key its texts are deciphered under,
// whether the short line is coloured, and the log's key that JSON objects begin with (or null).
struct LineSettings {
    const KeyStream* key;
    bool color;
    const JsonLogKey* logKey;
};

// A format of show's lines.
struct ShowFormatRow {
    const char* name;    // as -o takes it
    const char* note;    // said after its name in show's help, or null
    std::size_t longest; // the room of its longest line
    // The line of the entry at offset at into line; answers its length.
    std::size_t (*form)(const LineSettings* settings, const unsigned char* entry, std::int64_t at,
                        char* line);
    bool colored;  // its lines may be coloured (--color)
    bool namesLog; // of several logs, its lines carry the log's name (JSON's log key)
};
using ShowFormat = const ShowFormatRow*;

inline std::size_t formShortRow(const LineSettings* settings, const unsigned char* entry,
                                std::int64_t /*at*/, char* line) {
    return formShortLine(entry, settings->key, settings->color, line);
}
inline std::size_t formReportRow(const LineSettings* settings, const unsigned char* entry,
                                 std::int64_t /*at*/, char* line) {
    return formReportLine(entry, settings->key, line);
}
inline std::size_t formCsvRow(const LineSettings* settings, const unsigned char* entry,
                              std::int64_t /*at*/, char* line) {
    return formDelimitedLine(entry, settings->key, line);
}
inline std::size_t formJsonRow(const LineSettings* settings, const unsigned char* entry,
                               std::int64_t at, char* line) {
    return formJsonLine(entry, at, settings->key, settings->logKey, line);
}

// The formats, the default first.
inline constexpr ShowFormatRow ShowFormats[] = {
    {"short", nullptr, MaxShortLineLength, formShortRow, true, false},
    {"report", nullptr, MaxEntryLineLength, formReportRow, false, false},
    {"csv", nullptr, MaxEntryLineLength, formCsvRow, false, false},
    {"json", "JSON Lines", MaxJsonLineLength, formJsonRow, false, true},
};
inline constexpr ShowFormat DefaultFormat = &ShowFormats[0];

// The longest line of any format.
constexpr std::size_t longestShowLine() {
    std::size_t longest = 0;
    for (const ShowFormatRow& row : ShowFormats)
        longest = row.longest > longest ? row.longest : longest;
    return longest;
}
constexpr std::size_t MaxShowLineLength = longestShowLine();

// The format named name (as -o gives it), or null.
inline ShowFormat findFormat(const char* name) {
    for (const ShowFormatRow& row : ShowFormats)
        if (std::string_view(row.name) == name) return &row;
    return nullptr;
}

// The formats' names as a list in words, "short, report, csv or json", each row's note in
// brackets after its name with notes ("json (JSON Lines)"): a text of the help and a refusal.
template <std::size_t Length> struct FormatWords { char text[Length]; };
constexpr std::size_t formatWordsLength(bool notes) {
    std::size_t length = 0;
    std::size_t count = sizeof ShowFormats / sizeof ShowFormats[0];
    for (std::size_t i = 0; i < count; ++i) {
        length += std::string_view(ShowFormats[i].name).size();
        if (notes && ShowFormats[i].note != nullptr)
            length += std::string_view(ShowFormats[i].note).size() + 3;
        length += i + 1 == count ? 0 : i + 2 == count ? 4 : 2;
    }
    return length;
}
template <bool Notes> constexpr auto formatWords() {
    FormatWords<formatWordsLength(Notes) + 1> words{};
    std::size_t at = 0;
    auto put = [&](std::string_view part) {
        for (char c : part)
            words.text[at++] = c;
    };
    std::size_t count = sizeof ShowFormats / sizeof ShowFormats[0];
    for (std::size_t i = 0; i < count; ++i) {
        put(ShowFormats[i].name);
        if (Notes && ShowFormats[i].note != nullptr) {
            put(" (");
            put(ShowFormats[i].note);
            put(")");
        }
        put(i + 1 == count ? "" : i + 2 == count ? " or " : ", ");
    }
    words.text[at] = '\0';
    return words;
}
inline constexpr auto FormatNames = formatWords<false>();
inline constexpr auto FormatNamesNoted = formatWords<true>();

// Forms the line of the entry at offset at in format at line (room for MaxShowLineLength bytes),
// its texts deciphered under key, the short line in colour when color, a JSON object with the
// log's key when logKey is not null; answers its length.
inline std::size_t formLine(ShowFormat format, const KeyStream* key, bool color,
                            const JsonLogKey* logKey, const unsigned char* entry, std::int64_t at,
                            char* line) {
    LineSettings settings{key, color, logKey};
    return format->form(&settings, entry, at, line);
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
    bool takesAll;    // filterTakesAll(filter): no entry is asked of the filter
};

// The chosen lines' settings for filter, key and format, textsDecide asked of the filter.
ChosenLines chooseLines(const ShowFilter* filter, const KeyStream* key, ShowFormat format,
                        bool color, const JsonLogKey* logKey);

// A walk's former (OrderedFormer, its context lines): the lines of the count entries at entries
// (offset: where the first lies) that the filter takes, into buffer, up to a buffer too full
// for one more line. Reads lines only, so that several threads may form lines at once.
int formChosenLines(const ChosenLines* lines, const unsigned char* entries, std::int64_t count,
                    std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt);
