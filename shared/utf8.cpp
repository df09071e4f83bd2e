#include "utf8.h"

namespace {

// What a lead byte asks of the bytes after it: how many bytes its sequence takes in all, and the
// range the second of them lies in, which is where overlong forms (E0, F0), surrogates (ED) and
// code points beyond U+10FFFF (F4) are kept out. Every later byte lies in 80 to BF.
struct Lead {
    std::size_t length; // 0: the byte starts no sequence
    unsigned char low;
    unsigned char high;
};

Lead leadOf(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes from bytes, of which left are there, the sequence that lead starts has right:
// the lead itself and the continuation bytes after it that it allows, up to its length.
std::size_t rightBytes(const unsigned char* bytes, std::size_t left, Lead lead) {
    if (lead.length == 0) return 0;
    std::size_t n = 1;
    for (; n < lead.length && n < left; ++n) {
        unsigned char low = n == 1 ? lead.low : 0x80;
        unsigned char high = n == 1 ? lead.high : 0xBF;
        if (bytes[n] < low || bytes[n] > high) break;
    }
    return n;
}

} // namespace

std::size_t utf8SequenceLength(const unsigned char* bytes, std::size_t left) {
    Lead lead = leadOf(bytes[0]);
    return lead.length != 0 && rightBytes(bytes, left, lead) == lead.length ? lead.length : 0;
}

std::size_t utf8WholeLength(const unsigned char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length;) {
        Lead lead = leadOf(bytes[i]);
        std::size_t right = rightBytes(bytes + i, length - i, lead);
        if (right == lead.length && right != 0) {
            i += right;
            continue;
        }
        // Right as far as it goes, and it goes to the end: the last character, cut short.
        return right != 0 && i + right == length ? i : NotUtf8;
    }
    return length;
}

std::size_t cutTextLength(const char* text, std::size_t length, std::size_t limit) {
    if (length <= limit) return length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (utf8WholeLength(bytes, length) == NotUtf8) return limit;
    // The byte at limit is the first that is dropped; when it continues a character, that
    // character goes whole.
    std::size_t cut = limit;
    while (cut > 0 && (bytes[cut] & 0xC0) == 0x80)
        --cut;
    return cut;
}

std::size_t putTerminalSafe(const char* text, std::size_t length, char* out, std::size_t room,
                            bool* whole) {
    static const char hex[] = "0123456789ABCDEF";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    for (std::size_t i = 0; i < length;) {
        std::size_t sequence = utf8SequenceLength(bytes + i, length - i);
        bool c1 = sequence == 2 && bytes[i] == 0xC2 && bytes[i + 1] <= 0x9F;
        bool control = bytes[i] < 0x20 || bytes[i] == 0x7F ||
                       (sequence == 0 && bytes[i] >= 0x80 && bytes[i] <= 0x9F);
        std::size_t take = sequence == 0 ? 1 : sequence;
        std::size_t need = c1 || control ? 4 * take : take;
        if (n + need > room) {
            *whole = false;
            return n;
        }
        for (std::size_t k = 0; k < take; ++k) {
            if (c1 || control) {
                out[n++] = '\\';
                out[n++] = 'x';
                out[n++] = hex[bytes[i + k] >> 4];
                out[n++] = hex[bytes[i + k] & 0x0F];
            } else {
                out[n++] = static_cast<char>(bytes[i + k]);
            }
        }
        i += take;
    }
    *whole = true;
    return n;
}
