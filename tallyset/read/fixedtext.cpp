// The search in the enciphered message, sixteen places at a time.
#include "fixedtext.h"

#include "bytes16.h"
#include "logrecord.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

struct Halves {
    std::uint64_t low, high;
};

Halves halvesOf(Bytes16 bytes) {
    Halves halves;
    std::memcpy(&halves, &bytes, 16);
    return halves;
}

bool anySet(Bytes16 bytes) {
    Halves halves = halvesOf(bytes);
    return (halves.low | halves.high) != 0;
}

// The place of the first byte set (some is), counted from the first in memory.
unsigned firstSet(Bytes16 bytes) {
    Halves halves = halvesOf(bytes);
    if constexpr (std::endian::native == std::endian::little) {
        if (halves.low != 0) return static_cast<unsigned>(std::countr_zero(halves.low)) / 8;
        return 8 + static_cast<unsigned>(std::countr_zero(halves.high)) / 8;
    } else {
        if (halves.low != 0) return static_cast<unsigned>(std::countl_zero(halves.low)) / 8;
        return 8 + static_cast<unsigned>(std::countl_zero(halves.high)) / 8;
    }
}

Bytes16 load(const unsigned char* bytes) {
    Bytes16 loaded;
    std::memcpy(&loaded, bytes, 16);
    return loaded;
}

// The end of the last byte among eight that is not zero (at least one is), counted from the
// first of them in memory.
std::size_t endOfLastSet(std::uint64_t eight) {
    if constexpr (std::endian::native == std::endian::little)
        return 8 - static_cast<std::size_t>(std::countl_zero(eight)) / 8;
    else
        return 8 - static_cast<std::size_t>(std::countr_zero(eight)) / 8;
}

// The length of the text of the count bytes at field once the bytes that decipher to a blank
// (blanks holds each place's enciphered blank) are gone from its end: thirty-two at a time
// while the fill lasts, then within the sixteen where it ends. count is at least 16.
std::size_t unfilledEnd(const unsigned char* field, const unsigned char* blanks,
                        std::size_t count) {
    std::size_t end = count;
    while (end >= 32 && !anySet((load(field + end - 32) ^ load(blanks + end - 32)) |
                                (load(field + end - 16) ^ load(blanks + end - 16))))
        end -= 32;
    while (end >= 16) {
        Halves other = halvesOf(load(field + end - 16) ^ load(blanks + end - 16));
        if (other.high != 0) return end - 8 + endOfLastSet(other.high);
        if (other.low != 0) return end - 16 + endOfLastSet(other.low);
        end -= 16;
    }
    while (end > 0 && field[end - 1] == blanks[end - 1])
        --end;
    return end;
}

} // namespace

bool fitsEncipheredSearch(const char* text, std::size_t length) {
    if (length == 0 || length > MostFixedLength || text[length - 1] == ' ') return false;
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

FixedSearch findInMessage(const unsigned char* entry, const KeyStream* key, const char* text,
                          std::size_t length) {
    constexpr std::size_t Width = MessageWidth;
    const unsigned char* field = entry + MessageOffset;
    const unsigned char* stream = key->bytes + MessageOffset;
    // The common field: its last byte its terminator, and the byte before it text.
    if (field[Width - 1] != 0 || field[Width - 2] == 0) return FixedSearch::unsure;
    std::size_t end = unfilledEnd(field, key->blanks + MessageOffset, Width - 1);
    if (end < length) return FixedSearch::absent;
    const Bytes16 none = {};
    const Bytes16 first = none + static_cast<unsigned char>(text[0]);
    const Bytes16 last = none + static_cast<unsigned char>(text[length - 1]);
    const Bytes16 lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The places a match may begin, up to the last at which it ends with the text. A block
    // reads at most 15 bytes past them, and length - 1 more for the last character: within the
    // field, as length is at most MostFixedLength.
    const std::size_t lastStart = end - length;
    for (std::size_t at = 0; at <= lastStart; at += 16) {
        Bytes16 head = load(field + at) ^ load(stream + at);
        Bytes16 tail = load(field + at + length - 1) ^ load(stream + at + length - 1);
        Bytes16 both = (Bytes16)(head == first) & (Bytes16)(tail == last);
        if (lastStart - at < 15)
            both &= (Bytes16)(lanes <= static_cast<unsigned char>(lastStart - at));
        // A zero ends the text early: the slow way reads such a message.
        Bytes16 zero = (Bytes16)(head == none);
        if (!anySet(both | zero)) continue;
        if (anySet(zero)) return FixedSearch::unsure;
        do {
            unsigned lane = firstSet(both);
            std::size_t start = at + lane;
            std::size_t k = 1;
            while (k + 1 < length &&
                   (field[start + k] ^ stream[start + k]) == static_cast<unsigned char>(text[k]))
                ++k;
            if (k + 1 >= length) return FixedSearch::found;
            both[lane] = 0;
        } while (anySet(both));
    }
    return FixedSearch::absent;
}
