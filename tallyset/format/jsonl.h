// The JSON Lines form of an entry: one object a line, every string valid UTF-8.
//
// Errors at this boundary: none. A line is always formed, whatever the entry holds, and its
// length answered.
#pragma once

#include "lines.h"
#include "logrecord.h"

#include <cstddef>
#include <cstdint>

// The "log" key with which each object of JSON Lines of several logs begins, so that a line
// tells which log it is of: "log":"<name>", the name as a JSON string (read as a field's text is
// where it is not UTF-8), of a name of at most MaxLogNameShown bytes.
constexpr std::size_t MaxLogNameShown = 4096;
constexpr std::size_t MaxJsonLogKeyLength = 6 * MaxLogNameShown + 16;
struct JsonLogKey {
    char text[MaxJsonLogKeyLength];
    std::size_t length;
};
// Forms the key of the log name; false when it is longer than MaxLogNameShown.
bool formJsonLogKey(const char* name, JsonLogKey* key);

// Room for the longest line: every byte of the three texts as a six-byte escape, a log key, and
// the rest.
constexpr std::size_t MaxJsonLineLength =
    6 * (NodeAddressWidth + LoginNameWidth + MessageWidth) + MaxJsonLogKeyLength + 256;

// Forms the line of the entry at offset at line (room for MaxJsonLineLength bytes), LF included,
// deciphering its texts under key; answers its length. Keys: offset, timestamp (or null when the
// words make no valid date and time), date and time (the report's texts), node, login and
// message without their trailing blanks. A text that is valid UTF-8 is taken as such, and so is
// a login name or a message that fills its field and is valid UTF-8 but for its last character,
// cut short where a writer cut it to the field (that character gives U+FFFD); any other text is
// read in the code page in force (codepage.h). Control characters, DEL and U+0080 to U+009F
// included, are escaped. With a logKey (not null) the object begins with it.
std::size_t formJsonLine(const unsigned char* entry, std::int64_t offset, const KeyStream* key,
                         const JsonLogKey* logKey, char* line);

// Writes bytes as the contents of a JSON string at out (room for six bytes a byte); answers the
// end. reachesEnd: the text fills its field, so a cut last character may end it. check's JSON
// findings take it for the texts they quote.
char* putJsonText(const unsigned char* bytes, std::size_t length, bool reachesEnd, char* out);
