// Whether a log was written under the key in force: the one test by which every reader (check,
// show, stats, the follower) tells a wrong key setting from a log's texts, before it shows any.
#pragma once

#include <cstddef>

// What the first entries of a log say about the key they were enciphered under.
enum class KeyFit {
    header,      // the first entry is the header entry under the key in force
    otherHeader, // the first entry is the header entry, enciphered under another key
    text,        // no header entry first; the entries read back as text under the key
    garbled,     // no header entry first; not one of the entries reads back as text
    unknown      // no entry to tell by: the log is empty, or its entries are damaged
};

// The entries from the log's start that the test looks at; fewer do where the log holds fewer.
constexpr std::size_t KeyFitEntries = 8;

// Judges count whole entries (331 bytes each) from the start of a log under key. An entry reads
// back as text when the end of its login name or of its message deciphers to the fill blanks
// that every writer stores there; a wrong key turns them into other characters. Where a text
// fills its field to the end, a control character that no writer stores (the tab apart) tells
// a wrong key; a text of other characters tells nothing. One entry that reads back is enough;
// an entry with a wrong version word, or whose two text fields are all zero bytes, is damage and
// tells nothing.
KeyFit keyFitOf(const unsigned char* entries, std::size_t count, const char* key);

// Whether the entry's message is the header text under key; and under some key other than
// that, as the stored bytes show it whatever that key was.
bool isHeaderEntry(const unsigned char* entry, const char* key);
bool isHeaderUnderAnotherKey(const unsigned char* entry);
