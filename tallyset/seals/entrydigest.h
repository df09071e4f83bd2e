// The digests of a log's entries, each the SHA-256 of its 331 bytes, made by several workers at
// once: the one pass over a log's bytes that sealing and verifying make.
//
// Errors at this boundary: nothing here prints; the answer is 0 or the negated error of a read.
#pragma once

#include "platform.h"
#include "sealcrypto.h"

#include <cstdint>

// The digests of the count entries of the log open as log from entry first on, into digests
// (count of DigestSize bytes), on up to the processors' count of workers. *whole gets how many
// were there whole to read: fewer than count when the log is shorter, their digests then left
// as they were. 0, or the negated error of a read that failed (or osError.noMemory).
std::int64_t digestEntries(OsFile log, std::int64_t first, std::int64_t count,
                           unsigned char* digests, std::int64_t* whole);
