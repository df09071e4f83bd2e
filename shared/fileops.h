// File operations with one file error state for the whole program, over the platform seam.
//
// Every operation sets the error state to 0 when it starts and to the system's error number when
// the system reports a failure; lastError reads it. Results follow one rule: -1 for a handle or
// a byte count, 0 for a yes/no answer, on failure.
//
// Nothing in this layer prints a complaint or ends the program: the caller reads lastError and
// tells the user in its own words. Callers of several layers take the error from the layer they
// called: lastError after a call of this one, the negated number after a call of the seam.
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
// A symbolic link as the path's last part is refused, never followed, and so is anything but a
// regular file.
constexpr OpenMode refuseLink = 0x200;

// 1 when path, taken whole, names a regular file, else 0.
int isExistingFile(const char* path);

// For a path at which a look finds nothing: the system's error that keeps it from being looked
// at (a folder on its way that the user may not enter, a name too long), or 0 when nothing
// stands there indeed, so that a message says "no such file" only then. Nothing is waited for.
int hiddenPathError(const char* path);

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
// Where the handle's next read goes, or -1.
std::int64_t readPosition(FileHandle file);
int seekEnd(FileHandle file);
// Puts out pending writes, then closes. 1, or 0 when the close or a write failed.
int closeFile(FileHandle file);

// Reads up to count bytes at the position; answers the number read (0 at the end) or -1.
std::int64_t readInto(FileHandle file, void* buffer, std::int64_t count);

// Writes count bytes at the position (at the end in append mode); answers the number written,
// which is less than count when the system came up short, or -1.
std::int64_t writeBytes(FileHandle file, const void* data, std::int64_t count);
int lastError();

// The system's file under a handle, for work that reads or writes it on other threads; -1, with
// the error state set, when the handle is not open.
OsFile systemFileOf(FileHandle file);

// The file's size, or -1.
std::int64_t fileSize(FileHandle file);
// Where the system's own position of the file stands: after a write in append mode, the end of
// the bytes that it put in the file, wherever other writers had taken the end to. -1 on failure.
std::int64_t filePosition(FileHandle file);
// Cuts or extends the file to size. 1, or 0.
int truncateFile(FileHandle file, std::int64_t size);
// Puts the file's data on stable storage. 1, or 0.
int syncFile(FileHandle file);
// Makes a new file's name durable in its folder. 1, or 0.
int syncNewFileName(const char* path);
// Tries once to lock length bytes at offset, shared or exclusive: 1 when locked, 0 when another
// holds a lock that conflicts (the error state then 0), -1 on failure.
int tryLockRange(FileHandle file, OsLock kind, std::int64_t offset, std::int64_t length);
// 1, or 0.
int unlockRange(FileHandle file, std::int64_t offset, std::int64_t length);
// 1 when both handles are one file, whatever names opened them; 0 otherwise or on failure.
int sameFile(FileHandle first, FileHandle second);
