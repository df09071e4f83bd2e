// The texts of an entry's fields as every tallyset line reads them: UTF-8 where they are UTF-8
// (a last character a writer cut at the field's end included), else the code page in force.
#pragma once

#include "bytes16.h"
#include "codepage.h"
#include "lines.h"
#include "logrecord.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// How a text of length bytes from a field is read, the one rule of every tallyset line: the
// length of its UTF-8 part when it is UTF-8, or UTF-8 but for a last character that a writer cut
// at the field's end (reachesEnd: the text fills its field), that character left out; NotUtf8
// when it is to be read in the code page in force (codepage.h).
std::size_t utf8TextLength(const unsigned char* bytes, std::size_t length, bool reachesEnd);

// The UTF-8 of a text: the text itself when putJsonText takes it for UTF-8 (a character a writer
// cut at the field's end as U+FFFD), else each byte in the code page in force. Answers the end of
// what it wrote at out (room for three bytes a byte and three more). Nothing is escaped.
char* putFieldUtf8(const unsigned char* bytes, std::size_t length, bool reachesEnd, char* out);

// After the whole of a UTF-8 text of length bytes: the character a writer cut at the field's end
// (whole < length) as U+FFFD, so that the line says a character was there. Answers the end.
inline char* putCutCharacter(std::size_t whole, std::size_t length, char* out) {
    if (whole == length) return out;
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    return out + 3;
}

// A text that is not UTF-8: each byte above ASCII in the code page in force (putCodePageHigh,
// codepage.h), each ASCII byte as putAscii puts it. Answers the end.
template <class PutAscii>
char* putInCodePage(const unsigned char* bytes, std::size_t length, char* out, PutAscii putAscii) {
    for (std::size_t i = 0; i < length; ++i)
        out = bytes[i] < 0x80 ? putAscii(bytes[i], out) : putCodePageHigh(bytes[i], out);
    return out;
}

// The most bytes that decodeFieldText writes for one field.
constexpr std::size_t MaxFieldUtf8Length = 3 * MessageWidth + 3;

// Deciphers the text field of width bytes at offset of entry under key and writes it at out as
// the JSON form shows it, trailing blanks dropped, unescaped (putFieldUtf8): room for
// MaxFieldUtf8Length bytes. Answers its length.
std::size_t decodeFieldText(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                            std::size_t width, char* out);

// true when a byte of the length bytes at text is one that JSON escapes or that may start a
// sequence of more than one byte: a control character, a double quote, a backslash, DEL, or a
// byte above it.
inline bool needsCare(const char* text, std::size_t length) {
    Bytes16 below, quote, slash, above, any = {};
    for (int i = 0; i < 16; ++i) {
        below[i] = 0x20;
        quote[i] = '"';
        slash[i] = '\\';
        above[i] = 0x7E;
    }
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        Bytes16 v;
        std::memcpy(&v, text + i, 16);
        any |= (Bytes16)(v < below) | (Bytes16)(v == quote) | (Bytes16)(v == slash) |
               (Bytes16)(v > above);
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &any, 16);
    if ((halves[0] | halves[1]) != 0) return true;
    for (; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\' || c > 0x7E) return true;
    }
    return false;
}
