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

// The length of the text of the count bytes at field once the bytes that decipher to a blank
// (blanks holds each place's enciphered blank) are gone from its end: sixty-four and then
// thirty-two at a time while the fill lasts, then within the sixteen where it ends. count is at
// least 16.
std::size_t unfilledEnd(const unsigned char* field, const unsigned char* blanks,
                        std::size_t count) {
    std::size_t end = count;
    auto other = [&](std::size_t at) { return load(field + at) ^ load(blanks + at); };
    while (end >= 64 &&
           !anySet(other(end - 64) | other(end - 48) | other(end - 32) | other(end - 16)))
        end -= 64;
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
    // The places a match may begin, up to the last at which it ends with the text. A block of
    // sixteen of them reads 16 bytes from its first place and 16 from length - 1 places on: a
    // block that would read past the field is moved back to end at the field's end (placeLimit,
    // at least 1 as length is at most MostFixedLength), and covers the last places as well.
    const std::size_t lastStart = end - length;
    const std::size_t placeLimit = Width - 15 - length;
    struct Block {
        std::size_t at;
        Bytes16 both; // the places whose first and last characters are the text's
        Bytes16 zero; // the places whose byte deciphers to a zero
    };
    auto blockAt = [&](std::size_t place) {
        std::size_t at = place < placeLimit ? place : placeLimit;
        Bytes16 head = load(field + at) ^ load(stream + at);
        Bytes16 tail = load(field + at + length - 1) ^ load(stream + at + length - 1);
        Bytes16 both = (Bytes16)(head == first) & (Bytes16)(tail == last);
        if (lastStart - at < 15)
            both &= (Bytes16)(lanes <= static_cast<unsigned char>(lastStart - at));
        return Block{at, both, (Bytes16)(head == none)};
    };
    // The candidates of a block, in order: found, or unsure where a zero ends the text early
    // (the slow way reads such a message), or absent.
    auto settle = [&](Block block) {
        if (anySet(block.zero)) return FixedSearch::unsure;
        while (anySet(block.both)) {
            unsigned lane = firstSet(block.both);
            std::size_t start = block.at + lane;
            std::size_t k = 1;
            while (k + 1 < length &&
                   (field[start + k] ^ stream[start + k]) == static_cast<unsigned char>(text[k]))
                ++k;
            if (k + 1 >= length) return FixedSearch::found;
            block.both[lane] = 0;
        }
        return FixedSearch::absent;
    };
    // Two blocks at a time, with one test of both for the common case of neither.
    for (std::size_t place = 0; place <= lastStart; place += 32) {
        Block one = blockAt(place);
        if (place + 16 > lastStart) {
            if (!anySet(one.both | one.zero)) break;
            return settle(one);
        }
        Block two = blockAt(place + 16);
        if (!anySet(one.both | one.zero | two.both | two.zero)) continue;
        FixedSearch found = settle(one);
        if (found != FixedSearch::absent) return found;
        found = settle(two);
        if (found != FixedSearch::absent) return found;
    }
    return FixedSearch::absent;
}
