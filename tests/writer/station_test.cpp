// The station identity over a test double of the platform's three calls, and the entry that
// makeEntry builds from it and from one reading of the clock.
#include "logrecord.h"
#include "marklet.h"
#include "platform.h"
#include "station.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// What the double answers. The reply text is laid out from offset 6 of the reply area, with
// replyLength bytes of it copied (a text shorter than the area leaves the rest as it was).
struct Double {
    std::uint8_t address[OsNodeAddressSize];
    std::uint8_t connection;
    std::string reply;
    bool replies; // false: the request leaves the area untouched, as a failed one does
    int connectionAsked;
    int requests;
};

Double station;

std::int64_t doubleNodeAddress(std::uint8_t address[OsNodeAddressSize]) {
    std::memcpy(address, station.address, OsNodeAddressSize);
    return 0;
}

std::uint8_t doubleConnectionNumber() {
    return station.connection;
}

std::int64_t doubleLoginNameAt(std::uint8_t connection, std::uint8_t reply[OsLoginReplySize]) {
    ++station.requests;
    station.connectionAsked = connection;
    if (!station.replies) return 0;
    std::memcpy(reply + 6, station.reply.data(), station.reply.size());
    return 0;
}

class StationDouble : public ::testing::Test {
  protected:
    void SetUp() override {
        station =
            Double{{0x02, 0x60, 0x8C, 0x12, 0x34, 0x56}, 7, std::string("GUEST\0", 6), true, -1, 0};
        platform.nodeAddress = doubleNodeAddress;
        platform.connectionNumber = doubleConnectionNumber;
        platform.loginNameAt = doubleLoginNameAt;
    }
    void TearDown() override { platform = nativePlatform; }
};

struct AddressCase {
    std::uint8_t bytes[6];
    const char* text;
};

// The six bytes become twelve capital hexadecimal digits in order, each byte keeping its
// leading zero.
TEST_F(StationDouble, NodeAddressTextIsTwelveCapitalDigitsInOrder) {
    const AddressCase cases[] = {
        {{0x00, 0x00, 0x1B, 0x02, 0x3C, 0x4D}, "00001B023C4D"},
        {{0x05, 0x0A, 0x00, 0x01, 0x0F, 0x09}, "050A00010F09"},
        {{0xAB, 0xCD, 0xEF, 0xFA, 0xBE, 0xDC}, "ABCDEFFABEDC"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "000000000000"},
    };
    for (const AddressCase& c : cases) {
        std::memcpy(station.address, c.bytes, 6);
        StationIdentity identity = readStationIdentity();
        EXPECT_STREQ(identity.nodeAddressText, c.text);
        EXPECT_EQ(std::memcmp(identity.nodeAddress, c.bytes, 6), 0) << c.text;
    }
}

struct NameCase {
    const char* what;
    std::string reply;
    std::string name;
};

// The name runs from offset 6 of the reply to its first NUL, cut to 47 characters; it is asked
// for at the connection number that the platform gave.
TEST_F(StationDouble, LoginNameIsTheReplyTextCutTo47) {
    const std::string fortySeven(47, 'N');
    const NameCase cases[] = {
        {"short name", std::string("SUPERVISOR\0", 11), "SUPERVISOR"},
        {"exactly 47", fortySeven + std::string(1, '\0'), fortySeven},
        {"more than 47", fortySeven + "OVERFLOW" + std::string(1, '\0'), fortySeven},
        {"no NUL in the whole reply", std::string(56, 'Z'), std::string(47, 'Z')},
        {"starts with a NUL", std::string("\0HIDDEN\0", 8), ""},
    };
    for (const NameCase& c : cases) {
        station.reply = c.reply;
        station.connection = 200;
        StationIdentity identity = readStationIdentity();
        EXPECT_EQ(std::string(identity.loginName), c.name) << c.what;
        EXPECT_EQ(identity.connectionNumber, 200) << c.what;
        EXPECT_EQ(station.connectionAsked, 200) << c.what;
    }
}

// A request that leaves the reply untouched after a good one gives an empty name, not the
// earlier reply's name; every call asks anew.
TEST_F(StationDouble, FailedRequestAfterAGoodOneGivesAnEmptyName) {
    station.reply = std::string("OPERATOR\0", 9);
    EXPECT_STREQ(readStationIdentity().loginName, "OPERATOR");
    station.replies = false;
    EXPECT_STREQ(readStationIdentity().loginName, "");
    EXPECT_EQ(station.requests, 2);
}

// The clock's readings, one after another: the last second of 1999, then the first of 2000.
int clockReadings = 0;

void steppingClock(OsLocalTime* time) {
    if (clockReadings++ == 0)
        *time = OsLocalTime{1999, 12, 31, 23, 59, 59};
    else
        *time = OsLocalTime{2000, 1, 1, 0, 0, 0};
}

// An entry holds the date and time of a reading of the clock, the identity of the platform and
// the message, byte for byte as built by hand; a name of more than 47 characters is cut.
TEST_F(StationDouble, EntryHoldsOneClockReadingAndTheStationIdentity) {
    clockReadings = 0;
    platform.localTime = steppingClock;
    station.reply = std::string(50, 'W') + std::string(1, '\0');
    unsigned char bytes[LogRecordSize];
    StationIdentity identity = readStationIdentity();
    OsLocalTime now;
    platform.localTime(&now);
    makeEntry("Year end backup", &identity, &now, bytes);

    testkit::HandEntry hand;
    hand.year = 1999;
    hand.month = 12;
    hand.day = 31;
    hand.hour = 23;
    hand.minute = 59;
    hand.second = 59;
    hand.nodeAddress = "02608C123456";
    hand.loginName = std::string(47, 'W');
    hand.message = "Year end backup";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), LogRecordSize),
              testkit::handEntry(hand));
}

} // namespace
