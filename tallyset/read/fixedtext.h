// A fixed text looked for in an entry's message where it is still enciphered: each sixteen bytes
// are deciphered in the machine's vector registers and tested there for the text's first and
// last characters, and the message's fill of blanks is told from the enciphered bytes, so that
// nothing is written out and nothing past the text is deciphered. --grep's way for the common
// case: a fixed ASCII text, case as it stands.
//
// Errors at this boundary: none; a field this way cannot read is answered as such.
#pragma once

#include "lines.h"

#include <cstddef>

// Whether text (length bytes) can be looked for this way: 1 to MostFixedLength bytes, the last
// not a blank (so that a match never reaches into the fill).
constexpr std::size_t MostFixedLength = 240;
bool fitsEncipheredSearch(const char* text, std::size_t length);

// Whether text, which fitsEncipheredSearch, stands in the message of entry under key, as it
// stands in the message deciphered and without its trailing blanks: Found or Absent; Unsure for
// a message this way does not read (no terminator at its end, or a zero within), which the
// caller deciphers.
enum class FixedSearch { found, absent, unsure };
FixedSearch findInMessage(const unsigned char* entry, const KeyStream* key, const char* text,
                          std::size_t length);
