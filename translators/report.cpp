#include "lines.h"

#include <cstring>

namespace {

// The text field at offset written at at, the common field by the wide pass alone; answers the
// end.
char* appendText(char* at, const unsigned char* entry, const KeyStream* key, std::size_t offset,
                 std::size_t width) {
    if (decipherCommonField(entry, key, offset, width, at)) return at + width - 1;
    return at + decipherText(entry, key, offset, width, at, true);
}

} // namespace

std::size_t formReportLine(const unsigned char* entry, const KeyStream* key, char* line) {
    char* at = putDate(entry, line);
    *at++ = ' ';
    at = putTime(entry, at);
    *at++ = ' ';
    at = putNodeAddress(entry, nodeAddressLength(entry), at);
    *at++ = ' ';
    at = appendText(at, entry, key, LoginNameOffset, LoginNameWidth);
    *at++ = ' ';
    at = appendText(at, entry, key, MessageOffset, MessageWidth);
    *at++ = '\r';
    *at++ = '\n';
    return static_cast<std::size_t>(at - line);
}
