// The block buffers of a handle opened with blockBuffered: reads come from blocks of the file,
// the next one read ahead on a worker thread; appends leave in blocks of whole lines on that
// thread while the next block fills, and the line ends in a block are remembered, so that a
// write that fails or comes up short is cut back to the end of the last whole line. A failure
// in the background shows at the handle's next write or flush.
#pragma once

#include "fileops.h"

#include <cstdint>

// The size of a buffered handle's block.
constexpr int FileBlockSize = 4 << 20;

// The count bytes at the position when the read block of a buffered handle holds them all:
// answers where they lie in the block, valid until the next operation on the handle, and moves
// the position past them. Else a null pointer, the position unchanged.
const unsigned char* readInPlace(FileHandle file, std::int64_t count);

// The place to form a line of up to room bytes, CR LF included, right in a buffered handle's
// block, so that it is copied no more; a null pointer when the handle writes no blocks, the
// line would not fit a block, or a write has failed. takeLine then takes the length bytes of a
// line formed there as one whole line, and writes a line formed anywhere else with
// writeWholeLine: 1, or 0.
char* lineRoom(FileHandle file, std::int64_t room);
int takeLine(FileHandle file, const char* line, std::int64_t length);

// Puts out the whole lines pending on a buffered handle. 1, or 0 when a write failed or came up
// short: the file is then cut back to the end of its last whole line, and every later write on
// the handle fails too.
int flushFile(FileHandle file);
// Puts out every handle's whole pending lines, before the process ends.
void flushAllFiles();
