// Marklet, the log writer: appends one entry to a log that many stations may share.
#pragma once

#include "fileops.h"

#include <cstdint>

constexpr const char* HeaderMessage = "Tallyset created by Ostrane Software's Marklet 1.0";

// The entry of one event: the local date and time of one clock reading, the station's identity
// at that moment and the message, encoded into the 331 bytes at entry.
void makeEntry(const char* message, unsigned char* entry);

// Appends this run's entries to the open log: the header entry and the message entry for a log
// this run created, else the message entry alone. Under the writers' lock it pads a torn tail
// with zero bytes to a whole entry, writes everything in one write at the end, puts it on stable
// storage and checks the size; then it releases the lock and closes the log. A log found empty
// is given a moment for the run that may have just created it to write its header entry first.
// 1 when the entries are safely in the log; 0 when anything failed, the log then cut back to its
// size before the write when this run held the lock.
int appendEntries(FileHandle log, const char* path, OpenedAs how, const char* message);

// The whole run, from the banner to the exit status.
int markletMain(int argc, char** argv);
