// Sixteen bytes handled as one: the compiler maps them to the machine's vector registers (SSE2
// on x86-64, NEON on ARM) or to plain words where there are none. Comparing two gives 0xFF in
// each byte where they match and 0 elsewhere; load and store them with memcpy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// The end of the last byte among eight that is not zero (at least one is), counted from the
// first of them in memory: where a text ends in a word of a compare's answer.
inline std::size_t endOfLastSet(std::uint64_t eight) {
    if constexpr (std::endian::native == std::endian::little)
        return 8 - static_cast<std::size_t>(std::countl_zero(eight)) / 8;
    else
        return 8 - static_cast<std::size_t>(std::countr_zero(eight)) / 8;
}
