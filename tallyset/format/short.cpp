#include "short.h"

#include "codepage.h"
#include "damage.h"
#include "entrytime.h"
#include "fieldtext.h"
#include "jsonl.h"
#include "lines.h"
#include "logrecord.h"
#include "utf8.h"

#include <cstring>

namespace {

constexpr char TimeColor[] = "\x1b[32m";
constexpr char NodeColor[] = "\x1b[33m";
constexpr char LoginColor[] = "\x1b[1m";

template <std::size_t N> char* putLiteral(const char (&text)[N], char* out) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// Sixteen bytes handled as one, in the machine's vector registers where it has them.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// true when every byte of the length bytes at text is printable ASCII (blank to tilde), the
// common text that goes out as it stands.
bool isPrintableAscii(const char* text, std::size_t length) {
    Bytes16 below, above, any = {};
    for (int i = 0; i < 16; ++i) {
        below[i] = 0x20;
        above[i] = 0x7E;
    }
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        Bytes16 v;
        std::memcpy(&v, text + i, 16);
        any |= (Bytes16)(v < below) | (Bytes16)(v > above);
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &any, 16);
    if ((halves[0] | halves[1]) != 0) return false;
    for (; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

char asciiShown(unsigned char c) {
    return c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
}

// The length bytes at bytes as UTF-8 text fit for a terminal at out, trailing blanks dropped;
// answers the end. reachesEnd: the text fills its field, so a cut last character may end it.
char* putShownText(const unsigned char* bytes, std::size_t length, bool reachesEnd, char* out) {
    char* start = out;
    std::size_t whole = utf8TextLength(bytes, length, reachesEnd);
    if (whole != NotUtf8) {
        for (std::size_t i = 0; i < whole;) {
            if (bytes[i] < 0x80) {
                *out++ = asciiShown(bytes[i++]);
                continue;
            }
            std::size_t n = utf8SequenceLength(bytes + i, whole - i);
            if (n == 2 && bytes[i] == 0xC2 && bytes[i + 1] < 0xA0) {
                *out++ = ' '; // U+0080 to U+009F, the second set of control characters
            } else {
                std::memcpy(out, bytes + i, n);
                out += n;
            }
            i += n;
        }
        // The character that a writer cut at the field's end shows as U+FFFD.
        if (whole < length) out = putLiteral("\xEF\xBF\xBD", out);
    } else {
        for (std::size_t i = 0; i < length; ++i)
            out = bytes[i] < 0x80 ? (*out++ = asciiShown(bytes[i]), out)
                                  : putCodePageHigh(bytes[i], out);
    }
    while (out > start && out[-1] == ' ')
        --out;
    return out;
}

// The text field at offset, deciphered, at out; answers the end. The common field, printable
// ASCII, is deciphered right where it goes and stays there.
char* putField(const unsigned char* entry, const KeyStream* key, std::size_t offset,
               std::size_t width, char* out) {
    bool quoted = false;
    std::size_t length = decipherCommonTrimmed(entry, key, offset, width, out, &quoted);
    if (length != NotCommon && isPrintableAscii(out, length)) return out + length;
    char text[MessageWidth];
    length = trimmedLength(text, decipherText(entry, key, offset, width, text, false));
    // A text that a writer cut to the field reaches its last place, or the one before when its
    // last byte was stored as zero and joined the terminator.
    bool reachesEnd = length + 2 >= width;
    return putShownText(reinterpret_cast<const unsigned char*>(text), length, reachesEnd, out);
}

char* putNode(const unsigned char* entry, char* out) {
    const char* node = reinterpret_cast<const char*>(entry + NodeAddressOffset);
    std::size_t length = trimmedLength(node, strnlen(node, NodeAddressWidth));
    if (isPrintableAscii(node, length)) {
        std::memcpy(out, node, length);
        return out + length;
    }
    return putShownText(entry + NodeAddressOffset, length, false, out);
}

// value (0 to 9999) as count decimal digits at out; answers the end.
char* putDigits(unsigned value, int count, char* out) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

// The date and time words as YYYY-MM-DD HH:MM:SS at out; answers the end, or null when they
// make no valid date and time. The entries of a log come in long runs of one day, so each thread
// keeps the date it formed last and, while the date words stay the same, checks and forms only
// the time.
char* putStamp(const unsigned char* entry, char* out) {
    struct LastDate {
        bool filled;
        bool valid;
        unsigned char words[HourOffset - YearOffset];
        char text[10];
    };
    thread_local LastDate last{};
    std::int64_t ignored;
    if (!last.filled || std::memcmp(last.words, entry + YearOffset, sizeof last.words) != 0) {
        std::memcpy(last.words, entry + YearOffset, sizeof last.words);
        last.filled = true;
        unsigned year = wordAt(entry, YearOffset);
        unsigned month = wordAt(entry, MonthOffset);
        unsigned day = wordAt(entry, DayOffset);
        last.valid = calendarSeconds(static_cast<int>(year), static_cast<int>(month),
                                     static_cast<int>(day), 0, 0, 0, &ignored);
        if (last.valid) {
            char* at = putDigits(year, 4, last.text);
            *at++ = '-';
            at = putDigits(month, 2, at);
            *at++ = '-';
            putDigits(day, 2, at);
        }
    }
    // The time words are read as entrySeconds reads them, and checked as it checks them.
    int hour = static_cast<std::int16_t>(wordAt(entry, HourOffset));
    int minute = static_cast<std::int16_t>(wordAt(entry, MinuteOffset));
    int second = static_cast<std::int16_t>(wordAt(entry, SecondOffset));
    if (!last.valid || !isTimeOfDay(hour, minute, second)) return nullptr;
    std::memcpy(out, last.text, sizeof last.text);
    out += sizeof last.text;
    *out++ = ' ';
    out = putDigits(static_cast<unsigned>(hour), 2, out);
    *out++ = ':';
    out = putDigits(static_cast<unsigned>(minute), 2, out);
    *out++ = ':';
    return putDigits(static_cast<unsigned>(second), 2, out);
}

} // namespace

std::size_t formShortLine(const unsigned char* entry, const KeyStream* key, bool color,
                          char* line) {
    char* out = line;
    if (color) out = putLiteral(TimeColor, out);
    if (char* end = putStamp(entry, out); end != nullptr) {
        out = end;
    } else {
        out = putDate(entry, out);
        *out++ = ' ';
        out = putTime(entry, out);
    }
    if (color) out = putLiteral(ColorReset, out);
    *out++ = ' ';
    if (color) out = putLiteral(NodeColor, out);
    out = putNode(entry, out);
    if (color) out = putLiteral(ColorReset, out);
    *out++ = ' ';
    if (color) out = putLiteral(LoginColor, out);
    out = putField(entry, key, LoginNameOffset, LoginNameWidth, out);
    if (color) out = putLiteral(ColorReset, out);
    *out++ = ':';
    char* message = out + 1;
    char* end = putField(entry, key, MessageOffset, MessageWidth, message);
    if (end != message) {
        *out = ' ';
        out = end;
    }
    *out++ = '\n';
    return static_cast<std::size_t>(out - line);
}
