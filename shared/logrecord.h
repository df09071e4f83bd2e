// The log entry: 331 bytes on disk, a LogRecord in memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

constexpr std::uint16_t LogRecordVersion = 101;

// Offsets and widths of the fields of one entry, in bytes.
constexpr std::size_t VersionOffset = 0, VersionWidth = 2;
constexpr std::size_t YearOffset = 2, YearWidth = 2;
constexpr std::size_t MonthOffset = 4, MonthWidth = 2;
constexpr std::size_t DayOffset = 6, DayWidth = 2;
constexpr std::size_t HourOffset = 8, HourWidth = 2;
constexpr std::size_t MinuteOffset = 10, MinuteWidth = 2;
constexpr std::size_t SecondOffset = 12, SecondWidth = 2;
constexpr std::size_t NodeAddressOffset = 14, NodeAddressWidth = 13;
constexpr std::size_t LoginNameOffset = 27, LoginNameWidth = 48;
constexpr std::size_t MessageOffset = 75, MessageWidth = 256;
constexpr std::size_t LogRecordSize = 331;
// The same, as the file offsets and sizes it steps through are counted.
constexpr std::int64_t EntrySize = static_cast<std::int64_t>(LogRecordSize);

static_assert(VersionWidth + YearWidth + MonthWidth + DayWidth + HourWidth + MinuteWidth +
                  SecondWidth + NodeAddressWidth + LoginNameWidth + MessageWidth ==
              LogRecordSize);
static_assert(MessageOffset + MessageWidth == LogRecordSize);

// The little-endian word at offset of an entry (offset + 2 bytes at least).
inline std::uint16_t wordAt(const unsigned char* entry, std::size_t offset) {
    return static_cast<std::uint16_t>(entry[offset] | entry[offset + 1] << 8);
}
// Puts value as the little-endian word at offset of an entry.
inline void putWord(unsigned char* entry, std::size_t offset, std::uint16_t value) {
    entry[offset] = static_cast<unsigned char>(value & 0xFF);
    entry[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// Where the zero bytes that end an entry's three text fields stand.
constexpr std::size_t NodeAddressEnd = NodeAddressOffset + NodeAddressWidth - 1;
constexpr std::size_t LoginNameEnd = LoginNameOffset + LoginNameWidth - 1;
constexpr std::size_t MessageEnd = MessageOffset + MessageWidth - 1;

// The sign that an entry of ours begins at bytes, of which count (up to 331) are there: its
// version word 101 (the low byte alone when only one byte is there) and the zero bytes that end
// its three text fields, those of them that lie within count, as every writer stores them.
// Bytes of another kind, or from the middle of an entry, show it only by rare chance. So a walk
// that lost its step finds the next entry by it, and the bytes after a log's last whole entry
// that show it are an entry cut short, which a writer may pad to a whole one; any others are
// foreign bytes, which padding would turn into an entry of a wrong version.
inline bool beginsAsEntry(const unsigned char* bytes, std::size_t count) {
    if (count == 0 || bytes[VersionOffset] != (LogRecordVersion & 0xFF)) return false;
    if (count > 1 && bytes[VersionOffset + 1] != (LogRecordVersion >> 8)) return false;
    return (NodeAddressEnd >= count || bytes[NodeAddressEnd] == 0) &&
           (LoginNameEnd >= count || bytes[LoginNameEnd] == 0) &&
           (MessageEnd >= count || bytes[MessageEnd] == 0);
}

// The sign of an entry in the 331 bytes at entry.
inline bool beginsEntry(const unsigned char* entry) {
    return beginsAsEntry(entry, LogRecordSize);
}

// Whether the login name or the message field of the entry (331 bytes) is zero bytes only. An
// honest field, an empty one too, holds enciphered text and blanks, never zeros: such a field
// is damage (zeros a crash left in a file, an entry cut short before it and padded). Only a
// field whose last byte of text is zero, as in no field a writer stores but by rare chance, is
// looked at whole.
inline bool hasZeroField(const unsigned char* entry) {
    auto zeros = [entry](std::size_t offset, std::size_t width) {
        for (std::size_t i = offset + width; i > offset; --i)
            if (entry[i - 1] != 0) return false;
        return true;
    };
    return (entry[LoginNameEnd - 1] == 0 && zeros(LoginNameOffset, LoginNameWidth)) ||
           (entry[MessageEnd - 1] == 0 && zeros(MessageOffset, MessageWidth));
}

// The sign of an entry and no damage within it: the entries that a walk reads on several
// threads without a closer look.
inline bool isSoundEntry(const unsigned char* entry) {
    return beginsEntry(entry) && !hasZeroField(entry);
}

// Characters of a text field before its zero byte, as the writer stores them.
constexpr std::size_t NodeAddressLength = NodeAddressWidth - 1;
constexpr std::size_t LoginNameLength = LoginNameWidth - 1;
constexpr std::size_t MessageLength = MessageWidth - 1;

// One entry in memory, its texts plain. The text buffers are sized by the field widths, since a
// damaged field without its zero byte reads back at its full width.
struct LogRecord {
    std::uint16_t version;
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    char nodeAddress[NodeAddressWidth + 1];
    char loginName[LoginNameWidth + 1];
    char message[MessageWidth + 1];
};

// The 331 bytes of record: the login name and the message cut or filled with blanks to 47 and
// 255 characters and enciphered under key, each text field ended by a zero byte.
void encodeLogRecord(const LogRecord* record, const char* key, unsigned char* entry);

// Fills record from the first count bytes of an entry (count at most 331): an integer with no
// byte left is 0, one with only its low byte left is that byte; a text field keeps the bytes that
// remain and is deciphered as far as they go.
void decodeLogRecord(const unsigned char* entry, std::size_t count, const char* key,
                     LogRecord* record);

// The end of the last byte among eight that is not zero (at least one is), counted from the
// first of them in memory: where a text ends within eight of its bytes (those that are not
// fill made zero), as trimmedLength and the readers' searches tell it.
inline std::size_t endOfLastSet(std::uint64_t eight) {
    if constexpr (std::endian::native == std::endian::little)
        return 8 - static_cast<std::size_t>(std::countl_zero(eight)) / 8;
    else
        return 8 - static_cast<std::size_t>(std::countr_zero(eight)) / 8;
}

// The length of the text without its trailing blanks (code 32 only): the fill of a field.
std::size_t trimmedLength(const char* text, std::size_t length);
