// zlib's streams, inflating and deflating alike, take their memory through the seam, as every
// part of the kit does.
#pragma once

#include <zlib.h>

// Sets the stream's allocation to platform.allocate and platform.release; before its init.
void useSeamMemory(z_stream* stream);
