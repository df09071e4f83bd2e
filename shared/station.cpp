/*
 * Turns the platform's raw answers into one StationIdentity: the node address as bytes and as
 * text, and the login name found through the connection number, which must therefore be read
 * first.
 */
#include "station.h"

#include "platform.h"
#include "utf8.h"

#include <cstring>

void formatNodeAddress(const std::uint8_t address[6], char text[NodeAddressLength + 1]) {
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < 6; ++i) {
        // The high half goes first: 0x4F gives '4', then 'F'.
        text[2 * i] = digits[address[i] >> 4];
        text[2 * i + 1] = digits[address[i] & 0x0F];
    }
    text[NodeAddressLength] = '\0';
}

StationIdentity readStationIdentity() {
    StationIdentity identity;
    std::int64_t addressResult = platform.nodeAddress(identity.nodeAddress);
    formatNodeAddress(identity.nodeAddress, identity.nodeAddressText);
    identity.connectionNumber = platform.connectionNumber();

    // The reply area is cleared before every request, so a request that leaves it untouched
    // gives an empty name, never the name of an earlier reply.
    constexpr std::size_t nameOffset = 6;
    std::uint8_t reply[OsLoginReplySize];
    std::memset(reply, 0, sizeof reply);
    std::int64_t nameResult = platform.loginNameAt(identity.connectionNumber, reply);
    // A failed lookup is a negative result, and the address's error wins: -5 and -7 give 5.
    identity.lookupError = static_cast<int>(addressResult < 0 ? -addressResult : -nameResult);
    const char* name = reinterpret_cast<const char*>(reply + nameOffset);
    // strnlen stops at the end of reply when the name has no NUL; the cut leaves room for the one
    // added below.
    std::size_t length = cutTextLength(name, strnlen(name, sizeof reply - nameOffset),
                                       static_cast<std::size_t>(LoginNameLength));
    std::memcpy(identity.loginName, name, length);
    identity.loginName[length] = '\0';
    return identity;
}
