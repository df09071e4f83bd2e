// A file compressed as gzip on several cores: its bytes cut into blocks of GzipBlockBytes, each
// deflated by zlib (level 6, as gzip -6) on a worker of its own into one gzip member, the members
// written in their order. gzip -t, zcat and every reader of the kit take the members as one
// file; a damaged member leaves those before it whole, each with its own check.
//
// Errors: nothing here prints; the answer is 0 or the negated error of the seam (a read, a write,
// no memory).
#pragma once

#include "platform.h"

#include <cstdint>

// The bytes of one member: large enough that starting each block afresh costs about a hundredth
// of what gzip -6 makes of the whole, small enough that a day's log keeps every core busy.
constexpr std::int64_t GzipBlockBytes = std::int64_t{4} << 20;

// Writes the count bytes of source from offset 0 as gzip members into to, from offset 0.
std::int64_t writeGzip(OsFile source, std::int64_t count, OsFile to);
