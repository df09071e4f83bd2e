/*
 * Builds the report line and the delimited line of one log entry in two independent ways, so that
 * the results can be compared. One path decodes the entry into a record, blanks its control
 * characters and joins the fields by hand; the other runs the line formers over a zero-filled copy
 * of the bytes with a prepared key stream.
 */
#include "lines_reference.h"

#include "lines.h"
#include "logrecord.h"

#include <cstring>
#include <memory>

namespace {

// Tab does not count as a control character, and bytes from 128 up pass unchanged.
bool isControl(unsigned char c) {
    return (c >= 1 && c <= 31 && c != '\t') || c == 127;
}

std::string blanked(const char* text) {
    std::string out(text);
    for (char& c : out)
        if (isControl(static_cast<unsigned char>(c))) c = ' ';
    return out;
}

// Trimming comes before the quotes are doubled. Since the text is blanked beforehand, a control
// character at its end is trimmed too: a"b followed by CR becomes "a""b".
std::string quoted(std::string text, bool trim) {
    if (trim)
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

} // namespace

EntryLineTexts referenceLines(const unsigned char* entry, std::size_t count, const char* key) {
    LogRecord record;
    decodeLogRecord(entry, count, key, &record);
    char date[DateTextLength + 1];
    char time[TimeTextLength + 1];
    formatLogDate(record.year, record.month, record.day, date);
    formatLogTime(record.hour, record.minute, record.second, time);
    std::string login = blanked(record.loginName);
    std::string message = blanked(record.message);
    std::string node = blanked(record.nodeAddress);
    return {std::string(date) + " " + time + " " + node + " " + login + " " + message + "\r\n",
            quoted(date, false) + "," + quoted(time, false) + "," + quoted(node, false) + "," +
                quoted(login, true) + "," + quoted(message, true) + "\r\n"};
}

EntryLineTexts formedLines(const unsigned char* entry, std::size_t count, const char* key) {
    auto filled = std::make_unique<unsigned char[]>(LogRecordSize);
    std::memset(filled.get(), 0, LogRecordSize);
    std::memcpy(filled.get(), entry, count);
    KeyStream stream;
    makeKeyStream(key, &stream);
    auto line = std::make_unique<char[]>(MaxEntryLineLength);
    EntryLineTexts lines;
    lines.report.assign(line.get(), formReportLine(filled.get(), &stream, line.get()));
    // Overwrites the buffer of the report line, which has been copied out by now.
    lines.delimited.assign(line.get(), formDelimitedLine(filled.get(), &stream, line.get()));
    return lines;
}
