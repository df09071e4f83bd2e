#include "logrecord.h"

#include "cipher.h"

#include <cstring>

namespace {

// Bytes at or past count read as 0. With 13 bytes left, the word at offset 12 has only its low
// byte, so a second of 45 still reads as 45.
std::uint16_t getWord(const unsigned char* entry, std::size_t count, std::size_t offset) {
    std::uint16_t low = offset < count ? entry[offset] : 0;
    std::uint16_t high = offset + 1 < count ? entry[offset + 1] : 0;
    return static_cast<std::uint16_t>(low | (high << 8));
}

// Cuts or fills text with blanks to length characters, enciphers them and puts them with a zero
// byte at offset.
void putEnciphered(unsigned char* entry, std::size_t offset, const char* text, std::size_t length,
                   const char* key) {
    // length may be at most MessageWidth - 1, since the zero byte goes in at filled[length].
    char filled[MessageWidth];
    std::size_t used = std::strlen(text);
    if (used > length) used = length;
    std::memcpy(filled, text, used);
    // The blanks are enciphered with the text, so a login name of 5 characters is stored as 47
    // enciphered ones.
    std::memset(filled + used, ' ', length - used);
    filled[length] = '\0';
    char enciphered[MessageWidth];
    fieldCipher(filled, key, enciphered);
    std::memcpy(entry + offset, enciphered, length + 1);
}

// What remains of a field of width bytes at offset, among count bytes of entry.
std::size_t bytesOfField(std::size_t count, std::size_t offset, std::size_t width) {
    if (count <= offset) return 0;
    // Of 100 bytes, the message field at offset 75 has 25 left, while the login name at 27 has its
    // full 48.
    return count - offset < width ? count - offset : width;
}

} // namespace

void encodeLogRecord(const LogRecord* record, const char* key, unsigned char* entry) {
    putWord(entry, VersionOffset, record->version);
    putWord(entry, YearOffset, record->year);
    putWord(entry, MonthOffset, record->month);
    putWord(entry, DayOffset, record->day);
    putWord(entry, HourOffset, record->hour);
    putWord(entry, MinuteOffset, record->minute);
    putWord(entry, SecondOffset, record->second);
    std::size_t nodeLength = strnlen(record->nodeAddress, NodeAddressLength);
    // Clearing all 13 bytes first leaves a zero after even a 12-character address, and keeps stale
    // bytes of the caller's buffer out of the entry.
    std::memset(entry + NodeAddressOffset, 0, NodeAddressWidth);
    std::memcpy(entry + NodeAddressOffset, record->nodeAddress, nodeLength);
    putEnciphered(entry, LoginNameOffset, record->loginName, LoginNameLength, key);
    putEnciphered(entry, MessageOffset, record->message, MessageLength, key);
}

void decodeLogRecord(const unsigned char* entry, std::size_t count, const char* key,
                     LogRecord* record) {
    if (count >= LogRecordSize) {
        // A whole entry, the common case: every field is there at its full width.
        record->version = wordAt(entry, VersionOffset);
        record->year = wordAt(entry, YearOffset);
        record->month = wordAt(entry, MonthOffset);
        record->day = wordAt(entry, DayOffset);
        record->hour = wordAt(entry, HourOffset);
        record->minute = wordAt(entry, MinuteOffset);
        record->second = wordAt(entry, SecondOffset);
        std::memcpy(record->nodeAddress, entry + NodeAddressOffset, NodeAddressWidth);
        // A damaged field may fill all 13 bytes without a zero, so the text is ended in the
        // buffer's extra byte.
        record->nodeAddress[NodeAddressWidth] = '\0';
        decipherField(entry + LoginNameOffset, LoginNameWidth, key, record->loginName);
        decipherField(entry + MessageOffset, MessageWidth, key, record->message);
        return;
    }
    record->version = getWord(entry, count, VersionOffset);
    record->year = getWord(entry, count, YearOffset);
    record->month = getWord(entry, count, MonthOffset);
    record->day = getWord(entry, count, DayOffset);
    record->hour = getWord(entry, count, HourOffset);
    record->minute = getWord(entry, count, MinuteOffset);
    record->second = getWord(entry, count, SecondOffset);
    std::size_t nodeBytes = bytesOfField(count, NodeAddressOffset, NodeAddressWidth);
    // The search stops at the bytes that remain, so a cut address is never read past count.
    std::size_t nodeLength =
        strnlen(reinterpret_cast<const char*>(entry + NodeAddressOffset), nodeBytes);
    std::memcpy(record->nodeAddress, entry + NodeAddressOffset, nodeLength);
    record->nodeAddress[nodeLength] = '\0';
    decipherField(entry + LoginNameOffset, bytesOfField(count, LoginNameOffset, LoginNameWidth),
                  key, record->loginName);
    decipherField(entry + MessageOffset, bytesOfField(count, MessageOffset, MessageWidth), key,
                  record->message);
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
        if (tail != 0) return length - 8 + endOfLastSet(tail);
        length -= 8;
    }
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}
