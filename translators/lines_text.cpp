/*
 * Turns the fields of one log entry into pieces of text in a caller's buffer. The put functions
 * that take an entry return the place just past what they wrote, so calls can be chained along a
 * line. makeKeyStream has to run before decipherText, which XORs a field with the key bytes
 * prepared for the same offsets. Apart from a constant table, nothing is kept between calls.
 */
#include "lines.h"

#include "cipher.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// The two characters of every group of 0 to 255: the digit pairs up to 99, and beyond that
// the characters after 9 that the rule gives.
struct GroupTable {
    char pairs[256][2];
};

constexpr GroupTable makeGroupTable() {
    GroupTable table{};
    for (unsigned n = 0; n < 256; ++n) {
        // Above 99 the tens run past the digits: 123 gives 12 and 3, so the pair is "<3".
        table.pairs[n][0] = static_cast<char>('0' + n / 10);
        table.pairs[n][1] = static_cast<char>('0' + n % 10);
    }
    return table;
}

constexpr GroupTable groupTable = makeGroupTable();

void putGroup(std::uint16_t n, char* at) {
    // The remainder keeps the index inside the table; 300 takes row 44.
    const char* pair = groupTable.pairs[n % 256];
    at[0] = pair[0];
    at[1] = pair[1];
}

void putPair(std::uint16_t word, char* at) {
    // The signed view makes 0xFFFB -5, shown as "-5"; unsigned it would be 65531 and end as
    // asterisks.
    int value = static_cast<std::int16_t>(word);
    if (value >= 0 && value <= 99) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    } else if (value < 0 && value >= -9) {
        at[0] = '-';
        at[1] = static_cast<char>('0' - value);
    } else {
        at[0] = at[1] = '*'; // the decimal text needs more than two places
    }
}

// Tab stays: it keeps the line whole and scripts may split on it.
bool isControl(unsigned char c) {
    return (c < 32 && c != '\t') || c == 127;
}

} // namespace

void formatLogDate(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                   char text[DateTextLength + 1]) {
    // Year 12345 splits into 123 and 45 and shows as "<345", so the date keeps its eight
    // characters whatever the words hold.
    putGroup(static_cast<std::uint16_t>(year / 100), text);
    putGroup(static_cast<std::uint16_t>(year % 100), text + 2);
    putGroup(month, text + 4);
    putGroup(day, text + 6);
    text[DateTextLength] = '\0';
}

void formatLogTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                   char text[TimeTextLength + 1]) {
    putPair(hour, text);
    text[2] = ':';
    putPair(minute, text + 3);
    text[5] = ':';
    putPair(second, text + 6);
    text[TimeTextLength] = '\0';
}

void makeKeyStream(const char* key, KeyStream* stream) {
    std::size_t length = std::strlen(key);
    std::memset(stream->bytes, 0, sizeof stream->bytes);
    fillKeyBytes(key, length, stream->bytes + LoginNameOffset, LoginNameWidth);
    fillKeyBytes(key, length, stream->bytes + MessageOffset, MessageWidth);
    // A field byte equals blanks[i] exactly when it deciphers to a blank, so this must follow the
    // filling of bytes.
    for (std::size_t i = 0; i < LogRecordSize; ++i)
        stream->blanks[i] = stream->bytes[i] ^ ' ';
}

char* putNodeAddress(const unsigned char* entry, std::size_t length, char* at) {
    for (std::size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes of 128 and up don't compare as below 32.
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
    // The search is bounded because an address may fill its field with no zero byte.
    const void* zero = std::memchr(entry + NodeAddressOffset, 0, NodeAddressWidth);
    return zero == nullptr ? NodeAddressWidth
                           : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) -
                                                      (entry + NodeAddressOffset));
}

std::size_t decipherText(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                         std::size_t width, char* text, bool blankControls) {
    const unsigned char* field = entry + offset;
    const unsigned char* stream = key->bytes + offset;
    // Trailing zeros go before deciphering, since XOR would turn each into its key byte and
    // lengthen the text. An all-zero field gives length 0.
    std::size_t length = width;
    while (length > 0 && field[length - 1] == 0)
        --length;
    std::size_t n = 0;
    for (; n < length; ++n) {
        unsigned char c = field[n] ^ stream[n];
        // Reached when an enciphered byte equals its key byte.
        if (c == 0) break;
        text[n] = blankControls && isControl(c) ? ' ' : static_cast<char>(c);
    }
    return n;
}

// The length of the text without its trailing blanks (code 32 only), 32 and then eight at a
// time while the fill lasts; in the last eight the blanks are counted from the highest byte
// that is not one.
std::size_t trimmedLength(const char* text, std::size_t length) {
    constexpr std::uint64_t eightBlanks = 0x2020202020202020ULL;
    while (length >= 32) {
        std::uint64_t a, b, c, d;
        const char* tail = text + length - 32;
        std::memcpy(&a, tail, 8);
        std::memcpy(&b, tail + 8, 8);
        std::memcpy(&c, tail + 16, 8);
        std::memcpy(&d, tail + 24, 8);
        if (((a ^ eightBlanks) | (b ^ eightBlanks) | (c ^ eightBlanks) | (d ^ eightBlanks)) != 0)
            break;
        length -= 32;
    }
    while (length >= 8) {
        std::uint64_t tail;
        std::memcpy(&tail, text + length - 8, 8);
        tail ^= eightBlanks;
        // With "abc" and five blanks, the highest 41 bits are zero on a little-endian machine;
        // that is five whole bytes, leaving 3.
        if (tail != 0) {
            // In the other byte order the last character is the lowest byte, so the loop below
            // counts instead.
            if constexpr (std::endian::native != std::endian::little) break;
            return length - static_cast<std::size_t>(std::countl_zero(tail) / 8);
        }
        length -= 8;
    }
    // Also takes the last few bytes when fewer than eight remain; a text of blanks alone ends at
    // 0.
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}
