#include "layouts.h"

#include "logrecord.h"

#include <cstring>

namespace {

// The text without its trailing blanks (code 32 only), into trimmed.
void trimTrailingBlanks(const char* text, char* trimmed) {
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') --length;
    std::memcpy(trimmed, text, length);
    trimmed[length] = '\0';
}

// A double quote, the text with each double quote in it doubled, and a closing double quote.
bool putQuoted(FileHandle output, const char* text) {
    if (writeChar(output, '"') != 1) return false;
    for (;;) {
        const char* quote = std::strchr(text, '"');
        std::int64_t length = quote == nullptr ? static_cast<std::int64_t>(std::strlen(text))
                                               : quote - text + 1;
        if (length > 0 && writeBytes(output, text, length) != length) return false;
        if (quote == nullptr) break;
        if (writeChar(output, '"') != 1) return false;
        text = quote + 1;
    }
    return writeChar(output, '"') == 1;
}

} // namespace

bool writeDelimitedLine(FileHandle output, const char* date, const char* time,
                        const char* nodeAddress, const char* loginName, const char* message) {
    char login[LoginNameWidth + 1];
    char text[MessageWidth + 1];
    trimTrailingBlanks(loginName, login);
    trimTrailingBlanks(message, text);
    return putQuoted(output, date) && writeChar(output, ',') == 1 && putQuoted(output, time) &&
           writeChar(output, ',') == 1 && putQuoted(output, nodeAddress) &&
           writeChar(output, ',') == 1 && putQuoted(output, login) &&
           writeChar(output, ',') == 1 && putQuoted(output, text) && writeLine(output, "") == 1;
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
