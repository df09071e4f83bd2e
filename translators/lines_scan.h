// The wide pass over a text field of an entry: deciphers it sixteen bytes at a time and tells
// whether it is the common field that needs none of the general rules.
#pragma once

#include "lines.h"

#include <cstddef>

// Deciphers the width bytes (a multiple of 16) of the text field at offset into dest, all of
// them, and answers whether the field is common: its last byte a zero, the byte before it not,
// and no byte before the last deciphering to zero or to a control character. The text of a
// common field is then the width - 1 bytes at dest as they stand; for any other field the
// general rules hold, and dest is of no use.
bool decipherCommonField(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                         std::size_t width, char* dest);

// The same for the comma-delimited layout, which drops the text's trailing blanks: finds them
// first from the enciphered bytes and deciphers only what comes before them. Answers the length
// of the common field's text without its trailing blanks, at dest, and sets *quoted when it
// holds a double quote; or NotCommon. Up to width bytes of dest may be written either way.
constexpr std::size_t NotCommon = ~std::size_t{0};
std::size_t decipherCommonTrimmed(const unsigned char* entry, const KeyStream* key,
                                  std::size_t offset, std::size_t width, char* dest, bool* quoted);
