// The line of one entry in each of the two layouts, formed straight from the entry's 331 bytes.
//
// Errors at this boundary: none. A former is handed a whole entry and room for its longest line
// and always forms one; what a field holds that cannot be shown is shown in a defined way.
#pragma once

#include "logrecord.h"

#include <cstddef>

// Key bytes of every position of the login-name and message fields, prepared once a run.
// bytes[i] is the byte that deciphers entry byte i (key character OR 0x80, the key starting
// afresh at each field); zero at the positions of the other fields. blanks[i] is what a blank
// enciphers to there, so that fill can be found before deciphering.
struct KeyStream {
    unsigned char bytes[LogRecordSize];
    unsigned char blanks[LogRecordSize];
};

// Prepares stream for key (1 to 1023 characters, each 1 to 127).
void makeKeyStream(const char* key, KeyStream* stream);

// The longest line either layout forms for one entry, CR LF included.
constexpr std::size_t MaxEntryLineLength = 1024;

// Forms the line of one entry at line (room for MaxEntryLineLength bytes), CR LF included;
// answers its length. entry: LogRecordSize bytes whose version word the caller has checked; a
// torn last entry is handed over zero-filled to 331 bytes. Bytes of line beyond the answered
// length may have been written to.
//
// Report: date, time, node address, login name and message, separated by single blanks.
// Delimited: the same five texts, each in double quotes with every double quote inside doubled,
// joined by commas; the login name and the message lose their trailing blanks first.
// In both, every control character (1 to 31 and 127, tab excepted) of the login name and the
// message is written as a blank, so that no entry spans more than one line.
std::size_t formReportLine(const unsigned char* entry, const KeyStream* key, char* line);
std::size_t formDelimitedLine(const unsigned char* entry, const KeyStream* key, char* line);

using FormEntryLine = std::size_t (*)(const unsigned char*, const KeyStream*, char*);
