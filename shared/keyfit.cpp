#include "keyfit.h"

#include "cipher.h"
#include "logentry.h"
#include "logrecord.h"

#include <cstring>

namespace {

// The positions at the end of a text field that the fill test looks at: a login name of up to
// 39 characters, a message of up to 247, leaves blanks in all of them.
constexpr std::size_t FillLooked = 8;

// The character at position i of a stored text field, deciphered under key.
unsigned char plainAt(const unsigned char* field, std::size_t i, const char* key,
                      std::size_t keyLength) {
    return field[i] ^ (static_cast<unsigned char>(key[i % keyLength]) | 0x80);
}

// What the text field of width bytes at field (its zero byte last) tells of key: its last
// FillLooked characters decipher to blanks (reads), or a character deciphers to a control
// character that no writer stores, the tab apart (garbled), or neither: a text that fills its
// field and could be either.
enum class FieldFit { reads, garbled, neither };

FieldFit fieldFitOf(const unsigned char* field, std::size_t width, const char* key,
                    std::size_t keyLength) {
    std::size_t characters = width - 1;
    std::size_t i = characters - FillLooked;
    while (i < characters && plainAt(field, i, key, keyLength) == ' ')
        ++i;
    if (i == characters) return FieldFit::reads;
    for (i = 0; i < characters; ++i) {
        unsigned char c = plainAt(field, i, key, keyLength);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return FieldFit::garbled;
    }
    return FieldFit::neither;
}

bool allZero(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

} // namespace

bool isHeaderEntry(const unsigned char* entry, const char* key) {
    char message[MessageWidth + 1];
    decipherField(entry + MessageOffset, MessageWidth, key, message);
    std::size_t length = trimmedLength(message, std::strlen(message));
    return length == std::strlen(HeaderMessage) && std::memcmp(message, HeaderMessage, length) == 0;
}

// The header text and its fill blanks, taken off the stored bytes, leave a key stream, and a
// key's stream has every high bit set (a key character is 1 to 127, ORed with 0x80) and repeats
// with the key's length. Keys of up to MaxKeyPeriod characters are told apart this way; an
// ordinary message leaves no such stream.
bool isHeaderUnderAnotherKey(const unsigned char* entry) {
    constexpr std::size_t MaxKeyPeriod = 223; // leaves 32 bytes at least to compare
    unsigned char stream[MessageLength];
    std::size_t textLength = std::strlen(HeaderMessage);
    for (std::size_t i = 0; i < MessageLength; ++i) {
        unsigned char plain = i < textLength ? static_cast<unsigned char>(HeaderMessage[i]) : ' ';
        stream[i] = entry[MessageOffset + i] ^ plain;
        if ((stream[i] & 0x80) == 0 || stream[i] == 0x80) return false;
    }
    for (std::size_t period = 1; period <= MaxKeyPeriod; ++period) {
        std::size_t i = period;
        while (i < MessageLength && stream[i] == stream[i - period])
            ++i;
        if (i == MessageLength) return true;
    }
    return false;
}

KeyFit keyFitOf(const unsigned char* entries, std::size_t count, const char* key) {
    if (count == 0) return KeyFit::unknown;
    if (wordAt(entries, VersionOffset) == LogRecordVersion) {
        if (isHeaderEntry(entries, key)) return KeyFit::header;
        if (isHeaderUnderAnotherKey(entries)) return KeyFit::otherHeader;
    }
    std::size_t keyLength = std::strlen(key);
    bool garbled = false;
    for (std::size_t i = 0; i < count && i < KeyFitEntries; ++i) {
        const unsigned char* entry = entries + i * LogRecordSize;
        if (wordAt(entry, VersionOffset) != LogRecordVersion) continue;
        const unsigned char* login = entry + LoginNameOffset;
        const unsigned char* message = entry + MessageOffset;
        if (allZero(login, LoginNameWidth) && allZero(message, MessageWidth)) continue;
        FieldFit name = fieldFitOf(login, LoginNameWidth, key, keyLength);
        FieldFit text = fieldFitOf(message, MessageWidth, key, keyLength);
        if (name == FieldFit::reads || text == FieldFit::reads) return KeyFit::text;
        if (name == FieldFit::garbled || text == FieldFit::garbled) garbled = true;
    }
    return garbled ? KeyFit::garbled : KeyFit::unknown;
}
