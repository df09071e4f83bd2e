// The rest of the DOS file operations over the same handles and error state as fileops.h: the
// name list test, the end test, and reads and writes of words, texts and lines. No program of the
// kit calls them any more; they complete the file library that it offers.
#pragma once

#include "fileops.h"
#include "logrecord.h"

#include <cstdint>

// 1 when every name in the text (split at blanks, semicolons and commas) is a regular file;
// 0 when one is not, or when the text holds no name (the error state is then left as it was).
int fileExists(const char* names, int attributes);

// 1 at the end of the file (or when the position or size cannot be had), 0 before it.
int atEnd(FileHandle file);
// A little-endian word; 0 at the end or on failure, the lone byte when one was left.
std::uint16_t readWord(FileHandle file);
// Up to count bytes and a NUL after them; an empty text on failure. Answers buffer.
char* readBytes(FileHandle file, char* buffer, int count);

// 1 when every byte was written, else 0.
int writeChar(FileHandle file, char c);
int writeWord(FileHandle file, std::uint16_t word);
// The text's bytes (and with writeTextZ its NUL); answers the number written or -1.
std::int64_t writeText(FileHandle file, const char* text);
std::int64_t writeTextZ(FileHandle file, const char* text);
// The text (at most ParamTextSize bytes) and CR LF in one write, so that the line reaches the
// file in one piece. 1 when every byte was written, else 0; a longer text is refused with
// osError.invalid and nothing written.
int writeLine(FileHandle file, const char* text);

// Appends record at the file's position in one write under the key in force. 1 when all 331
// bytes were written, else 0.
int writeLogRecord(FileHandle file, const LogRecord* record);

// nothingLeft: no byte of an entry lies at the position, as when the file was cut back below it.
enum class RecordRead { ok, wrongVersion, readFailed, nothingLeft };

// Reads the entry at the file's position (what remains of it, at the end of the log) into entry
// (331 bytes), the bytes past what remains set to zero, which decodes as what remains does.
// wrongVersion when its version word is not 101; readFailed when the system reported a failure.
RecordRead readLogEntry(FileHandle file, unsigned char* entry);

// Reads the entry at the file's position (what remains of it, at the end of the log) into
// record and deciphers its texts under the key in force. wrongVersion when its version word is
// not 101; readFailed when the system reported a failure.
RecordRead readLogRecord(FileHandle file, LogRecord* record);
