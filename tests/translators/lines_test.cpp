// The line formers of both layouts against the rules written the simple way (the reference that
// the formers' fuzzer uses too), and against lines pinned down by hand.
#include "testkit.h"

#include "lines_reference.h"

#include "cipher.h"
#include "core.h"
#include "lines.h"
#include "logrecord.h"

#include <cstring>
#include <random>
#include <string>

namespace {

const char* const Key = DefaultCipherKey;

// The lines of the first count bytes of entry: by the rules, and by the formers.
EntryLineTexts expectedLines(const std::string& entry, std::size_t count, const char* key) {
    return referenceLines(reinterpret_cast<const unsigned char*>(entry.data()), count, key);
}
// Takes the length from the string itself, so a torn entry must be cut to size before the call.
EntryLineTexts linesOf(const std::string& entry, const char* key) {
    return formedLines(reinterpret_cast<const unsigned char*>(entry.data()), entry.size(), key);
}

// Sets byte offset of the text field at fieldOffset to the byte that deciphers to plain.
void setPlain(std::string* entry, std::size_t fieldOffset, std::size_t at, unsigned char plain,
              const char* key = Key) {
    // The key is repeated over the field and starts anew at its first byte; the top bit is set in
    // each key byte. Plain characters below 128 are therefore stored as 128 or more and cannot
    // become zero. A plain zero is stored as the key byte itself.
    unsigned char k = static_cast<unsigned char>(key[at % std::strlen(key)]) | 0x80;
    (*entry)[fieldOffset + at] = static_cast<char>(plain ^ k);
}

// The parts apply in order: the entry is built from fields, then damaged, then cut to count bytes.
// An empty expected line means that the case is checked against the reference alone.
struct Case {
    const char* what;
    testkit::HandEntry fields;
    void (*damage)(std::string*); // null for an entry as a writer stores it
    std::size_t count;            // bytes of the entry in the log; 331 unless torn
    std::string report;           // the expected report line, when the case pins it down
    std::string delimited;
};

// The first three columns of an entry with default fields, 31 characters with the blank behind
// them, for cases that change only the texts.
const std::string Pre = "19950314 09:05:07 00001B8A2C4F ";
const std::string QuotedPre = "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",";

const Case cases[] = {
    {"filled as a writer stores them",
     {},
     nullptr,
     331,
     "",
     "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"GUEST\",\"Backup finished\"\r\n"},
    {"empty texts",
     {.loginName = "", .message = ""},
     nullptr,
     331,
     "",
     "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"\",\"\"\r\n"},
    {"leading blanks and a trailing tab",
     {.loginName = "  x", .message = "  y\t  "},
     nullptr,
     331,
     "",
     "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"  x\",\"  y\t\"\r\n"},
    {"quotes and commas",
     {.loginName = "a\"b", .message = "\"say \"\"hi\"\", ok\""},
     nullptr,
     331,
     "",
     "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"a\"\"b\",\"\"\"say \"\"\"\"hi\"\"\"\", "
     "ok\"\"\"\r\n"},
    {"CR, LF and ESC become blanks and are then trimmed as fill; tab stays",
     {.loginName = "ev\x1bil", .message = "done\r\n20990101 root\x1b[31m\tx\x7f\r\n"},
     nullptr,
     331,
     "",
     "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"ev il\",\"done  20990101 root [31m\tx\"\r\n"},
    {"every control character",
     {.message = "\x01\x02\x03\x04\x05\x06\x07\x08\t\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14"
                 "\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f!"},
     nullptr,
     331,
     "",
     "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"GUEST\",\"        \t                       "
     "!\"\r\n"},
    {"bytes 128 to 255 as they stand",
     {.loginName = "\x80\xff", .message = "caf\xc3\xa9"},
     nullptr,
     331,
     "",
     "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"\x80\xff\",\"caf\xc3\xa9\"\r\n"},
    {"login of 47 and message of 255 without blanks",
     {.loginName = std::string(47, 'L'), .message = std::string(255, 'M')},
     nullptr,
     331,
     "",
     ""},
    {"message of 255 quotes", {.message = std::string(255, '"')}, nullptr, 331, "", ""},
    {"fields without their terminator",
     {.nodeAddress = "0123456789ABC",
      .loginName = std::string(47, 'L'),
      .message = std::string(255, 'M')},
     [](std::string* e) {
         // The login field has 48 bytes and the message 256, so 47 and 255 are the places of their
         // terminators. Overwriting them leaves nothing to end the text, and a reader without a
         // bound would run into the next field.
         setPlain(e, LoginNameOffset, 47, 'x');
         setPlain(e, MessageOffset, 255, '\n');
     },
     331,
     "",
     ""},
    {"a zero byte inside a field ends its text",
     {.loginName = "ab\"cd", .message = "before\"after"},
     [](std::string* e) {
         // The zero cuts "ab\"cd" to "ab" and, at the quote, "before\"after" to "before". The
         // blanks that fill the columns lie behind it and are lost too, so the report line below
         // is short.
         setPlain(e, LoginNameOffset, 2, 0);
         setPlain(e, MessageOffset, 6, 0);
     },
     331,
     Pre + "ab before\r\n",
     QuotedPre + "\"ab\",\"before\"\r\n"},
    {"enciphered zero bytes before the terminator belong to it",
     {.message = std::string(255, 'm')},
     [](std::string* e) {
         // Stored zeros at 250 to 254 run up to the terminator, so the text ends after 250
         // characters. A zero with text behind it, as at 100, is an enciphered byte instead and
         // must not end the text.
         for (std::size_t i = 250; i < 255; ++i)
             (*e)[MessageOffset + i] = '\0';
         (*e)[MessageOffset + 100] = '\0'; // inside the text: deciphers to a high byte
     },
     331,
     "",
     ""},
    {"CR and LF in a node address written elsewhere become blanks",
     {.nodeAddress = "00\r\n1B8A2C4F"},
     nullptr,
     331,
     "",
     "\"19950314\",\"09:05:07\",\"00  1B8A2C4F\",\"GUEST\",\"Backup finished\"\r\n"},
    {"an empty node address and one with a quote",
     {.nodeAddress = "a\"b\x01", .loginName = "x"},
     nullptr,
     331,
     "",
     ""},
    {"words beyond their ranges",
     {.year = 65535, .month = 256, .day = 355, .hour = 100, .minute = 65535, .second = 65527},
     nullptr,
     331,
     "",
     ""},
    {"torn inside the message",
     {.message = "Backup finished" + std::string(30, '\r')},
     nullptr,
     100,
     "",
     ""},
    {"torn inside the login name", {.loginName = "GUEST\rX"}, nullptr, 30, "", ""},
    {"torn inside the node address", {}, nullptr, 20, "", ""},
    {"torn after the low byte of a word", {}, nullptr, 9, "", ""},
    {"torn at the terminator of the message", {}, nullptr, 330, "", ""},
};

// The formers are held to the reference in each case, and to a hand-written line where there is
// one, so a mistake shared by formers and reference can still be caught.
TEST(EntryLines, BothLayoutsFollowTheRulesForOrdinaryDamagedAndTornEntries) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string entry = testkit::handEntry(c.fields);
        if (c.damage != nullptr) c.damage(&entry);
        // Cut after the damage, which writes at offsets that a shortened entry might not have. A
        // count of 330 loses just the terminator of the message, 9 leaves the low byte of the
        // hour.
        entry.resize(c.count);
        EntryLineTexts expected = expectedLines(entry, c.count, Key);
        EntryLineTexts formed = linesOf(entry, Key);
        EXPECT_EQ(formed.report, expected.report);
        EXPECT_EQ(formed.delimited, expected.delimited);
        if (!c.report.empty()) {
            EXPECT_EQ(formed.report, c.report);
        }
        if (!c.delimited.empty()) {
            EXPECT_EQ(formed.delimited, c.delimited);
        }
    }
}

TEST(EntryLines, ReportKeepsTheFillAndDelimitedTrimsIt) {
    EntryLineTexts formed = linesOf(testkit::handEntry(), Key);
    // GUEST and 42 blanks fill the 47 columns of the login name, and one more blank separates it
    // from the message: 43. The message takes 15 of its 255 columns, which leaves 240.
    EXPECT_EQ(formed.report, Pre + "GUEST" + std::string(43, ' ') + "Backup finished" +
                                 std::string(240, ' ') + "\r\n");
}

// The record loop hands a torn last entry over zero-filled; that must read as what remains.
TEST(EntryLines, ZeroFillingATornEntryDecodesAsItsRemainingBytes) {
    // Texts with bytes above 127 are included because a stored zero also deciphers to a high byte,
    // and the two must not be confused at the cut.
    std::string entry = testkit::handEntry({.loginName = "L\xff", .message = "M\xee"});
    // Both ends are included: 0 is an entry with nothing left, LogRecordSize a whole one.
    for (std::size_t count = 0; count <= LogRecordSize; ++count) {
        std::string filled = entry.substr(0, count);
        filled.resize(LogRecordSize, '\0');
        LogRecord torn, zeroFilled;
        // With memory cleared to zero, a word that the decoder forgot to set would look like a
        // proper 0. The pattern 0x55 makes it differ from the zero decoded in the other record.
        std::memset(&torn, 0x55, sizeof torn);
        std::memset(&zeroFilled, 0x55, sizeof zeroFilled);
        // The data behind count are the real remaining bytes of the entry, so a decoder that reads
        // too far gets values other than the zeros of the filled copy.
        decodeLogRecord(reinterpret_cast<const unsigned char*>(entry.data()), count, Key, &torn);
        decodeLogRecord(reinterpret_cast<const unsigned char*>(filled.data()), LogRecordSize, Key,
                        &zeroFilled);
        SCOPED_TRACE(count);
        EXPECT_EQ(torn.version, zeroFilled.version);
        EXPECT_EQ(torn.year, zeroFilled.year);
        EXPECT_EQ(torn.month, zeroFilled.month);
        EXPECT_EQ(torn.day, zeroFilled.day);
        EXPECT_EQ(torn.hour, zeroFilled.hour);
        EXPECT_EQ(torn.minute, zeroFilled.minute);
        EXPECT_EQ(torn.second, zeroFilled.second);
        // Compared up to the terminator; bytes behind it in the arrays may differ.
        EXPECT_STREQ(torn.nodeAddress, zeroFilled.nodeAddress);
        EXPECT_STREQ(torn.loginName, zeroFilled.loginName);
        EXPECT_STREQ(torn.message, zeroFilled.message);
    }
}

// Entries from a fixed generator, most of them as a writer stores them (the formers' fast
// path) and the rest with the damage the general rules cover, under keys of several lengths.
TEST(EntryLines, RandomEntriesMatchTheRules) {
    // The standard fixes the sequence of mt19937 for a given seed, so a failing round comes back
    // on the next run. The remainder in pick keeps this true, whereas the library's distributions
    // may differ between implementations. An added or removed pick changes all rounds after it.
    std::mt19937 random(1995);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The key of one character repeats at each byte. The one of 50 is longer than the login field
    // of 48 and wraps only inside the message.
    const char* const keys[] = {Key, "k", "0123456789abcdef0123456789abcdef0123456789abcdefXY"};
    const char alphabet[] = "aZ09 ,.:\"\t\r\n\x1b\x7f\x80\xff";
    for (int round = 0; round < 4000; ++round) {
        const char* key = keys[round % 3];
        testkit::HandEntry fields;
        fields.key = key;
        // Gives a text of 0 to longest characters. The array size counts the closing zero of the
        // alphabet, so 1 is taken off and zero is not drawn here.
        auto text = [&](int longest, int oddPercent) {
            std::string t(static_cast<std::size_t>(pick(longest + 1)), ' ');
            for (char& ch : t)
                ch = pick(100) < oddPercent ? alphabet[pick(sizeof alphabet - 1)]
                                            : static_cast<char>('a' + pick(26));
            return t;
        };
        // One round in three mixes in about 20 percent of odd characters; the others have
        // lower-case letters only.
        int odd = pick(3) == 0 ? 20 : 0;
        fields.loginName = text(47, odd);
        fields.message = text(255, odd);
        fields.nodeAddress = text(13, odd);
        for (char& ch : fields.nodeAddress)
            if (ch == '\0') ch = 'n';
        std::string entry = testkit::handEntry(fields);
        // A quarter of the rounds get up to five random bytes at offsets 2 to 330. The first two
        // bytes, the version, are spared.
        if (pick(4) == 0) // bytes anywhere in the texts and words, zeros included
            for (int n = pick(6); n > 0; --n)
                entry[2 + static_cast<std::size_t>(pick(329))] = static_cast<char>(pick(256));
        // About one round in ten is torn, at 0 to 330 bytes, so a cut entry lacks at least its
        // last byte.
        std::size_t count = pick(10) == 0 ? static_cast<std::size_t>(pick(331)) : LogRecordSize;
        entry.resize(count);
        EntryLineTexts expected = expectedLines(entry, count, key);
        EntryLineTexts formed = linesOf(entry, key);
        ASSERT_EQ(formed.report, expected.report) << "round " << round;
        ASSERT_EQ(formed.delimited, expected.delimited) << "round " << round;
    }
}

} // namespace
