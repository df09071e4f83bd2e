// File operations with one file error state for the whole program, over the platform seam.
//
// Every operation sets the error state to 0 when it starts and to the system's error number when
// the system reports a failure; lastError reads it. Results follow one rule: -1 for a handle or
// a byte count, 0 for a yes/no answer, on failure.
#pragma once

#include "platform.h"

#include <cstdint>

// An index into the file layer's table of open files; -1 means no file.
using FileHandle = std::int16_t;
constexpr FileHandle noFile = -1;

// The low byte is the DOS open mode (access in bits 0 to 2, sharing in bits 4 to 6); every
// open here shares, since the platforms have no deny modes or keep them out of the way.
using OpenMode = unsigned;
constexpr OpenMode sharedReadOnly = 0x40;
constexpr OpenMode sharedWriteOnly = 0x41;
constexpr OpenMode sharedReadWrite = 0x42;
// Every write goes to the file's end, whatever else appends to it.
constexpr OpenMode appendAtEnd = 0x100;
// Reads and writes go through a block buffer of the handle: reads come from blocks of the file,
// the next one read ahead on a worker thread; appends leave in blocks of whole lines on that
// thread while the next block fills. A failure there shows at the handle's next write or flush.
constexpr OpenMode blockBuffered = 0x200;

// The size of a buffered handle's block.
constexpr int FileBlockSize = 4 << 20;

// The writers' lock: one byte far beyond any log's size, so that a lock held there never stands
// in the way of a read or write of the log's data, even where locks are mandatory.
constexpr std::int64_t LogLockOffset = 0x4000000000000000LL;
constexpr std::int64_t LogLockLength = 1;
// How long a run waits for the writers' lock.
constexpr int LogLockWaitMs = 10000;

// 1 when every name in the text (split at blanks, semicolons and commas) is a regular file;
// 0 when one is not, or when the text holds no name (the error state is then left as it was).
int fileExists(const char* names, int attributes);

// 1 when path, taken whole, names a regular file, else 0.
int isExistingFile(const char* path);

// Opens an existing file; the handle is positioned at the start.
FileHandle openFile(const char* path, OpenMode mode);

// Creates a new, empty file, refusing any name that is taken, with read and write for everyone
// the process's defaults allow; open in mode (read and write unless told otherwise).
FileHandle createNew(const char* path, int attributes, OpenMode mode = sharedReadWrite);

// How openOrCreate came by its file.
enum class OpenedAs {
    existing,        // the file was there
    created,         // this run created it
    createdByAnother // it was missing, but another process created it first
};

// The opening sequence: path, taken whole, is opened in openMode and positioned at its end when
// it exists, else created in createMode; a create that finds the name taken by a file after all
// (another process made it in between) opens it instead, while a name taken by anything the
// exists test does not find fails. The caller tests lastError afterwards.
FileHandle openOrCreate(const char* path, OpenMode openMode, OpenMode createMode, OpenedAs* how);

int seekStart(FileHandle file);
int seekEnd(FileHandle file);
// 1 at the end of the file (or when the position or size cannot be had), 0 before it.
int atEnd(FileHandle file);
// Puts out pending writes, then closes. 1, or 0 when the close or a write failed.
int closeFile(FileHandle file);

// Reads up to count bytes at the position; answers the number read (0 at the end) or -1.
std::int64_t readInto(FileHandle file, void* buffer, std::int64_t count);
// The count bytes at the position when the read block of a buffered handle holds them all:
// answers where they lie in the block, valid until the next operation on the handle, and moves
// the position past them. Else a null pointer, the position unchanged.
const unsigned char* readInPlace(FileHandle file, std::int64_t count);
// A little-endian word; 0 at the end or on failure, the lone byte when one was left.
std::uint16_t readWord(FileHandle file);
// Up to count bytes and a NUL after them; an empty text on failure. Answers buffer.
char* readBytes(FileHandle file, char* buffer, int count);

// Writes count bytes at the position (at the end in append mode); answers the number written,
// which is less than count when the system came up short, or -1.
std::int64_t writeBytes(FileHandle file, const void* data, std::int64_t count);
// 1 when every byte was written, else 0.
int writeChar(FileHandle file, char c);
int writeWord(FileHandle file, std::uint16_t word);
// The text's bytes (and with writeTextZ its NUL); answers the number written or -1.
std::int64_t writeText(FileHandle file, const char* text);
std::int64_t writeTextZ(FileHandle file, const char* text);
// The text and CR LF in one write; on a buffered handle this marks the end of a whole line.
int writeLine(FileHandle file, const char* text);
// The length bytes of a line that carries its own line end, in one write; on a buffered handle
// this marks the end of a whole line. 1 when every byte was written, else 0.
int writeWholeLine(FileHandle file, const char* line, std::int64_t length);
// The place to form a line of up to room bytes, CR LF included, right in a buffered handle's
// block, so that it is copied no more; a null pointer when the handle writes no blocks, the
// line would not fit a block, or a write has failed. takeLine then takes the length bytes of a
// line formed there as one whole line, and writes a line formed anywhere else with
// writeWholeLine: 1, or 0.
char* lineRoom(FileHandle file, std::int64_t room);
int takeLine(FileHandle file, const char* line, std::int64_t length);

int lastError();

// The file's size, or -1.
std::int64_t fileSize(FileHandle file);
// Writes count bytes at offset, ignoring the position; answers the number written or -1.
std::int64_t writeBytesAt(FileHandle file, std::int64_t offset, const void* data,
                          std::int64_t count);
// Cuts or extends the file to size. 1, or 0.
int truncateFile(FileHandle file, std::int64_t size);
// Puts the file's data on stable storage. 1, or 0.
int syncFile(FileHandle file);
// Makes a new file's name durable in its folder. 1, or 0.
int syncNewFileName(const char* path);
// Takes the writers' lock (exclusive for a writer, shared for a reader), trying again and again
// for up to waitMs. 1 when held; 0 when not obtained, with the error state set.
int lockLog(FileHandle file, OsLock kind, int waitMs);
// 1, or 0.
int unlockLog(FileHandle file);
// 1 when both handles are one file, whatever names opened them; 0 otherwise or on failure.
int sameFile(FileHandle first, FileHandle second);
// 1 when at least count bytes lie between the position and the end, else 0 (also on failure).
int bytesRemain(FileHandle file, std::int64_t count);

// Puts out the whole lines pending on a buffered handle. 1, or 0 when a write failed or came up
// short: the file is then cut back to the end of its last whole line, and every later write on
// the handle fails too.
int flushFile(FileHandle file);
// Puts out every handle's whole pending lines, before the process ends.
void flushAllFiles();
