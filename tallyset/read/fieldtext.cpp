/*
 * Turns a field's bytes into UTF-8: decodeFieldText tries a quick pass straight into out and,
 * where that does not serve, deciphers the field again for putFieldUtf8, which chooses between
 * UTF-8 and the code page.
 */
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
        return putCutCharacter(whole, length, out + whole);
    }
    return putInCodePage(bytes, length, out, [](unsigned char c, char* at) {
        *at = static_cast<char>(c);
        return at + 1;
    });
}

std::size_t decodeFieldText(const unsigned char* entry, const KeyStream* key, std::size_t offset,
                            std::size_t width, char* out) {
    // The common field of plain ASCII is deciphered right where it goes and stays there.
    bool quoted = false;
    std::size_t common = decipherCommonTrimmed(entry, key, offset, width, out, &quoted);
    if (common != NotCommon && !needsCare(out, common)) return common;
    // Kept apart from out, since one byte may grow to three and would overwrite bytes not yet
    // read.
    char text[MessageWidth];
    std::size_t length = trimmedLength(text, decipherText(entry, key, offset, width, text, false));
    // A text at most two bytes short of the width counts as filling its field: of 10 bytes, 8 do
    // and 7 do not.
    bool reachesEnd = length + 2 >= width;
    char* end = putFieldUtf8(reinterpret_cast<const unsigned char*>(text), length, reachesEnd, out);
    return static_cast<std::size_t>(end - out);
}
