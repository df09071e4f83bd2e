#include "lines.h"

#include <cstring>

namespace {

// A double quote, the length bytes of text with each double quote in them doubled, and a
// closing double quote, at `at`; answers the end.
char* appendQuoted(char* at, const char* text, std::size_t length) {
    *at++ = '"';
    for (;;) {
        const void* quote = std::memchr(text, '"', length);
        std::size_t run =
            quote == nullptr ? length
                             : static_cast<std::size_t>(static_cast<const char*>(quote) - text + 1);
        std::memcpy(at, text, run);
        at += run;
        if (quote == nullptr) break;
        *at++ = '"';
        text += run;
        length -= run;
    }
    *at++ = '"';
    return at;
}

// A double quote, the 8 characters that put writes at its place, and a double quote.
char* appendQuotedWord(char* at, const unsigned char* entry,
                       char* (*put)(const unsigned char*, char*)) {
    *at++ = '"';
    at = put(entry, at);
    *at++ = '"';
    return at;
}

// The text field at offset without its trailing blanks, in double quotes. The common field is
// deciphered in place by the wide pass, and only moved when it has double quotes to double.
char* appendQuotedText(char* at, const unsigned char* entry, const KeyStream* key,
                       std::size_t offset, std::size_t width) {
    char text[MessageWidth];
    bool quoted = false;
    std::size_t length = decipherCommonTrimmed(entry, key, offset, width, at + 1, &quoted);
    if (length != NotCommon && !quoted) {
        at[0] = '"';
        at[1 + length] = '"';
        return at + length + 2;
    }
    if (length != NotCommon) {
        std::memcpy(text, at + 1, length);
    } else {
        length = trimmedLength(text, decipherText(entry, key, offset, width, text, true));
    }
    return appendQuoted(at, text, length);
}

} // namespace

// The date and time texts hold no double quote, so they go in as they stand.
std::size_t formDelimitedLine(const unsigned char* entry, const KeyStream* key, char* line) {
    char* at = appendQuotedWord(line, entry, putDate);
    *at++ = ',';
    at = appendQuotedWord(at, entry, putTime);
    *at++ = ',';
    char node[NodeAddressWidth];
    at = appendQuoted(at, node, static_cast<std::size_t>(putNodeAddress(entry, node) - node));
    *at++ = ',';
    at = appendQuotedText(at, entry, key, LoginNameOffset, LoginNameWidth);
    *at++ = ',';
    at = appendQuotedText(at, entry, key, MessageOffset, MessageWidth);
    *at++ = '\r';
    *at++ = '\n';
    return static_cast<std::size_t>(at - line);
}
