// The cut of a text to its field: at a character boundary when the text is UTF-8, at the width
// itself otherwise; the strict UTF-8 check it rests on; and the writer's two texts cut by it.
#include "marklet.h"
#include "platform.h"
#include "station.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::size_t wholeLength(const std::string& bytes) {
    return utf8WholeLength(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0xF];
        text += ' ';
    }
    return text;
}

TEST(Utf8Check, TakesTheStrictFormOnlyAndTellsACutLastCharacter) {
    enum Form { utf8, cutLast, notUtf8 };
    struct Case {
        std::string bytes;
        Form form;
        std::size_t lastAt = 0; // cutLast: where the cut character begins
    };
    const Case cases[] = {
        {"", utf8},
        {"\xC2\x80", utf8},         // U+0080, the first of two bytes
        {"\xDF\xBF", utf8},         // U+07FF
        {"\xE0\xA0\x80", utf8},     // U+0800, the first of three bytes
        {"\xED\x9F\xBF", utf8},     // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", utf8},     // U+E000, just above them
        {"\xEF\xBF\xBF", utf8},     // U+FFFF
        {"\xF0\x90\x80\x80", utf8}, // U+10000, the first of four bytes
        {"\xF4\x8F\xBF\xBF", utf8}, // U+10FFFF, the last code point
        {"\xC0\xAF", notUtf8},      // overlong forms
        {"\xC1\xBF", notUtf8},
        {"\xE0\x80\xAF", notUtf8},
        {"\xE0\x9F\xBF", notUtf8},
        {"\xF0\x8F\xBF\xBF", notUtf8},
        {"\xED\xA0\x80", notUtf8}, // surrogates
        {"\xED\xBF\xBF", notUtf8},
        {"\xF4\x90\x80\x80", notUtf8}, // beyond U+10FFFF
        {"\xF5\x80\x80\x80", notUtf8},
        {"\xFF", notUtf8},
        {"\x80", notUtf8}, // a lone continuation byte
        {"\xBF"
         "a",
         notUtf8},
        {"\xC3"
         "a",
         notUtf8}, // a lead byte without its continuation
        {"\xE2\x82"
         "a",
         notUtf8},
        {"\xE0\x80", notUtf8},        // cut short, but an overlong form already
        {"\xED\xA0", notUtf8},        // cut short, but a surrogate already
        {"\xF4\x90", notUtf8},        // cut short, but beyond U+10FFFF already
        {"\xC0", notUtf8},            // a byte that starts nothing, at the end
        {"\xC3\xA9\xC3", cutLast, 2}, // cut at the end: é, then the first byte of another
        {"\xE2\x82", cutLast, 0},
        {"\xF0\x9F\x98", cutLast, 0},
        {"\xF4\x8F", cutLast, 0},
    };
    for (const Case& c : cases) {
        std::string bytes = "ab" + c.bytes;
        std::size_t expected = c.form == utf8      ? bytes.size()
                               : c.form == cutLast ? 2 + c.lastAt
                                                   : NotUtf8;
        EXPECT_EQ(wholeLength(bytes), expected) << hex(c.bytes);
        // Each case but the cut ones is one sequence, whole or wrong from its first byte.
        if (c.form != cutLast && !c.bytes.empty()) {
            EXPECT_EQ(utf8SequenceLength(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                         c.bytes.size()),
                      c.form == utf8 ? c.bytes.size() : 0u)
                << hex(c.bytes);
        }
    }
}

TEST(Utf8Cut, CutsUtf8AtACharacterBoundaryAndAnythingElseAtTheWidth) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::size_t kept;
    };
    const std::string a254(254, 'a');
    const Case cases[] = {
        {"fits", "short", 10, 5},
        {"exactly the width", "0123456789", 10, 10},
        {"ASCII", "0123456789ab", 10, 10},
        {"two bytes across the cut", a254 + "\xC3\xA9 more", 255, 254},
        {"two bytes just before it", a254.substr(1) + "\xC3\xA9" + "x", 255, 255},
        {"three bytes across it, one in", a254 + "\xE2\x82\xAC", 255, 254},
        {"three bytes across it, two in", a254.substr(1) + "\xE2\x82\xAC", 255, 253},
        {"four bytes across it", a254.substr(2) + "\xF0\x9F\x98\x80", 255, 252},
        {"a lead byte at the cut", a254 + "a\xC3\xA9", 255, 255},
        {"UTF-8 whose last character was cut before", a254 + "\xC3\xA9\xC3", 255, 254},
        {"code page 437 across the cut", a254 + "\x82\x82", 255, 255},
        {"437 that reads like UTF-8 up to it", a254 + "\xC3\xA9\x82", 255, 255},
        {"a surrogate after the cut", a254 + "a\xED\xA0\x80", 255, 255},
        {"all of it one wide character", "\xE2\x82\xAC", 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutTextLength(c.text.data(), c.text.size(), c.limit), c.kept) << c.name;
}

// The writer's two texts: a message cut to 255 bytes and a login name cut to 47, each at a
// character boundary when it is UTF-8, and the entry holds what the cut kept.
const char* nameOfTest = "";
std::int64_t nameAnswer(std::uint8_t, std::uint8_t reply[OsLoginReplySize]) {
    std::memset(reply, 0, OsLoginReplySize);
    std::strncpy(reinterpret_cast<char*>(reply + 6), nameOfTest, OsLoginReplySize - 7);
    return 0;
}

class WriterCut : public ::testing::Test {
  protected:
    void TearDown() override { platform = nativePlatform; }
};

TEST_F(WriterCut, MessageAndLoginNameAreCutWhereTheirLastWholeCharacterEnds) {
    struct Case {
        std::string text;
        std::size_t messageKept;
        std::size_t nameKept;
    };
    const Case cases[] = {
        {std::string(46, 'n') + "\xC3\xA9" + std::string(250, 'm'), 255, 46},
        {std::string(254, 'm') + "\xC3\xA9", 254, 47},
        {std::string(45, 'n') + "\xE2\x82\xAC" + std::string(206, 'm') + "\xF0\x9F\x98\x80", 254,
         45},
        {std::string(46, 'n') + "\x82\x82" + std::string(254, 'm'), 255, 47}, // code page 437
    };
    platform.loginNameAt = nameAnswer;
    for (const Case& c : cases) {
        std::string name = c.text.substr(0, OsLoginReplySize - 7);
        nameOfTest = name.c_str();
        StationIdentity station = readStationIdentity();
        EXPECT_EQ(std::string(station.loginName), c.text.substr(0, c.nameKept));

        OsLocalTime now = {};
        now.year = 2026;
        now.month = 12;
        now.day = 24;
        unsigned char entry[331];
        makeEntry(c.text.c_str(), &station, &now, entry);
        std::string stored(reinterpret_cast<const char*>(entry) + 75, 255);
        const char* key = "A Velvet Lanterns Orchestra";
        for (std::size_t i = 0; i < stored.size(); ++i)
            stored[i] = static_cast<char>(stored[i] ^ (key[i % std::strlen(key)] | 0x80));
        EXPECT_EQ(stored, c.text.substr(0, c.messageKept) + std::string(255 - c.messageKept, ' '));
    }
}

} // namespace
