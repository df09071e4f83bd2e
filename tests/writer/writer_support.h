// What the writer's tests share: the identity of this machine as the system states it, read
// without the kit, and the expected bytes of an entry that marklet wrote.
#pragma once

#include "testkit.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace writertest {

constexpr std::size_t EntrySize = 331;
constexpr const char* DefaultKey = "A Velvet Lanterns Orchestra";
constexpr const char* HeaderText = "Tallyset created by Ostrane Software's Marklet 1.0";

// The account name of the real user id, or its number when the id has no name.
inline std::string accountName() {
    uid_t user = ::getuid();
    const struct passwd* entry = ::getpwuid(user);
    if (entry != nullptr && entry->pw_name != nullptr && entry->pw_name[0] != '\0')
        return std::string(entry->pw_name).substr(0, 47);
    return std::to_string(user);
}

// The interface of the default IPv4 route in /proc/net/route, or "" when there is none.
inline std::string defaultRouteInterface() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // the column titles
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
            continue;
        bool up = (std::stoul(flags, nullptr, 16) & 0x1) != 0;
        if (std::stoul(destination, nullptr, 16) == 0 && std::stoul(mask, nullptr, 16) == 0 && up)
            return name;
    }
    return "";
}

// The hardware address of the default-route interface as twelve capital hexadecimal digits,
// from /sys/class/net; "" when there is no default route or it has no 6-byte address.
inline std::string defaultRouteAddress() {
    std::string name = defaultRouteInterface();
    if (name.empty()) return "";
    std::ifstream file("/sys/class/net/" + name + "/address");
    std::string text;
    std::getline(file, text);
    if (text.size() != 17) return "";
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) continue;
        digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
    }
    return digits;
}

inline std::uint16_t wordAt(const std::string& entry, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(entry[offset]) |
                                      static_cast<unsigned char>(entry[offset + 1]) << 8);
}

// The entry that marklet should have written with message under key: its date and time words
// taken from the written entry, the node address and the login name from the system.
inline std::string expectedEntry(const std::string& written, const std::string& message,
                                 const std::string& key = DefaultKey) {
    testkit::HandEntry hand;
    hand.year = wordAt(written, 2);
    hand.month = wordAt(written, 4);
    hand.day = wordAt(written, 6);
    hand.hour = wordAt(written, 8);
    hand.minute = wordAt(written, 10);
    hand.second = wordAt(written, 12);
    hand.nodeAddress = defaultRouteAddress();
    // Without a default route the address comes from another interface; it is then taken as
    // written, and only the other fields are checked independently.
    if (hand.nodeAddress.empty()) hand.nodeAddress = written.substr(14, 12);
    hand.loginName = accountName();
    hand.message = message;
    hand.key = key;
    return testkit::handEntry(hand);
}

using testkit::messageOf;

inline std::string entryAt(const std::string& log, std::size_t index) {
    return log.substr(index * EntrySize, EntrySize);
}

} // namespace writertest
