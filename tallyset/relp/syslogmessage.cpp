// An entry as a syslog message (syslogmessage.h).
#include "syslogmessage.h"

#include "entrytime.h"
#include "fieldtext.h"

#include "logrecord.h"
#include "platform.h"

#include <cstring>

namespace {

constexpr std::int64_t SecondsPerMinute = 60;
constexpr std::int64_t SecondsPerDay = 86400;

char* putText(const char* text, char* out) {
    std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

char* putDecimal(std::int64_t value, char* out) {
    char digits[24];
    std::size_t n = 0;
    auto rest = static_cast<std::uint64_t>(value < 0 ? -value : value);
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *out++ = '-';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char* putTwoDigits(std::int64_t value, char* out) {
    *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// The calendar seconds of 1970-01-01T00:00:00, the epoch of instants.
std::int64_t epochSeconds() {
    std::int64_t seconds = 0;
    calendarSeconds(1970, 1, 1, 0, 0, 0, &seconds);
    return seconds;
}

// The offset of the zone at the instant: what its local time is ahead of UTC; false when the
// system cannot turn the instant.
bool offsetAtInstant(std::int64_t instant, std::int64_t* offset) {
    OsLocalTime local{};
    std::int64_t seconds = 0;
    if (!platform.localTimeAt(instant, &local) ||
        !calendarSeconds(local.year, local.month, local.day, local.hour, local.minute, local.second,
                         &seconds))
        return false;
    *offset = seconds - epochSeconds() - instant;
    return true;
}

// A value of the structured data: UTF-8 text with "\", """ and "]" escaped.
char* putParamValue(const char* text, std::size_t length, char* out) {
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\\' || c == '"' || c == ']') *out++ = '\\';
        *out++ = c;
    }
    return out;
}

char* putParam(const char* name, const char* text, std::size_t length, char* out) {
    *out++ = ' ';
    out = putText(name, out);
    *out++ = '=';
    *out++ = '"';
    out = putParamValue(text, length, out);
    *out++ = '"';
    return out;
}

// The TIMESTAMP: the entry's date and time and the zone's offset then, or "-".
char* putTimestamp(SyslogHead* head, const unsigned char* entry, char* out) {
    char text[TimestampLength + 1];
    std::int64_t seconds = 0;
    if (!formTimestamp(entry, text) || !entrySeconds(entry, &seconds)) {
        *out++ = '-';
        return out;
    }
    std::int64_t minute = seconds / SecondsPerMinute;
    if (!head->cached || head->cachedMinute != minute) {
        head->cachedOffset = zoneOffsetAt(seconds);
        head->cachedMinute = minute;
        head->cached = true;
    }
    std::memcpy(out, text, TimestampLength);
    out += TimestampLength;
    std::int64_t offset = head->cachedOffset;
    *out++ = offset < 0 ? '-' : '+';
    std::int64_t minutes = (offset < 0 ? -offset : offset) / SecondsPerMinute;
    out = putTwoDigits(minutes / 60, out);
    *out++ = ':';
    return putTwoDigits(minutes % 60, out);
}

} // namespace

void setSyslogHost(SyslogHead* head, const char* name) {
    std::size_t length = 0;
    for (; name != nullptr && name[length] != '\0' && length < MaxSyslogHostLength; ++length) {
        char c = name[length];
        head->host[length] = c >= '!' && c <= '~' ? c : '_';
    }
    if (length == 0) head->host[length++] = '-';
    head->host[length] = '\0';
}

std::int64_t zoneOffsetAt(std::int64_t localSeconds) {
    std::int64_t wall = localSeconds - epochSeconds(); // the instant, were the zone UTC
    // The offsets a day before and a day after: one of them is the offset at the time, unless
    // summer time skips it.
    std::int64_t before = 0;
    std::int64_t after = 0;
    if (!offsetAtInstant(wall - SecondsPerDay, &before) ||
        !offsetAtInstant(wall + SecondsPerDay, &after))
        return 0;
    auto shows = [wall](std::int64_t offset) {
        std::int64_t then = 0;
        return offsetAtInstant(wall - offset, &then) && then == offset;
    };
    bool beforeShows = shows(before);
    bool afterShows = shows(after);
    // Shown twice: the earlier instant, whose offset is the larger.
    if (beforeShows && afterShows) return before > after ? before : after;
    if (afterShows) return after;
    return before;
}

std::size_t formSyslogMessage(SyslogHead* head, const unsigned char* entry, std::int64_t generation,
                              std::int64_t number, char* out) {
    char* at = out;
    *at++ = '<';
    at = putDecimal(head->priority, at);
    at = putText(">1 ", at);
    at = putTimestamp(head, entry, at);
    *at++ = ' ';
    at = putText(head->host, at);
    *at++ = ' ';
    at = putText(SyslogAppName, at);
    at = putText(" - - [", at);
    at = putText(SyslogDataId, at);
    char text[MaxFieldUtf8Length];
    std::size_t length = decodeFieldText(entry, head->key, LoginNameOffset, LoginNameWidth, text);
    at = putParam("login", text, length, at);
    // The node address as the lines show it (control bytes blank), in UTF-8 like any text.
    char node[NodeAddressWidth];
    length = static_cast<std::size_t>(putNodeAddress(entry, node) - node);
    char* end = putFieldUtf8(reinterpret_cast<const unsigned char*>(node), length, false, text);
    at = putParam("node", text, static_cast<std::size_t>(end - text), at);
    char id[48];
    char* idEnd = putDecimal(generation, id);
    *idEnd++ = '.';
    idEnd = putDecimal(number, idEnd);
    at = putParam("id", id, static_cast<std::size_t>(idEnd - id), at);
    *at++ = ']';
    length = decodeFieldText(entry, head->key, MessageOffset, MessageWidth, text);
    if (length > 0) {
        *at++ = ' ';
        std::memcpy(at, text, length);
        at += length;
    }
    return static_cast<std::size_t>(at - out);
}
