#include "fieldtext.h"

#include "codepage.h"
#include "utf8.h"

#include <cstring>

std::size_t utf8TextLength(const unsigned char* bytes, std::size_t length, bool reachesEnd) {
    std::size_t whole = utf8WholeLength(bytes, length);
    return whole == length || (whole != NotUtf8 && reachesEnd) ? whole : NotUtf8;
}

char* putFieldUtf8(const unsigned char* bytes, std::size_t length, bool reachesEnd, char* out) {
    std::size_t whole = utf8TextLength(bytes, length, reachesEnd);
    if (whole != NotUtf8) {
        std::memcpy(out, bytes, whole);
        out += whole;
        if (whole < length) {
            std::memcpy(out, "\xEF\xBF\xBD", 3);
            out += 3;
        }
        return out;
    }
    for (std::size_t i = 0; i < length; ++i)
        out = bytes[i] < 0x80 ? (*out = static_cast<char>(bytes[i]), out + 1)
                              : putCodePageHigh(bytes[i], out);
    return out;
}

std::size_t decodeFieldText(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                            std::size_t width, char* out) {
    // The common field of plain ASCII is deciphered right where it goes and stays there.
    bool quoted = false;
    std::size_t common = decipherCommonTrimmed(entry, key, offset, width, out, &quoted);
    if (common != NotCommon && !needsCare(out, common)) return common;
    char text[MessageWidth];
    std::size_t length = trimmedLength(text, decipherText(entry, key, offset, width, text, false));
    bool reachesEnd = length + 2 >= width;
    char* end = putFieldUtf8(reinterpret_cast<const unsigned char*>(text), length, reachesEnd, out);
    return static_cast<std::size_t>(end - out);
}
