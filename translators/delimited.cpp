#include "layouts.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Room for the line of any entry the core hands over, every character a doubled quote; longer
// texts go out piece by piece.
constexpr std::size_t DelimitedLineRoom = 2048;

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

// The same, written piece by piece, for texts too long for the line's room.
bool putQuoted(FileHandle output, const char* text, std::size_t length) {
    if (writeChar(output, '"') != 1) return false;
    for (;;) {
        const void* quote = std::memchr(text, '"', length);
        std::size_t run =
            quote == nullptr ? length
                             : static_cast<std::size_t>(static_cast<const char*>(quote) - text + 1);
        std::int64_t want = static_cast<std::int64_t>(run);
        if (run > 0 && writeBytes(output, text, want) != want) return false;
        if (quote == nullptr) break;
        if (writeChar(output, '"') != 1) return false;
        text += run;
        length -= run;
    }
    return writeChar(output, '"') == 1;
}

} // namespace

// The line is formed whole and handed over as one line, so that a buffered output takes it in
// one piece and a failed write is cut back to the line before it.
bool writeDelimitedLine(FileHandle output, const char* date, const char* time,
                        const char* nodeAddress, const char* loginName, const char* message) {
    const char* texts[5] = {date, time, nodeAddress, loginName, message};
    std::size_t lengths[5];
    std::size_t bound = 0; // the line's length should every character be a doubled quote
    for (int i = 0; i < 5; ++i) {
        lengths[i] = std::strlen(texts[i]);
        if (i >= 3) lengths[i] = trimmedLength(texts[i], lengths[i]);
        bound += 2 * lengths[i] + 3;
    }
    if (bound + 2 > DelimitedLineRoom) {
        for (int i = 0; i < 5; ++i) {
            if (i > 0 && writeChar(output, ',') != 1) return false;
            if (!putQuoted(output, texts[i], lengths[i])) return false;
        }
        return writeLine(output, "") == 1;
    }
    // Formed right in the output's block where it has one, else here and then handed over.
    char local[DelimitedLineRoom];
    char* room = lineRoom(output, static_cast<std::int64_t>(bound + 2));
    char* line = room != nullptr ? room : local;
    char* at = line;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) *at++ = ',';
        at = appendQuoted(at, texts[i], lengths[i]);
    }
    *at++ = '\r';
    *at++ = '\n';
    return takeLine(output, line, at - line) == 1;
}

const TranslatorLayout fennixcdLayout = {
    "\r\nFennixCD  Version 1.01\r\n",
    "Activity log translator: writes a log as a comma delimited file\r\n\r\n",
    {"Usage: fennixcd <InputLog> <Output File>\r\n\r\n",
     "\twhere <InputLog> is the log file created by MARKLET\r\n",
     "\t      <Output File> is the comma delimited file to create\r\n",
     "\r\nexample: FENNIXCD f:\\logs\\apps.log delim.txt"},
    writeDelimitedLine,
};
