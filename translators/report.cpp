#include "layouts.h"

#include <cstring>

namespace {

bool putText(FileHandle output, const char* text) {
    return writeText(output, text) == static_cast<std::int64_t>(std::strlen(text));
}

} // namespace

bool writeReportLine(FileHandle output, const char* date, const char* time,
                     const char* nodeAddress, const char* loginName, const char* message) {
    return putText(output, date) && writeChar(output, ' ') == 1 && putText(output, time) &&
           writeChar(output, ' ') == 1 && putText(output, nodeAddress) &&
           writeChar(output, ' ') == 1 && putText(output, loginName) &&
           writeChar(output, ' ') == 1 && putText(output, message) && writeLine(output, "") == 1;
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
