// UTF-8 as the kit judges it, the strict form only (no overlong form, no surrogate, nothing
// beyond U+10FFFF), and the one rule by which a text is cut to the width of its field: at a
// character boundary when the text is UTF-8, anywhere else at the width itself, as code page 437
// has a character in every byte.
#pragma once

#include <cstddef>

// The length of the whole UTF-8 sequence that starts at bytes, of which left bytes are there
// (at least one); 0 when no whole sequence starts there: a byte that starts none, a sequence
// cut short, an overlong form, a surrogate or a code point beyond U+10FFFF.
std::size_t utf8SequenceLength(const unsigned char* bytes, std::size_t left);

// How far the length bytes at bytes are UTF-8. length when they are UTF-8 throughout; the offset
// of their last character when they are UTF-8 but for that character, which the end cut short (a
// lead byte and fewer continuation bytes than it needs, each as that lead allows); NotUtf8 when
// anything else is wrong.
constexpr std::size_t NotUtf8 = ~std::size_t{0};
std::size_t utf8WholeLength(const unsigned char* bytes, std::size_t length);

// The bytes that remain of the length bytes at text cut to at most limit: all of them when they
// fit; when they are UTF-8 (as utf8WholeLength says, a cut last character included), those
// before the first character that does not fit whole; otherwise limit bytes.
std::size_t cutTextLength(const char* text, std::size_t length, std::size_t limit);

// A text from outside (a file name, a name read from a file) made safe to show on a terminal:
// each byte of a control character, C0 and DEL, C1 as UTF-8 (U+0080 to U+009F) and a bare byte
// 80 to 9F that starts no UTF-8 character (a C1 control to an 8-bit terminal), becomes "\x" and
// two hex digits; every other byte stays. Writes the form of length bytes of text at out, at
// most room bytes, never part of an escape, and answers how many it wrote; *whole tells whether
// all of text fit.
std::size_t putTerminalSafe(const char* text, std::size_t length, char* out, std::size_t room,
                            bool* whole);
