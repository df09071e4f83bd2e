#include "layouts.h"
#include "lines_text.h"

#include <cstring>

std::size_t formReportLine(const unsigned char* entry, const KeyStream* key, char* line) {
    char* at = putDate(entry, line);
    *at++ = ' ';
    at = putTime(entry, at);
    *at++ = ' ';
    std::size_t node = nodeAddressLength(entry);
    std::memcpy(at, entry + NodeAddressOffset, node);
    at += node;
    *at++ = ' ';
    at += decipherText(entry, key, LoginNameOffset, LoginNameWidth, at);
    *at++ = ' ';
    at += decipherText(entry, key, MessageOffset, MessageWidth, at);
    *at++ = '\r';
    *at++ = '\n';
    return static_cast<std::size_t>(at - line);
}

const TranslatorLayout fennixLayout = {
    "\r\nFennix  Version 1.01\r\n",
    "Activity log translator: writes a log as a text report\r\n\r\n",
    {"Usage: fennix <InputLog> <OutputLog>\r\n\r\n",
     "\twhere <InputLog> is the log file created by MARKLET\r\n",
     "\t      <Output File> is the text file to create\r\n",
     "\r\nexample: FENNIX f:\\logs\\apps.log ascii.log"},
    formReportLine,
};
