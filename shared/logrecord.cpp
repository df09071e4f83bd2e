/*
 * Converts between a LogRecord and its 331 bytes on disk, and moves single entries to and from a
 * log file. Numbers and the node address are stored plain, while the login name and the message
 * pass through the cipher. Writing encodes into a stack buffer and hands it over whole; reading
 * first fills a buffer, checks the version word and only then decodes.
 */
#include "logrecord.h"

#include "cipher.h"

#include <cstring>

namespace {

void putWord(unsigned char* entry, std::size_t offset, std::uint16_t value) {
    // The low byte goes first whatever the machine's own order: 2024 (0x07E8) is stored as E8 07.
    entry[offset] = static_cast<unsigned char>(value & 0xFF);
    entry[offset + 1] = static_cast<unsigned char>(value >> 8);
}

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

int writeLogRecord(FileHandle file, const LogRecord* record) {
    unsigned char entry[LogRecordSize];
    encodeLogRecord(record, cipherKey(), entry);
    // A short write answers 0 just as a failed one does, so the caller cannot tell from it how
    // many bytes landed.
    return writeBytes(file, entry, LogRecordSize) == static_cast<std::int64_t>(LogRecordSize) ? 1
                                                                                              : 0;
}

RecordRead readLogEntry(FileHandle file, unsigned char* entry) {
    // A read may come up short before the end (a network share, a signal); only the end of the
    // file makes an entry incomplete, else the entries after it would be read out of step.
    constexpr std::int64_t size = static_cast<std::int64_t>(LogRecordSize);
    std::int64_t count = 0;
    while (count < size) {
        std::int64_t n = readInto(file, entry + count, size - count);
        // Bytes that earlier passes of the loop put into entry stay there, so its content is not
        // to be used after this answer.
        if (n < 0) return RecordRead::readFailed;
        if (n == 0) break;
        count += n;
    }
    if (count == 0) return RecordRead::nothingLeft;
    // Zeros stand in for what a torn entry lacks, so callers can treat the buffer as 331 bytes.
    std::memset(entry + count, 0, static_cast<std::size_t>(size - count));
    // A tail of one byte can pass: 101 fits in the low byte, and the high byte was just set to
    // zero.
    if (getWord(entry, LogRecordSize, VersionOffset) != LogRecordVersion)
        return RecordRead::wrongVersion;
    return RecordRead::ok;
}

RecordRead readLogRecord(FileHandle file, LogRecord* record) {
    unsigned char entry[LogRecordSize];
    // Any answer but ok leaves record untouched.
    RecordRead read = readLogEntry(file, entry);
    if (read != RecordRead::ok) return read;
    decodeLogRecord(entry, LogRecordSize, cipherKey(), record);
    return RecordRead::ok;
}
