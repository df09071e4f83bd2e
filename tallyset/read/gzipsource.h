// A log kept compressed: a gzip file (one member or several, as gzip and rotate --compress write
// it) told by its content, the gzip magic, never by its name, and inflated whole into a scratch
// file that the walks then read at any offset as they read any log. The inflation takes little
// memory whatever the file (a few buffers and zlib's window), and stops with what it read so far
// at damage: a file cut short, data that is no deflate stream, a check that does not match, and
// an expansion no log of entries reaches (a gzip bomb), so that the scratch file never grows
// without bound.
//
// Errors: nothing here prints; the result says how the inflation ended and how far it got, and
// the system's error of a read or write that failed.
#pragma once

#include "platform.h"

#include <cstdint>

// Whether the open file begins with the gzip magic (1f 8b). false when it cannot be read.
bool beginsAsGzip(OsFile file);

enum class GzipEnd {
    whole,    // every member inflated and its check matched
    cutShort, // the file ends inside a member
    damaged,  // bytes that are no gzip or deflate data (why: zlib's words)
    badCheck, // a member's CRC-32 or length does not match what it inflated to
    tooLarge, // it expands into more bytes than any log compresses to, in which no entry begins
    failed    // a read or a write failed (error), or no memory
};

struct GzipRead {
    GzipEnd end;
    std::int64_t compressedRead; // the bytes of the gzip file taken in
    std::int64_t compressedSize; // its size
    std::int64_t inflated;       // the bytes written out
    std::int64_t checked;        // of which the members whose checks matched end here
    int error;                   // failed: the system's error
    const char* why;             // damaged, badCheck: what zlib said (static text)
};

// A log of entries, even one entry repeated, deflates to no less than about 1/150; zeros and a
// byte repeated deflate to 1/1000. A stretch of output that came from less than
// 1/GzipDenseExpansion of its bytes is looked at: GzipMostEmptyBytes of such output in a row in
// which no entry begins ends the inflation (tooLarge), since all it can show is damage.
constexpr std::int64_t GzipDenseExpansion = 100;
constexpr std::int64_t GzipMostEmptyBytes = std::int64_t{64} << 20;

// Inflates the gzip file open as from, from its start, into the file open as to, from offset 0
// on; with limit >= 0 it stops (whole) once limit bytes are out.
GzipRead inflateInto(OsFile from, OsFile to, std::int64_t limit);

// The inflated bytes of one entry's room at most: the first count bytes that the gzip file open
// as from inflates to, into bytes (for a look at its head). Answers how many it got (fewer at its
// end or at damage), or -1 when a read failed.
std::int64_t inflateHead(OsFile from, unsigned char* bytes, std::int64_t count);
