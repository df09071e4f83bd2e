// The JSON Lines form of an entry: one object a line, every string valid UTF-8.
//
// Errors at this boundary: none. A line is always formed, whatever the entry holds, and its
// length answered.
#pragma once

#include "lines.h"
#include "logrecord.h"

#include <cstddef>
#include <cstdint>

// Room for the longest line: every byte of the three texts as a six-byte escape, and the rest.
constexpr std::size_t MaxJsonLineLength =
    6 * (NodeAddressWidth + LoginNameWidth + MessageWidth) + 256;

// Forms the line of the entry at offset at line (room for MaxJsonLineLength bytes), LF included,
// deciphering its texts under key; answers its length. Keys: offset, timestamp (or null when the
// words make no valid date and time), date and time (the report's texts), node, login and
// message without their trailing blanks. A text that is valid UTF-8 is taken as such, and so is
// a login name or a message that fills its field and is valid UTF-8 but for its last character,
// cut short where a writer cut it to the field (that character gives U+FFFD); any other text is
// read in the code page in force (codepage.h). Control characters, DEL and U+0080 to U+009F
// included, are escaped.
std::size_t formJsonLine(const unsigned char* entry, std::int64_t offset, const KeyStream* key,
                         char* line);

// Writes bytes as the contents of a JSON string at out (room for six bytes a byte); answers the
// end. reachesEnd: the text fills its field, so a cut last character may end it. check's JSON
// findings take it for the texts they quote.
char* putJsonText(const unsigned char* bytes, std::size_t length, bool reachesEnd, char* out);

// How a text of length bytes from a field is read, the one rule of every tallyset line: the
// length of its UTF-8 part when it is UTF-8, or UTF-8 but for a last character that a writer cut
// at the field's end (reachesEnd: the text fills its field), that character left out; NotUtf8
// when it is to be read in the code page in force (codepage.h).
std::size_t utf8TextLength(const unsigned char* bytes, std::size_t length, bool reachesEnd);

// The UTF-8 of a text: the text itself when putJsonText takes it for UTF-8 (a character a writer
// cut at the field's end as U+FFFD), else each byte in the code page in force. Answers the end of
// what it wrote at out (room for three bytes a byte and three more). Nothing is escaped.
char* putFieldUtf8(const unsigned char* bytes, std::size_t length, bool reachesEnd, char* out);

// The most bytes that decodeFieldText writes for one field.
constexpr std::size_t MaxFieldUtf8Length = 3 * MessageWidth + 3;

// Deciphers the text field of width bytes at offset of entry under key and writes it at out as
// the JSON form shows it, trailing blanks dropped, unescaped (putFieldUtf8): room for
// MaxFieldUtf8Length bytes. Answers its length.
std::size_t decodeFieldText(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                            std::size_t width, char* out);
