// The line of one entry: its pieces (the date and time texts, the node address, the deciphered
// text fields and the wide pass over them) and the report line built of them.
#include "lines.h"

#include "bytes16.h"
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
        table.pairs[n][0] = static_cast<char>('0' + n / 10);
        table.pairs[n][1] = static_cast<char>('0' + n % 10);
    }
    return table;
}

constexpr GroupTable groupTable = makeGroupTable();

// What a byte of a text is shown as: itself, or a blank for a control character (1 to 31 and
// 127). Tab stays: it keeps the line whole and scripts may split on it.
struct ShownTable {
    char shown[256];
};

constexpr ShownTable makeShownTable() {
    ShownTable table{};
    for (unsigned c = 0; c < 256; ++c) {
        bool control = (c < 32 && c != '\t') || c == 127;
        table.shown[c] = control ? ' ' : static_cast<char>(c);
    }
    return table;
}

constexpr ShownTable shownTable = makeShownTable();

// What the bytes of a deciphered block may hold that the common field does not.
struct Special {
    bool controls; // a zero or a control character
    bool quotes;   // a double quote
};

// Deciphers count bytes (a multiple of 16) of field under stream into dest, and tells what
// special bytes they hold.
Special decipherSpecial(const unsigned char* field, const unsigned char* stream, std::size_t count,
                        char* dest) {
    const Bytes16 none = {};
    const Bytes16 below = none + 32, tab = none + '\t', del = none + 127, quote = none + '"';
    Bytes16 controls = none, quotes = none;
    for (std::size_t i = 0; i < count; i += 16) {
        Bytes16 cipher, key;
        std::memcpy(&cipher, field + i, 16);
        std::memcpy(&key, stream + i, 16);
        Bytes16 text = cipher ^ key;
        std::memcpy(dest + i, &text, 16);
        controls |= (Bytes16)((text < below) & (text != tab)) | (Bytes16)(text == del);
        quotes |= (Bytes16)(text == quote);
    }
    // Whether any byte of each is set, from its two halves.
    std::uint64_t c[2], q[2];
    std::memcpy(c, &controls, 16);
    std::memcpy(q, &quotes, 16);
    return {(c[0] | c[1]) != 0, (q[0] | q[1]) != 0};
}

} // namespace

std::size_t unfilledLength(const unsigned char* field, const unsigned char* blanks,
                           std::size_t count) {
    for (std::size_t i = count + 1; i > 0; i -= 16) {
        Bytes16 cipher, blank;
        std::memcpy(&cipher, field + i - 16, 16);
        std::memcpy(&blank, blanks + i - 16, 16);
        Bytes16 other = cipher ^ blank; // zero where a blank
        if (i == count + 1) other[15] = 0;
        std::uint64_t halves[2];
        std::memcpy(halves, &other, 16);
        if (halves[1] != 0) return i - 8 + endOfLastSet(halves[1]);
        if (halves[0] != 0) return i - 16 + endOfLastSet(halves[0]);
    }
    return 0;
}

namespace {

// The text that put makes of the three words at their offsets of an entry that holds them alone.
void formatWords(const std::size_t (&at)[3], const std::uint16_t (&words)[3],
                 char* (*put)(const unsigned char*, char*), char* text) {
    unsigned char entry[SecondOffset + SecondWidth] = {};
    for (int i = 0; i < 3; ++i)
        putWord(entry, at[i], words[i]);
    *put(entry, text) = '\0';
}

} // namespace

void formatLogDate(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                   char text[DateTextLength + 1]) {
    formatWords({YearOffset, MonthOffset, DayOffset}, {year, month, day}, putDate, text);
}

void formatLogTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                   char text[TimeTextLength + 1]) {
    formatWords({HourOffset, MinuteOffset, SecondOffset}, {hour, minute, second}, putTime, text);
}

void makeKeyStream(const char* key, KeyStream* stream) {
    std::size_t length = std::strlen(key);
    std::memset(stream->bytes, 0, sizeof stream->bytes);
    fillKeyBytes(key, length, stream->bytes + LoginNameOffset, LoginNameWidth);
    fillKeyBytes(key, length, stream->bytes + MessageOffset, MessageWidth);
    for (std::size_t i = 0; i < LogRecordSize; ++i)
        stream->blanks[i] = stream->bytes[i] ^ ' ';
}

char* putNodeAddress(const unsigned char* entry, char* at) {
    const unsigned char* node = entry + NodeAddressOffset;
    const void* zero = std::memchr(node, 0, NodeAddressWidth);
    std::size_t length =
        zero == nullptr ? NodeAddressWidth
                        : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - node);
    for (std::size_t i = 0; i < length; ++i)
        at[i] = shownTable.shown[node[i]];
    return at + length;
}

char* putDate(const unsigned char* entry, char* at) {
    const std::uint16_t year = wordAt(entry, YearOffset);
    const std::uint16_t groups[4] = {static_cast<std::uint16_t>(year / 100),
                                     static_cast<std::uint16_t>(year % 100),
                                     wordAt(entry, MonthOffset), wordAt(entry, DayOffset)};
    for (std::size_t i = 0; i < 4; ++i) {
        const char* pair = groupTable.pairs[groups[i] % 256];
        at[2 * i] = pair[0];
        at[2 * i + 1] = pair[1];
    }
    return at + DateTextLength;
}

char* putTime(const unsigned char* entry, char* at) {
    constexpr std::size_t offsets[3] = {HourOffset, MinuteOffset, SecondOffset};
    for (std::size_t i = 0; i < 3; ++i) {
        char* place = at + 3 * i;
        int value = static_cast<std::int16_t>(wordAt(entry, offsets[i]));
        if (value >= 0 && value <= 99) {
            place[0] = static_cast<char>('0' + value / 10);
            place[1] = static_cast<char>('0' + value % 10);
        } else if (value < 0 && value >= -9) {
            place[0] = '-';
            place[1] = static_cast<char>('0' - value);
        } else {
            place[0] = place[1] = '*'; // the decimal text needs more than two places
        }
        if (i < 2) place[2] = ':';
    }
    return at + TimeTextLength;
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
        text[n] = blankControls ? shownTable.shown[c] : static_cast<char>(c);
    }
    return n;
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

// The five texts separated by single blanks. A text field is the common field as the wide pass
// left it, or else deciphered by the general rules.
std::size_t formReportLine(const unsigned char* entry, const KeyStream* key, char* line) {
    char* at = putDate(entry, line);
    *at++ = ' ';
    at = putTime(entry, at);
    *at++ = ' ';
    at = putNodeAddress(entry, at);
    constexpr std::size_t fields[2][2] = {{LoginNameOffset, LoginNameWidth},
                                          {MessageOffset, MessageWidth}};
    for (const auto& [offset, width] : fields) {
        *at++ = ' ';
        // The last byte of a common field is a zero that deciphers to its key byte, 0x81 or
        // more, which is none of the special bytes.
        const unsigned char* field = entry + offset;
        if (!decipherSpecial(field, key->bytes + offset, width, at).controls &&
            field[width - 1] == 0 && field[width - 2] != 0)
            at += width - 1;
        else
            at += decipherText(entry, key, offset, width, at, true);
    }
    *at++ = '\r';
    *at++ = '\n';
    return static_cast<std::size_t>(at - line);
}
