// Sixteen bytes handled as one: the compiler maps them to the machine's vector registers (SSE2
// on x86-64, NEON on ARM) or to plain words where there are none. Comparing two gives 0xFF in
// each byte where they match and 0 elsewhere; load and store them with memcpy.
#pragma once

typedef unsigned char Bytes16 __attribute__((vector_size(16)));
