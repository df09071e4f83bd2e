/*
 * Turns a message, a station's identity and a clock reading into the bytes of one entry: the plain
 * values gather in a LogRecord on the stack, which encodeLogRecord then lays out and enciphers
 * under cipherKey().
 */
#include "logentry.h"

#include "cipher.h"
#include "logrecord.h"
#include "utf8.h"

#include <cstring>

void makeEntry(const char* message, const StationIdentity* station, const OsLocalTime* now,
               unsigned char* entry) {
    LogRecord record;
    record.version = LogRecordVersion;
    record.year = static_cast<std::uint16_t>(now->year);
    record.month = static_cast<std::uint16_t>(now->month);
    record.day = static_cast<std::uint16_t>(now->day);
    record.hour = static_cast<std::uint16_t>(now->hour);
    record.minute = static_cast<std::uint16_t>(now->minute);
    record.second = static_cast<std::uint16_t>(now->second);
    std::memcpy(record.nodeAddress, station->nodeAddressText, sizeof station->nodeAddressText);
    std::memcpy(record.loginName, station->loginName, sizeof station->loginName);
    std::size_t length = cutTextLength(message, std::strlen(message), MessageLength);
    for (std::size_t i = 0; i < length; ++i) {
        // Taken as unsigned, the bytes of a UTF-8 sequence (0x80 and up) stay above 0x20; as
        // negative chars they would be blanked like controls.
        unsigned char c = static_cast<unsigned char>(message[i]);
        bool control = (c < 0x20 && c != '\t') || c == 0x7F;
        record.message[i] = control ? ' ' : message[i];
    }
    record.message[length] = '\0';
    encodeLogRecord(&record, cipherKey(), entry);
}
