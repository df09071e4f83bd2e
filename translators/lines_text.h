// The pieces that both line layouts form from an entry: the date and time texts, the node
// address, and the deciphered login name and message.
#pragma once

#include "lines.h"

#include <cstddef>

// The date and the time texts of entry at at (8 bytes each, and a byte of room behind them);
// answer the end.
char* putDate(const unsigned char* entry, char* at);
char* putTime(const unsigned char* entry, char* at);

// The node address's characters: those before its first zero byte, at most 13.
std::size_t nodeAddressLength(const unsigned char* entry);

// Copies the node address's length characters to at, every control character a blank, as in
// the texts, since a log written elsewhere may hold any bytes there; answers the end.
char* putNodeAddress(const unsigned char* entry, std::size_t length, char* at);

// Deciphers the text field of width bytes at offset into text (width bytes of room): the
// field's trailing zero bytes are its terminator, the text ends at its first zero byte within,
// and, with blankControls, every control character but the tab becomes a blank (JSON escapes
// them instead). Answers the text's length.
std::size_t decipherText(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                         std::size_t width, char* text, bool blankControls);
