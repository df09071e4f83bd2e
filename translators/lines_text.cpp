#include "lines_text.h"

#include "core.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint16_t wordAt(const unsigned char* entry, std::size_t offset) {
    return static_cast<std::uint16_t>(entry[offset] | entry[offset + 1] << 8);
}

// Tab stays: it keeps the line whole and scripts may split on it.
bool isControl(unsigned char c) {
    return (c < 32 && c != '\t') || c == 127;
}

} // namespace

void makeKeyStream(const char* key, KeyStream* stream) {
    std::size_t length = std::strlen(key);
    std::memset(stream->bytes, 0, sizeof stream->bytes);
    for (std::size_t i = 0; i < LoginNameWidth; ++i)
        stream->bytes[LoginNameOffset + i] = static_cast<unsigned char>(key[i % length]) | 0x80;
    for (std::size_t i = 0; i < MessageWidth; ++i)
        stream->bytes[MessageOffset + i] = static_cast<unsigned char>(key[i % length]) | 0x80;
    for (std::size_t i = 0; i < LogRecordSize; ++i)
        stream->blanks[i] = stream->bytes[i] ^ ' ';
}

char* putNodeAddress(const unsigned char* entry, std::size_t length, char* at) {
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = entry[NodeAddressOffset + i];
        at[i] = isControl(c) ? ' ' : static_cast<char>(c);
    }
    return at + length;
}

char* putDate(const unsigned char* entry, char* at) {
    formatLogDate(wordAt(entry, YearOffset), wordAt(entry, MonthOffset), wordAt(entry, DayOffset),
                  at);
    return at + DateTextLength;
}

char* putTime(const unsigned char* entry, char* at) {
    formatLogTime(wordAt(entry, HourOffset), wordAt(entry, MinuteOffset),
                  wordAt(entry, SecondOffset), at);
    return at + TimeTextLength;
}

std::size_t nodeAddressLength(const unsigned char* entry) {
    const void* zero = std::memchr(entry + NodeAddressOffset, 0, NodeAddressWidth);
    return zero == nullptr ? NodeAddressWidth
                           : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) -
                                                      (entry + NodeAddressOffset));
}

std::size_t decipherText(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                         std::size_t width, char* text, bool blankControls) {
    const unsigned char* field = entry + offset;
    const unsigned char* stream = key->bytes + offset;
    std::size_t length = width;
    while (length > 0 && field[length - 1] == 0)
        --length;
    std::size_t n = 0;
    for (; n < length; ++n) {
        unsigned char c = field[n] ^ stream[n];
        if (c == 0) break;
        text[n] = blankControls && isControl(c) ? ' ' : static_cast<char>(c);
    }
    return n;
}
