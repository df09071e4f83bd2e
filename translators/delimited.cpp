#include "layouts.h"
#include "lines_scan.h"
#include "lines_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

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
        if (tail != 0) {
            if constexpr (std::endian::native != std::endian::little) break;
            return length - static_cast<std::size_t>(std::countl_zero(tail) / 8);
        }
        length -= 8;
    }
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}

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
    std::size_t nodeLength = nodeAddressLength(entry);
    putNodeAddress(entry, nodeLength, node);
    at = appendQuoted(at, node, nodeLength);
    *at++ = ',';
    at = appendQuotedText(at, entry, key, LoginNameOffset, LoginNameWidth);
    *at++ = ',';
    at = appendQuotedText(at, entry, key, MessageOffset, MessageWidth);
    *at++ = '\r';
    *at++ = '\n';
    return static_cast<std::size_t>(at - line);
}

const TranslatorLayout fennixcdLayout = {
    "\r\nFennixCD  Version 1.01\r\n",
    "Activity log translator: writes a log as a comma delimited file\r\n\r\n",
    {"Usage: fennixcd <InputLog> <Output File>\r\n\r\n",
     "\twhere <InputLog> is the log file created by MARKLET\r\n",
     "\t      <Output File> is the comma delimited file to create\r\n",
     "\r\nexample: FENNIXCD f:\\logs\\apps.log delim.txt"},
    formDelimitedLine,
};
