// The two line layouts written the simple way, from decodeLogRecord, to hold the line formers
// against: each text as decoded, its control characters as blanks, then the layout's rules.
#pragma once

#include <cstddef>
#include <string>

struct EntryLineTexts {
    std::string report, delimited;
};

// The lines of the first count bytes (at most 331) of entry under key.
EntryLineTexts referenceLines(const unsigned char* entry, std::size_t count, const char* key);

// The lines that formReportLine and formDelimitedLine give for the same bytes, zero-filled to
// 331 as the record loop hands a torn entry over; each formed in a buffer of exactly the room
// the formers are promised, so that a sanitizer sees any write past it.
EntryLineTexts formedLines(const unsigned char* entry, std::size_t count, const char* key);
