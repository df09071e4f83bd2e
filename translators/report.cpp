#include "layouts.h"

#include <cstring>

namespace {

// Room for the line of any entry the core hands over; longer texts go out piece by piece.
constexpr std::size_t ReportLineRoom = 1024;

bool putText(FileHandle output, const char* text) {
    return writeText(output, text) == static_cast<std::int64_t>(std::strlen(text));
}

char* appendText(char* at, const char* text, std::size_t length) {
    std::memcpy(at, text, length);
    return at + length;
}

bool writePieces(FileHandle output, const char* date, const char* time, const char* nodeAddress,
                 const char* loginName, const char* message) {
    return putText(output, date) && writeChar(output, ' ') == 1 && putText(output, time) &&
           writeChar(output, ' ') == 1 && putText(output, nodeAddress) &&
           writeChar(output, ' ') == 1 && putText(output, loginName) &&
           writeChar(output, ' ') == 1 && putText(output, message) && writeLine(output, "") == 1;
}

} // namespace

// The line is formed whole and handed over as one line, so that a buffered output takes it in
// one piece and a failed write is cut back to the line before it.
bool writeReportLine(FileHandle output, const char* date, const char* time, const char* nodeAddress,
                     const char* loginName, const char* message) {
    const char* texts[5] = {date, time, nodeAddress, loginName, message};
    std::size_t lengths[5];
    std::size_t total = 0;
    for (int i = 0; i < 5; ++i) {
        lengths[i] = std::strlen(texts[i]);
        total += lengths[i] + 1;
    }
    if (total + 1 > ReportLineRoom)
        return writePieces(output, date, time, nodeAddress, loginName, message);
    // Formed right in the output's block where it has one, else here and then handed over.
    char local[ReportLineRoom];
    char* room = lineRoom(output, static_cast<std::int64_t>(total + 1));
    char* line = room != nullptr ? room : local;
    char* at = line;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) *at++ = ' ';
        at = appendText(at, texts[i], lengths[i]);
    }
    *at++ = '\r';
    *at++ = '\n';
    return takeLine(output, line, at - line) == 1;
}

const TranslatorLayout fennixLayout = {
    "\r\nFennix  Version 1.01\r\n",
    "Activity log translator: writes a log as a text report\r\n\r\n",
    {"Usage: fennix <InputLog> <OutputLog>\r\n\r\n",
     "\twhere <InputLog> is the log file created by MARKLET\r\n",
     "\t      <Output File> is the text file to create\r\n",
     "\r\nexample: FENNIX f:\\logs\\apps.log ascii.log"},
    writeReportLine,
};
