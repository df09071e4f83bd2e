// A scratch file of this run, in the folder of TMPDIR (else TEMP, TMP, /tmp): where a log that
// cannot be read at any offset (standard input, a compressed archive) is copied first, so that
// the walks read it as any other log.
//
// Errors: nothing here prints; the answer says what stopped it, with the system's error.
#pragma once

#include "fileops.h"

#include <cstddef>

// The folder scratch files are made in.
const char* scratchFolder();

enum class ScratchMade { made, nameTooLong, noFreeName, failed };

// Creates a new scratch file "tallyset-<kind>-<process>-<n>" in scratchFolder(), the first n
// that is free, its path into path (size bytes), open for reading and writing in *file.
// failed stores the system's error in *error.
ScratchMade createScratch(const char* kind, char* path, std::size_t size, FileHandle* file,
                          int* error);
