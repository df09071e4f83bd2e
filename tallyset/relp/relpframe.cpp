// RELP frames (relpframe.h).
#include "relpframe.h"

#include <cstring>

namespace {

// Compares the char itself, so a byte above 127, negative where char is signed, is simply no
// digit, and no locale has a say.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The decimal digits of value at out; answers the end.
char* putDecimal(std::uint64_t value, char* out) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char digits[20];
    std::size_t n = 0;
    // The body runs once even for 0, which gives "0". Digits come lowest first (407 is kept as 7,
    // 0, 4), so the loop below copies them backwards.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// A number of one to nine digits at bytes[*at] up to the blank or line end after it (not
// taken): the number, or -1 when there is none there; *incomplete when the bytes end first.
std::int64_t readNumber(const char* bytes, std::size_t count, std::size_t* at, bool* incomplete) {
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (*at < count && isDigit(bytes[*at])) {
        // Nine digits keep the value within 999999999, so the cast of a transaction number to 32
        // bits loses nothing.
        if (++digits > 9) return -1;
        value = value * 10 + (bytes[*at] - '0');
        ++*at;
    }
    // A number that touches the end of the bytes may go on in the next ones: "12" could become
    // "120".
    if (*at == count) {
        *incomplete = true;
        return -1;
    }
    return digits == 0 ? -1 : value;
}

} // namespace

// Number 7, command "syslog" and data "hi" give "7 syslog 2 hi" and a line end, 14 bytes. Neither
// the room at out nor the command's length is checked here.
std::size_t putRelpFrame(std::uint32_t txnr, const char* command, const char* data,
                         std::size_t length, char* out) {
    char* at = putDecimal(txnr, out);
    *at++ = ' ';
    std::size_t commandLength = std::strlen(command);
    std::memcpy(at, command, commandLength);
    at += commandLength;
    *at++ = ' ';
    at = putDecimal(length, at);
    if (length > 0) {
        *at++ = ' ';
        std::memcpy(at, data, length);
        at += length;
    }
    *at++ = '\n';
    return static_cast<std::size_t>(at - out);
}

RelpParse parseRelpFrame(const char* bytes, std::size_t count, RelpFrame* frame,
                         std::size_t* used) {
    std::size_t at = 0;
    bool incomplete = false;
    std::int64_t txnr = readNumber(bytes, count, &at, &incomplete);
    if (incomplete) return RelpParse::incomplete;
    if (txnr < 0 || bytes[at] != ' ') return RelpParse::malformed;
    ++at;
    std::size_t letters = 0;
    while (at < count && isLetter(bytes[at])) {
        // Tested before the store, so the 33rd byte of command stays free for the NUL.
        if (letters == 32) return RelpParse::malformed;
        frame->command[letters++] = bytes[at++];
    }
    if (at == count) return RelpParse::incomplete;
    if (letters == 0 || bytes[at] != ' ') return RelpParse::malformed;
    frame->command[letters] = '\0';
    ++at;
    std::int64_t length = readNumber(bytes, count, &at, &incomplete);
    if (incomplete) return RelpParse::incomplete;
    // Refused as soon as the length is read; otherwise the caller would go on collecting bytes for
    // a frame too long to take.
    if (length < 0 || static_cast<std::size_t>(length) > RelpMostReplyData)
        return RelpParse::malformed;
    auto dataLength = static_cast<std::size_t>(length);
    if (dataLength > 0) {
        // Some servers end a frame of no data with a blank before the line end; data follows
        // a blank.
        if (bytes[at] != ' ') return RelpParse::malformed;
        ++at;
    } else if (bytes[at] == ' ') {
        ++at;
    }
    // at never passes count here, so the subtraction cannot wrap. The one more is the line end:
    // "200 OK" needs 7 bytes.
    if (count - at < dataLength + 1) return RelpParse::incomplete;
    // The end is found by the length alone, so data may itself hold line ends.
    if (bytes[at + dataLength] != '\n') return RelpParse::malformed;
    frame->txnr = static_cast<std::uint32_t>(txnr);
    // Not a copy: data is good only while the caller's bytes stay where they are.
    frame->data = bytes + at;
    frame->length = dataLength;
    *used = at + dataLength + 1;
    return RelpParse::complete;
}

int relpResponseCode(const RelpFrame* frame, const char** text, std::size_t* textLength) {
    const char* data = frame->data;
    std::size_t length = frame->length;
    *text = data;
    *textLength = 0;
    if (length < 3 || !isDigit(data[0]) || !isDigit(data[1]) || !isDigit(data[2])) return -1;
    if (length > 3 && data[3] != ' ' && data[3] != '\n') return -1;
    // "200 OK" starts its text at 4 and ends it at 6; a bare "200" starts and ends at 3, an empty
    // text.
    std::size_t start = length > 3 && data[3] == ' ' ? 4 : 3;
    std::size_t end = start;
    while (end < length && data[end] != '\n')
        ++end;
    *text = data + start;
    *textLength = end - start;
    return (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
}
