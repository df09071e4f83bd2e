// The 331-byte entry: its exact bytes, writing it in one piece, and reading logs back, whole,
// cut short, damaged or through reads that come up short.
#include "platform_fixture.h"

#include "cipher.h"
#include "fileops.h"
#include "fileops_dos.h"
#include "logrecord.h"
#include "platform.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using sharedtest::PlatformTest;
using testkit::HandEntry;

// Turns the test's description of an entry into the record that the encoder takes, so both ways of
// building the bytes start from the same values.
LogRecord recordOf(const HandEntry& hand) {
    // Zeroed first, because strncpy adds no terminator when the text fills the whole width it is
    // given.
    LogRecord record{};
    record.version = hand.version;
    record.year = hand.year;
    record.month = hand.month;
    record.day = hand.day;
    record.hour = hand.hour;
    record.minute = hand.minute;
    record.second = hand.second;
    std::strncpy(record.nodeAddress, hand.nodeAddress.c_str(), NodeAddressLength);
    std::strncpy(record.loginName, hand.loginName.substr(0, LoginNameWidth).c_str(),
                 LoginNameWidth);
    std::strncpy(record.message, hand.message.substr(0, MessageWidth).c_str(), MessageWidth);
    return record;
}

// The length is passed on explicitly, since an entry contains zero bytes that would otherwise end
// the string early.
std::string encode(const LogRecord& record, const char* key) {
    unsigned char entry[LogRecordSize];
    encodeLogRecord(&record, key, entry);
    return std::string(reinterpret_cast<const char*>(entry), LogRecordSize);
}

// Cuts or pads with blanks to the length, the form in which names and messages come back from a
// log: "GUEST" at 47 is 5 letters and 42 blanks.
std::string filled(const std::string& text, std::size_t length) {
    std::string result = text.substr(0, length);
    result.resize(length, ' ');
    return result;
}

HandEntry withMessage(std::string message) {
    HandEntry hand;
    hand.message = std::move(message);
    return hand;
}

TEST(EncodeLogRecord, GivesTheEntryBuiltByHandByteForByte) {
    // Each variation strains one rule: texts longer than their fields are cut, empty ones are
    // filled up, another key changes the enciphered bytes, and numbers above 255 need both of
    // their bytes.
    HandEntry longTexts;
    longTexts.loginName = std::string(60, 'L');
    longTexts.message = std::string(300, 'm');
    HandEntry emptyTexts;
    emptyTexts.loginName = "";
    emptyTexts.message = "";
    HandEntry otherKey;
    otherKey.key = "k";
    HandEntry bigNumbers;
    bigNumbers.year = 0xFFFF;
    bigNumbers.month = 0x1234;
    bigNumbers.second = 0x0100;
    for (const HandEntry& hand : {HandEntry{}, longTexts, emptyTexts, otherKey, bigNumbers}) {
        std::string expected = testkit::handEntry(hand);
        ASSERT_EQ(expected.size(), LogRecordSize);
        EXPECT_EQ(encode(recordOf(hand), hand.key.c_str()), expected)
            << hand.loginName << " / " << hand.message;
    }
}

TEST(EncodeLogRecord, PutsTheFieldsAtTheirOffsets) {
    std::string entry = encode(recordOf(HandEntry{}), DefaultCipherKey);
    // Numbers are stored low byte first: 101 is 65 00 and 1995, which is 07CB in hex, is CB 07.
    // The length 2 is given because the zero byte would end the literal.
    EXPECT_EQ(entry.substr(VersionOffset, 2), std::string("\x65\x00", 2));
    EXPECT_EQ(entry.substr(YearOffset, 2), std::string("\xCB\x07", 2)); // 1995
    // The node address stands in the entry as plain text with its terminator, unlike the login
    // name checked below.
    EXPECT_EQ(entry.substr(NodeAddressOffset, 13), std::string("00001B8A2C4F\0", 13));
    EXPECT_EQ(entry[LoginNameOffset + LoginNameLength], '\0');
    EXPECT_EQ(entry[MessageOffset + MessageLength], '\0');
    // Covers the whole field, not just the letters of the name, so the fill after a short name
    // must be enciphered too. The terminator lies just past this range and stays zero.
    for (std::size_t i = LoginNameOffset; i < LoginNameOffset + LoginNameLength; ++i)
        EXPECT_GE(static_cast<unsigned char>(entry[i]), 128) << i;
}

class LogFile : public PlatformTest {
  protected:
    // The caller must close the handle. A failed open is reported with EXPECT, because
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value.
    FileHandle openLog(const std::string& bytes) {
        testkit::writeFile(path("apps.log"), bytes);
        FileHandle file = openFile(path("apps.log").c_str(), sharedReadOnly);
        EXPECT_NE(file, noFile);
        return file;
    }
};

TEST_F(LogFile, WritesEachEntryInOneWriteAndReadsItBack) {
    // Static, so that the lambda can count without a capture; set to 0 separately, because a
    // static is initialised only once even if the test is repeated.
    static int writes;
    writes = 0;
    platform.writeAt = [](OsFile file, const void* data, std::size_t count, std::int64_t offset) {
        ++writes;
        // Hands the call on to the native function, so the bytes really reach the file and can be
        // compared and read back.
        return nativePlatform.writeAt(file, data, count, offset);
    };
    HandEntry second;
    second.loginName = "SUPERVISOR";
    second.message = "User started major application";
    second.second = 59;
    FileHandle file = createNew(path("apps.log").c_str(), 0);
    ASSERT_NE(file, noFile);
    for (const HandEntry& hand : {HandEntry{}, second}) {
        LogRecord record = recordOf(hand);
        EXPECT_EQ(writeLogRecord(file, &record), 1);
    }
    // Two entries, two writes: a writer that sent an entry field by field would raise this number.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(testkit::readFile(path("apps.log")),
              testkit::handEntry(HandEntry{}) + testkit::handEntry(second));

    // The same handle is used for reading, so it must go back to the start first; after two writes
    // it stands at the end.
    ASSERT_EQ(seekStart(file), 1);
    for (const HandEntry& hand : {HandEntry{}, second}) {
        ASSERT_EQ(atEnd(file), 0);
        LogRecord record;
        ASSERT_EQ(readLogRecord(file, &record), RecordRead::ok);
        EXPECT_EQ(record.version, 101);
        EXPECT_EQ(record.year, hand.year);
        EXPECT_EQ(record.second, hand.second);
        EXPECT_STREQ(record.nodeAddress, hand.nodeAddress.c_str());
        // Names and messages keep their padding when read: "SUPERVISOR" comes back with 37 blanks
        // after its 10 letters.
        EXPECT_EQ(std::string(record.loginName), filled(hand.loginName, 47));
        EXPECT_EQ(std::string(record.message), filled(hand.message, 255));
    }
    EXPECT_EQ(atEnd(file), 1);
    EXPECT_EQ(closeFile(file), 1);
}

TEST_F(LogFile, ReportsAShortOrFailedWriteOfAnEntry) {
    // 330 is one byte less than an entry, and a negative answer is a failed write. Both must be
    // reported as 0, so a partly written entry never counts as written.
    for (std::int64_t answer : {std::int64_t{330}, std::int64_t{-28}}) {
        static std::int64_t writeAnswer;
        writeAnswer = answer;
        platform.writeAt = [](OsFile, const void*, std::size_t, std::int64_t) {
            return writeAnswer;
        };
        FileHandle file = openLog("");
        LogRecord record = recordOf(HandEntry{});
        EXPECT_EQ(writeLogRecord(file, &record), 0) << answer;
        closeFile(file);
    }
}

TEST_F(LogFile, LogOfZeroBytesHoldsNoEntry) {
    FileHandle file = openLog("");
    // An empty log is at its end before the first read, and that is not an error, so the error
    // state stays 0.
    EXPECT_EQ(atEnd(file), 1);
    EXPECT_EQ(lastError(), 0);
    closeFile(file);
}

struct CutCase {
    const char* what;
    std::size_t keep; // bytes of the entry left in the log
    std::uint16_t year, month, day, hour, minute, second;
    std::size_t messageChars; // characters of the message that remain
};

// GoogleTest finds this function by its name and argument type and prints the label with a
// failure, rather than the raw bytes of the struct.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.what;
}

class CutEntry : public LogFile, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutEntry, DecodesWhatRemainsOfTheLastEntry) {
    const CutCase& c = GetParam();
    // A message without blanks makes the surviving characters countable. The hour has two
    // different bytes, so a cut between them shows which one was kept.
    HandEntry hand = withMessage(std::string(255, 'z'));
    hand.hour = 0x0A0B;
    std::string whole = testkit::handEntry(hand);
    // A whole entry comes first and is read into the same record, so a field missing from the cut
    // entry must be cleared; otherwise the values of the first entry would show through.
    FileHandle file = openLog(whole + whole.substr(0, c.keep));
    LogRecord record;
    ASSERT_EQ(readLogRecord(file, &record), RecordRead::ok);
    ASSERT_EQ(atEnd(file), 0);
    ASSERT_EQ(readLogRecord(file, &record), RecordRead::ok);
    // Holds even when a single byte is left: 65 hex is the low byte of 101, and the missing high
    // byte counts as zero.
    EXPECT_EQ(record.version, 101);
    EXPECT_EQ(record.year, c.year);
    EXPECT_EQ(record.month, c.month);
    EXPECT_EQ(record.day, c.day);
    EXPECT_EQ(record.hour, c.hour);
    EXPECT_EQ(record.minute, c.minute);
    EXPECT_EQ(record.second, c.second);
    // The comparison comes first because the subtraction is unsigned and would wrap for a short
    // cut. With 20 bytes kept, 6 characters remain, "00001B".
    std::size_t nodeChars = c.keep > NodeAddressOffset ? c.keep - NodeAddressOffset : 0;
    EXPECT_EQ(std::string(record.nodeAddress), std::string("00001B8A2C4F").substr(0, nodeChars));
    // The login name is expected only if its whole field is there, and otherwise as empty text,
    // while the node address and the message keep whatever characters survive.
    bool loginPresent = c.keep >= LoginNameOffset + LoginNameWidth;
    EXPECT_EQ(std::string(record.loginName), loginPresent ? filled("GUEST", 47) : "");
    EXPECT_EQ(std::string(record.message), std::string(c.messageChars, 'z'));
    EXPECT_EQ(atEnd(file), 1);
    closeFile(file);
}

// After 8 bytes the version and the date are whole. The ninth adds the low byte of the hour, so
// 0A0B hex reads as 0B. The message starts at byte 75, so 100 bytes leave 25 of its characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutEntry,
    ::testing::Values(CutCase{"afterTheVersionsFirstByte", 1, 0, 0, 0, 0, 0, 0, 0},
                      CutCase{"afterTheDay", 8, 1995, 3, 14, 0, 0, 0, 0},
                      CutCase{"afterTheHoursLowByte", 9, 1995, 3, 14, 0x0B, 0, 0, 0},
                      CutCase{"insideTheNodeAddress", 20, 1995, 3, 14, 0x0A0B, 5, 7, 0},
                      CutCase{"insideTheMessage", 100, 1995, 3, 14, 0x0A0B, 5, 7, 25}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.what); });

TEST_F(LogFile, StopsAtAVersionOtherThan101) {
    HandEntry newer;
    newer.version = 102;
    // The second log is one byte, 66 hex, which reads as 102 with its missing high byte taken as
    // zero. A cut entry is thus refused for its version just like a whole one.
    for (const std::string& bytes : {testkit::handEntry(newer), std::string("\x66")}) {
        FileHandle file = openLog(bytes);
        LogRecord record;
        EXPECT_EQ(readLogRecord(file, &record), RecordRead::wrongVersion);
        closeFile(file);
    }
}

// Reads that come up short before the end must not put the entries out of step.
TEST_F(LogFile, ReadsWholeEntriesThroughShortReads) {
    // Gives at most 7 bytes a call, so an entry of 331 bytes takes at least 48 calls. A reader
    // that took the first short answer for the end of the log would fail here.
    platform.readAt = [](OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
        return nativePlatform.readAt(file, buffer, count < 7 ? count : 7, offset);
    };
    HandEntry second = withMessage("second entry");
    FileHandle file = openLog(testkit::handEntry() + testkit::handEntry(second));
    LogRecord record;
    ASSERT_EQ(readLogRecord(file, &record), RecordRead::ok);
    EXPECT_EQ(std::string(record.message), filled("Backup finished", 255));
    ASSERT_EQ(readLogRecord(file, &record), RecordRead::ok);
    EXPECT_EQ(std::string(record.message), filled("second entry", 255));
    EXPECT_EQ(atEnd(file), 1);
    closeFile(file);
}

TEST_F(LogFile, ReportsAFailedRead) {
    FileHandle file = openLog(testkit::handEntry());
    // Installed after the log is open, so only the read fails. The negative answer must come out
    // as readFailed, not as an entry cut to nothing.
    platform.readAt = [](OsFile, void*, std::size_t, std::int64_t) -> std::int64_t { return -5; };
    LogRecord record;
    EXPECT_EQ(readLogRecord(file, &record), RecordRead::readFailed);
    EXPECT_NE(lastError(), 0);
    // The native functions are put back before the handle is closed, so the close does not run on
    // the failing read.
    platform = nativePlatform;
    closeFile(file);
}

} // namespace
