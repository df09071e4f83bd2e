// A log read from standard input ("-" on the command line), as zcat apps.1.log.gz | tallyset show
// - gives it: copied whole into a scratch file first, so that the walks that read a log at any
// offset (damage is looked at closely, the end is read first) read it as any other log.
#pragma once

#include "scan.h"

// The name that messages give standard input as a log.
constexpr const char* StandardInputName = "standard input";

// Whether path stands for standard input.
bool isStandardInputPath(const char* path);

// Why standard input could not be had as a log: path (standard input, the scratch file or its
// folder) and the system's error, or words instead.
struct InputRefusal {
    const char* path;
    int error;
    const char* words;
};

// Copies standard input to its end into a new scratch file in the folder of TMPDIR (else TEMP,
// TMP, /tmp) and opens it for scan as openScan does, its path StandardInputName. The scratch
// file's name is removed at once where the system allows it, else by dropStandardInputCopy.
// false, with *refused, when it cannot.
bool openStandardInputScan(LogScan* scan, InputRefusal* refused);

// Removes the scratch file's name if it is still there; after closeScan.
void dropStandardInputCopy();
