#include "lines.h"

#include "bytes16.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

Bytes16 splat(unsigned char c) {
    Bytes16 v;
    for (int i = 0; i < 16; ++i)
        v[i] = c;
    return v;
}

Bytes16 load(const unsigned char* at) {
    Bytes16 v;
    std::memcpy(&v, at, 16);
    return v;
}

bool anyByteSet(Bytes16 v) {
    std::uint64_t halves[2];
    std::memcpy(halves, &v, 16);
    return (halves[0] | halves[1]) != 0;
}

// What the bytes of a deciphered block may hold that the common field does not.
struct Special {
    bool controls; // a zero or a control character
    bool quotes;   // a double quote
};

// Deciphers count bytes (a multiple of 16) of field under stream into dest, and tells what
// special bytes they hold.
Special decipherSpecial(const unsigned char* field, const unsigned char* stream, std::size_t count,
                        char* dest) {
    const Bytes16 below = splat(32), tab = splat('\t'), del = splat(127), quote = splat('"');
    Bytes16 controls = splat(0), quotes = splat(0);
    for (std::size_t i = 0; i < count; i += 16) {
        Bytes16 text = load(field + i) ^ load(stream + i);
        std::memcpy(dest + i, &text, 16);
        controls |= (Bytes16)((text < below) & (text != tab)) | (Bytes16)(text == del);
        quotes |= (Bytes16)(text == quote);
    }
    return {anyByteSet(controls), anyByteSet(quotes)};
}

// The end of the last byte among eight that is not zero (at least one is), counted from the
// first of them in memory.
std::size_t endOfLastSet(std::uint64_t eight) {
    if constexpr (std::endian::native == std::endian::little)
        return 8 - static_cast<std::size_t>(std::countl_zero(eight)) / 8;
    else
        return 8 - static_cast<std::size_t>(std::countr_zero(eight)) / 8;
}

// The length of the text of count bytes of field once its trailing bytes that decipher to a
// blank are gone. count + 1 is a multiple of 16: the byte after the text is not looked at.
std::size_t unfilledLength(const unsigned char* field, const unsigned char* blanks,
                           std::size_t count) {
    for (std::size_t i = count + 1; i > 0; i -= 16) {
        Bytes16 other = load(field + i - 16) ^ load(blanks + i - 16); // zero where a blank
        if (i == count + 1) other[15] = 0;
        std::uint64_t halves[2];
        std::memcpy(halves, &other, 16);
        if (halves[1] != 0) return i - 8 + endOfLastSet(halves[1]);
        if (halves[0] != 0) return i - 16 + endOfLastSet(halves[0]);
    }
    return 0;
}

} // namespace

bool decipherCommonField(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                         std::size_t width, char* dest) {
    const unsigned char* field = entry + offset;
    // The last byte of a common field is a zero that deciphers to its key byte, 0x81 or more,
    // which is none of the special bytes.
    return !decipherSpecial(field, key->bytes + offset, width, dest).controls &&
           field[width - 1] == 0 && field[width - 2] != 0;
}

std::size_t decipherCommonTrimmed(const unsigned char* entry, const KeyStream* key,
                                  std::size_t offset, std::size_t width, char* dest, bool* quoted) {
    const unsigned char* field = entry + offset;
    if (field[width - 1] != 0 || field[width - 2] == 0) return NotCommon;
    std::size_t length = unfilledLength(field, key->blanks + offset, width - 1);
    // The blocks that hold the text; the blanks and the terminator after it are not special.
    std::size_t blocks = (length + 15) / 16 * 16;
    Special special = decipherSpecial(field, key->bytes + offset, blocks, dest);
    *quoted = special.quotes;
    return special.controls ? NotCommon : length;
}
