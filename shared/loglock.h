// The writers' lock of a log: one byte far beyond any log's size, so that a lock held there never
// stands in the way of a read or write of the log's data, even where locks are mandatory. A
// writer holds it exclusive while it appends; a reader holds it shared to read a torn tail.
//
// Errors at this boundary are the file layer's (fileops.h): 1 when the lock is held or let go,
// 0 when not, with the file layer's error state set for lastError. Nothing here prints.
#pragma once

#include "fileops.h"

#include <cstdint>

constexpr std::int64_t LogLockOffset = 0x4000000000000000LL;
constexpr std::int64_t LogLockLength = 1;
// How long a run waits for the writers' lock.
constexpr int LogLockWaitMs = 10000;

// Takes the writers' lock (exclusive for a writer, shared for a reader), waiting for it in the
// system for up to waitMs. 1 when held; 0 when not obtained, with the error state set.
int lockLog(FileHandle file, OsLock kind, int waitMs);
// 1, or 0.
int unlockLog(FileHandle file);

// Takes the writers' lock (kind) on *log, the log opened at path in mode, and makes sure that
// path still names the file it holds: when a rotation gave the name to another file while this
// run waited, that file is let go and the one the name holds now is opened in mode and locked
// in its place, all within waitMs. After a rotation no run that takes the lock this way writes
// to the archive. 1 with *log locked and named by path; 0 with the error state set and *log an
// open handle (unlocked) for the caller to close.
int lockNamedLog(FileHandle* log, const char* path, OpenMode mode, OsLock kind, int waitMs);
