// Standard output in large blocks: lines are formed right in the block, which goes out whole
// when the next line would not fit or the caller flushes. Every write holds whole lines, and
// standard output that is a regular file is left ending on a whole line when a write to it
// fails part-way (a full disk, a file-size limit): the torn line is cut back off.
//
// Errors follow cli/status.h: a failed write is complained of here (but for a reader that has
// gone, which there is no one left to tell) and answers false.
#pragma once

#include <cstddef>
#include <cstdint>

// How a diagnostic names standard output.
constexpr const char* StandardOutputName = "standard output";

struct Output {
    char* block;
    std::size_t used;
    std::size_t size;
    bool failed;       // a write failed (complained of); later output is dropped
    std::int64_t file; // standard output when it is a regular file, else -1
    // The write failed because standard output's reader has gone (a pipe or socket closed at
    // the other end): failed is set, but nothing is complained of, and the caller ends quietly.
    bool readerGone;
};

// Allocates the block. false when there is no memory (complained of).
bool startOutput(Output* out, std::size_t size);
// Room for a line of up to room bytes (room at most the block's size), or a null pointer once a
// write has failed. takeOutput then keeps the length bytes formed there.
char* outputRoom(Output* out, std::size_t room);
inline void takeOutput(Output* out, std::size_t length) {
    out->used += length;
}
// Writes what the block holds, then length bytes at bytes, whole lines. false when a write
// failed (complained of).
bool writeOutput(Output* out, const char* bytes, std::size_t length);
// Writes what the block holds. false when a write failed (complained of).
bool flushOutput(Output* out);
void endOutput(Output* out);
