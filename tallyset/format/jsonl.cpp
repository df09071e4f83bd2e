#include "jsonl.h"

#include "codepage.h"
#include "entrytime.h"
#include "fieldtext.h"
#include "utf8.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

char* putEscape(std::uint32_t point, char* out) {
    static const char shortForms[] = "btn\0fr"; // 8 to 13, but 11 has none
    if (point >= 8 && point <= 13 && shortForms[point - 8] != '\0') {
        *out++ = '\\';
        *out++ = shortForms[point - 8];
        return out;
    }
    *out++ = '\\';
    *out++ = 'u';
    *out++ = HexDigits[point >> 12 & 0xF];
    *out++ = HexDigits[point >> 8 & 0xF];
    *out++ = HexDigits[point >> 4 & 0xF];
    *out++ = HexDigits[point & 0xF];
    return out;
}

// An ASCII byte as JSON: quote and backslash escaped, control characters too.
char* putAscii(unsigned char c, char* out) {
    if (c < 0x20 || c == 0x7F) return putEscape(c, out);
    if (c == '"' || c == '\\') *out++ = '\\';
    *out++ = static_cast<char>(c);
    return out;
}

// The key, then the text field at offset as a JSON string. The common field, plain ASCII that
// needs no escape, is deciphered right where it goes and stays there.
char* putKeyField(const char* name, std::size_t nameLength, const unsigned char* entry,
                  const KeyStream* keyStream, std::size_t offset, std::size_t width, char* out) {
    std::memcpy(out, name, nameLength);
    out += nameLength;
    bool quoted = false;
    std::size_t length = decipherCommonTrimmed(entry, keyStream, offset, width, out, &quoted);
    if (length == NotCommon || quoted || needsCare(out, length)) {
        char text[MessageWidth];
        length = trimmedLength(text, decipherText(entry, keyStream, offset, width, text, false));
        // A text that a writer cut to the field reaches its last place, or the one before when
        // its last byte was stored as zero and joined the terminator.
        bool reachesEnd = length + 2 >= width;
        out = putJsonText(reinterpret_cast<const unsigned char*>(text), length, reachesEnd, out);
    } else {
        out += length;
    }
    *out++ = '"';
    return out;
}

char* putKeyPlain(const char* name, std::size_t nameLength, const char* text, std::size_t length,
                  char* out) {
    std::memcpy(out, name, nameLength);
    out += nameLength;
    if (needsCare(text, length)) {
        out = putJsonText(reinterpret_cast<const unsigned char*>(text), length, false, out);
    } else {
        std::memcpy(out, text, length);
        out += length;
    }
    *out++ = '"';
    return out;
}

// The decimal digits of value at out; answers the end.
char* putNumber(std::int64_t value, char* out) {
    char digits[24];
    std::size_t n = 0;
    std::uint64_t rest =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *out++ = '-';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

template <std::size_t N> constexpr std::size_t lengthOf(const char (&)[N]) {
    return N - 1;
}

} // namespace

char* putJsonText(const unsigned char* bytes, std::size_t length, bool reachesEnd, char* out) {
    std::size_t whole = utf8TextLength(bytes, length, reachesEnd);
    if (whole != NotUtf8) {
        for (std::size_t i = 0; i < whole;) {
            if (bytes[i] < 0x80) {
                out = putAscii(bytes[i++], out);
                continue;
            }
            std::size_t n = utf8SequenceLength(bytes + i, whole - i);
            // U+0080 to U+009F, the second set of control characters, are escaped as well.
            if (n == 2 && bytes[i] == 0xC2 && bytes[i + 1] < 0xA0) {
                out = putEscape(bytes[i + 1], out);
            } else {
                std::memcpy(out, bytes + i, n);
                out += n;
            }
            i += n;
        }
        return putCutCharacter(whole, length, out);
    }
    return putInCodePage(bytes, length, out, putAscii);
}

bool formJsonLogKey(const char* name, JsonLogKey* key) {
    static constexpr char logKey[] = "\"log\":\"";
    std::size_t length = std::strlen(name);
    if (length > MaxLogNameShown) return false;
    std::memcpy(key->text, logKey, lengthOf(logKey));
    char* out = putJsonText(reinterpret_cast<const unsigned char*>(name), length, false,
                            key->text + lengthOf(logKey));
    *out++ = '"';
    *out++ = ',';
    key->length = static_cast<std::size_t>(out - key->text);
    return true;
}

std::size_t formJsonLine(const unsigned char* entry, std::int64_t offset, const KeyStream* key,
                         const JsonLogKey* logKey, char* line) {
    static constexpr char offsetKey[] = "\"offset\":";
    static constexpr char timestampKey[] = ",\"timestamp\":";
    static constexpr char dateKey[] = ",\"date\":\"";
    static constexpr char timeKey[] = ",\"time\":\"";
    static constexpr char nodeKey[] = ",\"node\":\"";
    static constexpr char loginKey[] = ",\"login\":\"";
    static constexpr char messageKey[] = ",\"message\":\"";
    char* out = line;
    *out++ = '{';
    if (logKey != nullptr) {
        std::memcpy(out, logKey->text, logKey->length);
        out += logKey->length;
    }
    std::memcpy(out, offsetKey, lengthOf(offsetKey));
    out = putNumber(offset, out + lengthOf(offsetKey));
    std::memcpy(out, timestampKey, lengthOf(timestampKey));
    out += lengthOf(timestampKey);
    char stamp[TimestampLength + 1];
    if (formTimestamp(entry, stamp)) {
        *out++ = '"';
        std::memcpy(out, stamp, TimestampLength);
        out += TimestampLength;
        *out++ = '"';
    } else {
        std::memcpy(out, "null", 4);
        out += 4;
    }
    // The date text of odd words holds characters after the digit 9, which need no escape; the
    // time text holds digits, colons and asterisks.
    std::memcpy(out, dateKey, lengthOf(dateKey));
    out = putDate(entry, out + lengthOf(dateKey));
    *out++ = '"';
    std::memcpy(out, timeKey, lengthOf(timeKey));
    out = putTime(entry, out + lengthOf(timeKey));
    *out++ = '"';
    const char* node = reinterpret_cast<const char*>(entry + NodeAddressOffset);
    out = putKeyPlain(nodeKey, lengthOf(nodeKey), node,
                      trimmedLength(node, strnlen(node, NodeAddressWidth)), out);
    out =
        putKeyField(loginKey, lengthOf(loginKey), entry, key, LoginNameOffset, LoginNameWidth, out);
    out =
        putKeyField(messageKey, lengthOf(messageKey), entry, key, MessageOffset, MessageWidth, out);
    *out++ = '}';
    *out++ = '\n';
    return static_cast<std::size_t>(out - line);
}
