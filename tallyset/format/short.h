// The short line of an entry, for a person at a terminal: date and time, node address, login
// name and message, trailing blanks trimmed, ending in LF, and nothing in it that a terminal
// would take for a command.
#pragma once

#include "lines.h"
#include "logrecord.h"

#include <cstddef>

// Room for the longest line: every byte of the three texts as three bytes of UTF-8, and the
// date, time, blanks, colours and LF.
constexpr std::size_t MaxShortLineLength =
    3 * (NodeAddressWidth + LoginNameWidth + MessageWidth) + 128;

// Forms the short line of entry at line (room for MaxShortLineLength bytes), deciphering its
// texts under key; answers its length. The line is
//     2026-12-24 09:34:24 02FC00000001 root: message
// with the date and time as the report shows them (YYYYMMDD hh:mm:ss) when the entry's words
// make no valid date and time, and ends at the colon when the message is empty. A text is read
// as JSON reads it (UTF-8 where it is UTF-8, else the code page in force, written as UTF-8), and
// every control character in it (1 to 31, tab included, DEL, U+0080 to U+009F) is written as a
// blank. With color, the date and time, the node address and the login name are set apart by SGR
// colours; those are the only escape sequences of the line.
std::size_t formShortLine(const unsigned char* entry, const KeyStream* key, bool color, char* line);
