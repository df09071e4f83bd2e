// The formers: the line of one entry in each of the two layouts, formed straight from the
// entry's 331 bytes, and the pieces of a line that other layouts take too (the date and time
// texts, the deciphered text fields, the wide pass over them). The one header of the translators
// that code outside them may include.
//
// Errors at this boundary: none. A former is handed a whole entry and room for its longest line
// and always forms one; what a field holds that cannot be shown is shown in a defined way. The
// date and time forming cannot fail either.
#pragma once

#include "logrecord.h"

#include <cstddef>
#include <cstdint>

// Key bytes of every position of the login-name and message fields, prepared once a run.
// bytes[i] is the byte that deciphers entry byte i (key character OR 0x80, the key starting
// afresh at each field); zero at the positions of the other fields. blanks[i] is what a blank
// enciphers to there, so that fill can be found before deciphering.
struct KeyStream {
    unsigned char bytes[LogRecordSize];
    unsigned char blanks[LogRecordSize];
};

// Prepares stream for key (at least one character, each 1 to 127), as loadCipherKey accepts it.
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

constexpr int DateTextLength = 8;
constexpr int TimeTextLength = 8;

// Year, month and day as four two-character groups (year div 100, year mod 100, month, day);
// a group of n is the characters 48 + (n mod 256) div 10 and 48 + (n mod 256) mod 10.
void formatLogDate(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                   char text[DateTextLength + 1]);

// hh:mm:ss, each word taken as signed and shown in two places filled with 0 on the left, or as
// two asterisks when it needs more.
void formatLogTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                   char text[TimeTextLength + 1]);

// The pieces that every line layout forms from an entry.

// The date and the time texts of entry at at (8 bytes each, by the rules of formatLogDate and
// formatLogTime, which put them for words given apart); answer the end.
char* putDate(const unsigned char* entry, char* at);
char* putTime(const unsigned char* entry, char* at);

// Copies the node address's characters (those before its first zero byte, at most 13) to at,
// every control character a blank, as in the texts, since a log written elsewhere may hold any
// bytes there; answers the end.
char* putNodeAddress(const unsigned char* entry, char* at);

// Deciphers the text field of width bytes at offset into text (width bytes of room): the
// field's trailing zero bytes are its terminator, the text ends at its first zero byte within,
// and, with blankControls, every control character but the tab becomes a blank (JSON escapes
// them instead). Answers the text's length.
std::size_t decipherText(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                         std::size_t width, char* text, bool blankControls);

// The wide pass over a text field of an entry: deciphers it sixteen bytes at a time and tells
// whether it is the common field that needs none of the general rules: its last byte a zero,
// the byte before it not, and no byte before the last deciphering to zero or to a control
// character. The report line takes such a field's width - 1 deciphered bytes as they stand.

// The wide pass for layouts that drop the text's trailing blanks: finds them first from the
// enciphered bytes and deciphers only what comes before them. Answers the length of the common
// field's text without its trailing blanks, at dest, and sets *quoted when it holds a double
// quote; or NotCommon. Up to width bytes of dest may be written either way.
// The length of the text of count bytes of field once its trailing bytes that decipher to a
// blank are gone (blanks: the key's enciphered blanks at the field's place). count + 1 is a
// multiple of 16: the byte after the text is not looked at.
std::size_t unfilledLength(const unsigned char* field, const unsigned char* blanks,
                           std::size_t count);

constexpr std::size_t NotCommon = ~std::size_t{0};
std::size_t decipherCommonTrimmed(const unsigned char* entry, const KeyStream* key,
                                  std::size_t offset, std::size_t width, char* dest, bool* quoted);
