// Who writes an entry: the station's node address and the name logged in there.
//
// Errors at this boundary: the identity is read whole; a lookup the system refused is kept in
// lookupError (0 when none) for marklet's run to judge. Nothing here prints.
#pragma once

#include "logrecord.h"

#include <cstdint>

struct StationIdentity {
    std::uint8_t nodeAddress[6];
    char nodeAddressText[NodeAddressLength + 1];
    std::uint8_t connectionNumber;
    char loginName[LoginNameLength + 1];
    // 0 when every lookup answered; else the system's error of the first that could not be
    // made, and the entry must not be written.
    int lookupError;
};

// The six bytes as twelve capital hexadecimal digits, two a byte, in order, and a NUL.
void formatNodeAddress(const std::uint8_t address[6], char text[NodeAddressLength + 1]);

// Asks the platform anew: the node address, the connection number, then the name logged in at
// that connection, cut to 47 bytes as cutTextLength cuts (at a character boundary when it is
// UTF-8). A request that leaves the reply empty gives an empty
// name; a lookup that the system could not make sets lookupError.
StationIdentity readStationIdentity();
