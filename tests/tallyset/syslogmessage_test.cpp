// An entry as an RFC 5424 message: the head, the zone's offset across summer time, the three
// characters the structured data escapes, texts that are not UTF-8, a character cut at the
// field's end, dates that are none, the host name; and RELP frames read from a server.
#include "lines.h"
#include "relpframe.h"
#include "syslogmessage.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using testkit::HandEntry;
using testkit::handEntry;

class SyslogMessage : public ::testing::Test {
  protected:
    void SetUp() override {
        makeKeyStream(HandEntry{}.key.c_str(), &key);
        head = SyslogHead{};
        head.priority = 13;
        head.key = &key;
        setSyslogHost(&head, "vm");
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::string form(const HandEntry& fields, std::int64_t generation = 2,
                     std::int64_t number = 7) {
        std::string entry = handEntry(fields);
        char out[MaxSyslogMessageLength];
        std::size_t length = formSyslogMessage(
            &head, reinterpret_cast<const unsigned char*>(entry.data()), generation, number, out);
        return std::string(out, length);
    }
    KeyStream key{};
    SyslogHead head{};
};

TEST_F(SyslogMessage, HeadDataAndTextOfAnEntry) {
    zone("UTC0");
    EXPECT_EQ(form({}), std::string("<13>1 1995-03-14T09:05:07+00:00 vm marklet - - "
                                    "[marklet@32473 login=\"GUEST\" node=\"00001B8A2C4F\" "
                                    "id=\"2.7\"] Backup finished"));
    head.priority = 23 * 8 + 7; // local7.debug
    EXPECT_EQ(form({}, 0, 1).substr(0, 7), "<191>1 ");
    EXPECT_NE(form({}, 0, 1).find("id=\"0.1\"]"), std::string::npos);
}

// The offset is the one of the entry's own time, not of now: winter and summer of one zone, a
// zone half an hour off, west of UTC, and the hours that summer time shows twice or skips.
TEST_F(SyslogMessage, TheOffsetIsTheZonesAtTheEntrysTime) {
    struct Case {
        const char* zone;
        HandEntry fields;
        const char* stamp;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", {.month = 3, .day = 14}, "1995-03-14T09:05:07+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {.month = 7, .day = 1}, "1995-07-01T09:05:07+02:00"},
        {"NST3:30NDT,M3.2.0,M11.1.0", {.month = 1, .day = 9}, "1995-01-09T09:05:07-03:30"},
        {"NST3:30NDT,M3.2.0,M11.1.0", {.month = 7, .day = 9}, "1995-07-09T09:05:07-02:30"},
        {"IST-5:30", {}, "1995-03-14T09:05:07+05:30"},
        // 2024-10-27 02:30 is shown twice in CET: the first time, still in summer time.
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         {.year = 2024, .month = 10, .day = 27, .hour = 2, .minute = 30, .second = 0},
         "2024-10-27T02:30:00+02:00"},
        // 2024-03-31 02:30 is skipped: the offset before the change.
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         {.year = 2024, .month = 3, .day = 31, .hour = 2, .minute = 30, .second = 0},
         "2024-03-31T02:30:00+01:00"},
    };
    for (const Case& c : cases) {
        zone(c.zone);
        head.cached = false;
        std::string message = form(c.fields);
        EXPECT_EQ(message.substr(6, 25), c.stamp) << c.zone << ": " << message;
    }
    // The offset of one minute looked up is not taken for another minute's.
    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    head.cached = false;
    EXPECT_NE(form({.month = 3, .day = 14}).find("+01:00"), std::string::npos);
    EXPECT_NE(form({.month = 7, .day = 1}).find("+02:00"), std::string::npos);
}

TEST_F(SyslogMessage, DateWordsThatMakeNoDateAreNoTimestamp) {
    zone("UTC0");
    for (const HandEntry& fields : {HandEntry{.month = 13}, HandEntry{.day = 0},
                                    HandEntry{.hour = 24}, HandEntry{.year = 0}}) {
        std::string message = form(fields);
        EXPECT_EQ(message.substr(0, 11), "<13>1 - vm ") << message;
    }
}

// In the structured data, ", \ and ] are escaped with \; the message itself is taken as it is.
TEST_F(SyslogMessage, TheStructuredDataEscapesQuoteBackslashAndBracket) {
    zone("UTC0");
    HandEntry fields;
    fields.loginName = "a\"b\\c]d";
    fields.nodeAddress = "0]0\"0\\";
    fields.message = "say \"]\\\" [x]";
    std::string message = form(fields);
    EXPECT_NE(message.find("login=\"a\\\"b\\\\c\\]d\""), std::string::npos) << message;
    EXPECT_NE(message.find("node=\"0\\]0\\\"0\\\\\""), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.find("] ") + 2), "say \"]\\\" [x]");
}

// Texts are UTF-8 always: a text in the DOS code page is read in it (437 by default), a
// character cut at the field's end is U+FFFD, and no byte that is no UTF-8 is sent.
TEST_F(SyslogMessage, TextsThatAreNoUtf8AreSentInUtf8) {
    zone("UTC0");
    struct Case {
        std::string login, message;
        std::string wantLogin, wantMessage;
    } cases[] = {
        {"M\x81LLER",
         "Gr\x81\xE1"
         "e",
         "M\xC3\xBCLLER",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"J\xC3\xBCrgen",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "J\xC3\xBCrgen",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        // 127 two-byte characters and the first byte of one more fill the field of 255.
        {"GUEST",
         [] {
             std::string s;
             for (int i = 0; i < 127; ++i)
                 s += "\xC3\xA4";
             return s + "\xC3";
         }(),
         "GUEST",
         [] {
             std::string s;
             for (int i = 0; i < 127; ++i)
                 s += "\xC3\xA4";
             return s + "\xEF\xBF\xBD";
         }()},
    };
    for (const Case& c : cases) {
        HandEntry fields;
        fields.loginName = c.login;
        fields.message = c.message;
        std::string message = form(fields);
        EXPECT_NE(message.find("login=\"" + c.wantLogin + "\""), std::string::npos) << message;
        EXPECT_EQ(message.substr(message.find("] ") + 2), c.wantMessage);
    }
}

TEST_F(SyslogMessage, AnEmptyMessageEndsAfterTheStructuredData) {
    zone("UTC0");
    HandEntry fields;
    fields.message = "";
    std::string message = form(fields);
    EXPECT_EQ(message.substr(message.size() - 9), "id=\"2.7\"]") << message;
}

TEST_F(SyslogMessage, TheSameEntryGivesTheSameBytes) {
    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    std::string first = form({});
    form({.month = 8}); // another minute looked up between
    head.cached = false;
    EXPECT_EQ(form({}), first);
}

TEST_F(SyslogMessage, TheHostNameIsPrintableAsciiOrNil) {
    struct Case {
        const char* name;
        const char* host;
    } cases[] = {{"logs.example.net", "logs.example.net"},
                 {"my host\x01\xC3\xA9", "my_host___"},
                 {"", "-"},
                 {nullptr, "-"}};
    for (const Case& c : cases) {
        setSyslogHost(&head, c.name);
        EXPECT_STREQ(head.host, c.host);
    }
    std::string longName(300, 'h');
    setSyslogHost(&head, longName.c_str());
    EXPECT_EQ(std::string(head.host), std::string(MaxSyslogHostLength, 'h'));
}

TEST(RelpFrames, FramesAsAServerSendsThem) {
    struct Case {
        std::string bytes;
        RelpParse parse;
        std::uint32_t txnr;
        std::string command, data;
        std::size_t used;
    } cases[] = {
        {"1 rsp 6 200 OK\n", RelpParse::complete, 1, "rsp", "200 OK", 15},
        {"0 serverclose 0\n", RelpParse::complete, 0, "serverclose", "", 16},
        {"7 rsp 0 \n", RelpParse::complete, 7, "rsp", "", 9},
        {"999999999 rsp 6 200 OK\n2 rsp", RelpParse::complete, 999999999, "rsp", "200 OK", 23},
        {"12 rsp 6 200 O", RelpParse::incomplete, 0, "", "", 0},
        {"12 rsp 6 200 OK", RelpParse::incomplete, 0, "", "", 0},
        {"12", RelpParse::incomplete, 0, "", "", 0},
        {"12 rs", RelpParse::incomplete, 0, "", "", 0},
        {"1 rsp 6 200 OKX", RelpParse::malformed, 0, "", "", 0},
        {"x rsp 6 200 OK\n", RelpParse::malformed, 0, "", "", 0},
        {"1000000000 rsp 0\n", RelpParse::malformed, 0, "", "", 0},
        {"1 r2p 0\n", RelpParse::malformed, 0, "", "", 0},
        {"1 rsp 99999999\n", RelpParse::malformed, 0, "", "", 0},
        {"1 rsp 4 200 OK\n", RelpParse::malformed, 0, "", "", 0},
    };
    for (const Case& c : cases) {
        RelpFrame frame{};
        std::size_t used = 0;
        EXPECT_EQ(parseRelpFrame(c.bytes.data(), c.bytes.size(), &frame, &used), c.parse)
            << c.bytes;
        if (c.parse != RelpParse::complete) continue;
        EXPECT_EQ(frame.txnr, c.txnr);
        EXPECT_EQ(frame.command, c.command);
        EXPECT_EQ(std::string(frame.data, frame.length), c.data);
        EXPECT_EQ(used, c.used);
    }
    char out[RelpFrameOverhead + 5];
    std::size_t length = putRelpFrame(42, "syslog", "hello", 5, out);
    EXPECT_EQ(std::string(out, length), "42 syslog 5 hello\n");
    length = putRelpFrame(3, "close", nullptr, 0, out);
    EXPECT_EQ(std::string(out, length), "3 close 0\n");
    EXPECT_EQ(nextTxnr(RelpLastTxnr), 1u);
    RelpFrame reply{1, "rsp", "500 not now\n", 12};
    const char* text = nullptr;
    std::size_t textLength = 0;
    EXPECT_EQ(relpResponseCode(&reply, &text, &textLength), 500);
    EXPECT_EQ(std::string(text, textLength), "not now");
}

} // namespace
