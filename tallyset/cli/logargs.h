// What a command checks of the logs and the output it is given: that the output is none of its
// logs, that the key setting is sound, and that a log was written under it.
#pragma once

#include "fileops.h"
#include "scan.h"

// Whether output, the name of a command's output file (standard output when null), names the
// same file as one of the count logs, by identity however it is named (another spelling, a
// second hard link, a symbolic link, /dev/stdout), so that a command never writes over or into
// a log it reads; complains when it does. A log of - is the file that standard input is. An
// output or a log that names nothing is not one.
bool outputIsALog(const char* output, const char* const* logs, int count);

// The key setting, loaded once; complains, naming the setting and why, and answers false when
// it is refused.
bool loadKeyOrComplain();

// Opens the log a command names for scan: standard input for "-" (openStandardInputScan), else
// the file (openScan). false when it cannot (complained of, a copy of standard input dropped).
bool openNamedLog(LogScan* scan, const char* path);

// The code page setting, loaded once (loadCodePage); complains, naming the setting and its
// value, and answers false when it is refused.
bool loadCodePageOrComplain();

// Whether the log open as log was written under the key in force, as its first entries tell
// (keyFitOf): false, complained of with the setting named (never the key), when its header
// entry or its first entries say it was written under another key. A log with no entry to tell
// by passes.
bool keyFitsOrComplain(FileHandle log, const char* path);

// Names damage met in the log at path on standard error, in describeDamage's words, in red when
// color: what the bytes are, where they lie and where entries go on.
void complainOfDamage(const char* path, const ScanDamage* damage, bool color);

// Whether path names a regular file, as a log must (namesLog); else complains, naming what path
// names instead ("no such log file", "a folder, not a log file", a FIFO, a device), and answers
// false.
bool namesLogOrComplain(const char* path);

// Says why the log at path was not opened (openScan's refusal) on standard error.
void complainOfOpen(const char* path, const OpenRefusal* refused);

// Names a failure to read the log at path on standard error: the system's words for error, or
// "out of memory" for osError.noMemory.
void complainOfReadError(const char* path, int error);

// Names on standard error what reading the log at path as scan reads it met of its compression,
// and answers true when there was something to name: its inflation ended before its end (cut
// short, damaged, a check that does not match, an expansion no log reaches), told with how far
// it read and what it inflated, the entries before read all the same; or the log is named .gz
// but holds no gzip and is read as a plain log.
bool complainOfCompression(const char* path, const LogScan* scan);
