// The translators' parts in process: the date and time texts, and the record loop when a
// writer appends behind a torn last entry.
#include "testkit.h"

#include "core.h"
#include "fileops.h"
#include "fileops_dos.h"
#include "layouts.h"
#include "logrecord.h"
#include "platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

using testkit::readFile;
using testkit::writeFile;

TEST(LogDate, GroupsAreYearDiv100Mod100MonthAndDayEachTakenMod256) {
    struct Case {
        std::uint16_t year, month, day;
        const char* text;
    };
    const Case cases[] = {
        {1995, 3, 14, "19950314"},   {2000, 1, 1, "20000101"},   {0, 0, 0, "00000000"},
        {995, 13, 45, "09951345"},   {1995, 100, 1, "1995:001"}, {65535, 256, 355, ">3350099"},
        {2025, 99, 255, "202599I5"},
    };
    for (const Case& c : cases) {
        char text[DateTextLength + 1];
        formatLogDate(c.year, c.month, c.day, text);
        EXPECT_EQ(std::string(text), c.text) << c.year << " " << c.month << " " << c.day;
    }
}

TEST(LogTime, PairsAreSignedTwoPlacesOrTwoAsterisks) {
    struct Case {
        std::uint16_t hour, minute, second;
        const char* text;
    };
    const Case cases[] = {
        {9, 5, 7, "09:05:07"},
        {0, 0, 0, "00:00:00"},
        {7, 99, 10, "07:99:10"},
        {100, 65535, 65527, "**:-1:-9"},
        {65526, 32767, 32768, "**:**:**"},
        {23, 59, 59, "23:59:59"},
    };
    for (const Case& c : cases) {
        char text[TimeTextLength + 1];
        formatLogTime(c.hour, c.minute, c.second, text);
        EXPECT_EQ(std::string(text), c.text) << c.hour << " " << c.minute << " " << c.second;
    }
}

// A writer that appends the moment the reader lets go of the writers' lock: it pads the torn
// entry to its full size with zeros, then adds a whole entry, as marklet does.
std::string logPath;
bool appended = false;

std::int64_t unlockThenAppend(OsFile file, std::int64_t offset, std::int64_t length) {
    std::int64_t result = nativePlatform.unlock(file, offset, length);
    if (!appended) {
        appended = true;
        std::string bytes(331 - 100, '\0');
        bytes += testkit::handEntry({.message = "appended"});
        int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    return result;
}

class RecordLoop : public testkit::TempDirTest {
  protected:
    void TearDown() override {
        platform = nativePlatform;
        testkit::TempDirTest::TearDown();
    }
};

TEST_F(RecordLoop, TornLastEntryEndsTheRunThoughAWriterPadsAndAppendsBehindIt) {
    logPath = path("in.log");
    appended = false;
    writeFile(logPath, testkit::handEntry() + testkit::handEntry().substr(0, 100));
    writeFile(path("out.txt"), "");
    FileHandle input = openFile(logPath.c_str(), sharedReadOnly);
    FileHandle output = openFile(path("out.txt").c_str(), sharedWriteOnly | appendAtEnd);
    platform.unlock = unlockThenAppend;
    EXPECT_EQ(translateRecords(input, output, formReportLine), TranslateEnd::complete);
    platform = nativePlatform;
    EXPECT_TRUE(appended);
    EXPECT_EQ(closeFile(output), 1);
    closeFile(input);
    std::string lines = readFile(path("out.txt"));
    // The torn entry holds its login name whole and the first 25 bytes of its message.
    EXPECT_EQ(lines, "19950314 09:05:07 00001B8A2C4F GUEST" + std::string(43, ' ') +
                         "Backup finished" + std::string(240, ' ') + "\r\n" +
                         "19950314 09:05:07 00001B8A2C4F GUEST" + std::string(43, ' ') +
                         "Backup finished" + std::string(10, ' ') + "\r\n");
}

// A writer whose write failed cuts the log back below where the reader stands; the reader then
// finds no byte of a next entry and ends there, instead of reading nothing as a wrong version.
TEST_F(RecordLoop, LogCutBackBelowThePositionEndsTheRun) {
    std::string log = path("in.log");
    writeFile(log, testkit::handEntry() + testkit::handEntry());
    writeFile(path("out.txt"), "");
    FileHandle input = openFile(log.c_str(), sharedReadOnly);
    FileHandle output = openFile(path("out.txt").c_str(), sharedWriteOnly | appendAtEnd);
    LogRecord record;
    ASSERT_EQ(readLogRecord(input, &record), RecordRead::ok);
    ASSERT_EQ(readLogRecord(input, &record), RecordRead::ok);
    ASSERT_EQ(::truncate(log.c_str(), 331), 0);
    EXPECT_EQ(atEnd(input), 0); // the position lies beyond the size
    EXPECT_EQ(translateRecords(input, output, formReportLine), TranslateEnd::complete);
    EXPECT_EQ(closeFile(output), 1);
    closeFile(input);
    EXPECT_EQ(readFile(path("out.txt")), "");
}

} // namespace
