// Times as a command line gives them, read in-process against a fixed clock and a fixed zone
// put in the seam: the forms, the zones they name, the words for days, relative times, and the
// texts refused.
#include "entrytime.h"
#include "platform.h"
#include "testkit.h"
#include "when.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The fixed clock: 2026-12-24T11:00:30Z; the local zone one hour ahead of UTC (no summer time
// in December), so that local now is 12:00:30.
constexpr std::int64_t Now = 1798110030;
constexpr std::int64_t ZoneOffset = 3600;

std::int64_t epoch() {
    std::int64_t seconds = 0;
    calendarSeconds(1970, 1, 1, 0, 0, 0, &seconds);
    return seconds;
}

// The zone's wall clock of an instant, from calendar seconds counted back into fields.
bool fixedLocalTimeAt(std::int64_t instant, OsLocalTime* time) {
    std::int64_t wall = instant + ZoneOffset + epoch();
    int year = 1;
    std::int64_t start = 0;
    while (year < 9999 && calendarSeconds(year + 1, 1, 1, 0, 0, 0, &start) && start <= wall)
        ++year;
    int month = 1;
    while (month < 12 && calendarSeconds(year, month + 1, 1, 0, 0, 0, &start) && start <= wall)
        ++month;
    if (!calendarSeconds(year, month, 1, 0, 0, 0, &start) || wall < start) return false;
    std::int64_t within = wall - start;
    time->year = year;
    time->month = month;
    time->day = static_cast<int>(within / 86400) + 1;
    time->hour = static_cast<int>(within % 86400 / 3600);
    time->minute = static_cast<int>(within % 3600 / 60);
    time->second = static_cast<int>(within % 60);
    return true;
}

std::int64_t fixedNow() {
    return Now;
}

class WhenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform.currentInstant = fixedNow;
        platform.localTimeAt = fixedLocalTimeAt;
    }
    void TearDown() override { platform = nativePlatform; }
};

std::int64_t at(int year, int month, int day, int hour, int minute, int second) {
    std::int64_t seconds = -1;
    EXPECT_TRUE(calendarSeconds(year, month, day, hour, minute, second, &seconds));
    return seconds;
}

TEST_F(WhenTest, FormsReadAsLocalWallClockTime) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"2026-12-24", at(2026, 12, 24, 0, 0, 0)},
        {"2026-12-24T09:34:24", at(2026, 12, 24, 9, 34, 24)},
        {"2026-12-24 09:34:24", at(2026, 12, 24, 9, 34, 24)},
        {"2026-12-24 09:34", at(2026, 12, 24, 9, 34, 0)},
        {"2024-02-29T23:59:59", at(2024, 2, 29, 23, 59, 59)},
        {"09:34", at(2026, 12, 24, 9, 34, 0)},
        {"09:34:05", at(2026, 12, 24, 9, 34, 5)},
        {"now", at(2026, 12, 24, 12, 0, 30)},
        {"today", at(2026, 12, 24, 0, 0, 0)},
        {"yesterday", at(2026, 12, 23, 0, 0, 0)},
        {"tomorrow", at(2026, 12, 25, 0, 0, 0)},
        {"-1h", at(2026, 12, 24, 11, 0, 30)},
        {"+1h", at(2026, 12, 24, 13, 0, 30)},
        {"-30min", at(2026, 12, 24, 11, 30, 30)},
        {"-30m", at(2026, 12, 24, 11, 30, 30)},
        {"-90s", at(2026, 12, 24, 11, 59, 0)},
        {"-90sec", at(2026, 12, 24, 11, 59, 0)},
        {"-2d", at(2026, 12, 22, 12, 0, 30)},
        {"-1w", at(2026, 12, 17, 12, 0, 30)},
        {"-13d", at(2026, 12, 11, 12, 0, 30)},
        {"+8d", at(2027, 1, 1, 12, 0, 30)},
        {"@0", at(1970, 1, 1, 1, 0, 0)},
        {"@1798110030", at(2026, 12, 24, 12, 0, 30)},
        // A zone named: the time is turned into the local zone (one hour ahead of UTC).
        {"2026-12-24T09:00:00Z", at(2026, 12, 24, 10, 0, 0)},
        {"2026-12-24T09:00Z", at(2026, 12, 24, 10, 0, 0)},
        {"2026-12-24T09:00:00+01:00", at(2026, 12, 24, 9, 0, 0)},
        {"2026-12-24T09:00:00-05:00", at(2026, 12, 24, 15, 0, 0)},
        {"2026-12-24T09:00:00+0530", at(2026, 12, 24, 4, 30, 0)},
        {"2026-12-31T23:30:00Z", at(2027, 1, 1, 0, 30, 0)},
        {"2026-12-24 00:30+02:00", at(2026, 12, 23, 23, 30, 0)},
        // A time of day with a zone is today's date in that zone: 11:00:30Z is 2026-12-25
        // already at +14:00.
        {"10:00Z", at(2026, 12, 24, 11, 0, 0)},
        {"01:00+14:00", at(2026, 12, 24, 12, 0, 0)},
        // As people write them: an hour of one digit, a day word with a time, a count ago.
        {"2026-12-21 9:00", at(2026, 12, 21, 9, 0, 0)},
        {"2026-12-21T9:05:07", at(2026, 12, 21, 9, 5, 7)},
        {"9:00", at(2026, 12, 24, 9, 0, 0)},
        {"9:00Z", at(2026, 12, 24, 10, 0, 0)},
        {"today 9:00", at(2026, 12, 24, 9, 0, 0)},
        {"yesterday 09:00", at(2026, 12, 23, 9, 0, 0)},
        {"tomorrow 23:59:59", at(2026, 12, 25, 23, 59, 59)},
        // A day word's time with a zone is of that day in that zone, as 10:00Z is of today:
        // at +14:00 today is 2026-12-25 already.
        {"today 09:00Z", at(2026, 12, 24, 10, 0, 0)},
        {"yesterday 23:30Z", at(2026, 12, 24, 0, 30, 0)},
        {"tomorrow 9:00-05:00", at(2026, 12, 25, 15, 0, 0)},
        {"yesterday 01:00+14:00", at(2026, 12, 23, 12, 0, 0)},
        {"1 hour ago", at(2026, 12, 24, 11, 0, 30)},
        {"2 hours ago", at(2026, 12, 24, 10, 0, 30)},
        {"30min ago", at(2026, 12, 24, 11, 30, 30)},
        {"90 seconds ago", at(2026, 12, 24, 11, 59, 0)},
        {"2 days ago", at(2026, 12, 22, 12, 0, 30)},
        {"1 week ago", at(2026, 12, 17, 12, 0, 30)},
        {"0 days ago", at(2026, 12, 24, 12, 0, 30)},
    };
    for (const Case& c : cases) {
        std::int64_t seconds = -1;
        EXPECT_EQ(readWhen(c.text, &seconds), WhenRead::time) << c.text;
        EXPECT_EQ(seconds, c.expected) << c.text;
    }
}

TEST_F(WhenTest, TextsThatAreNoTimeAreRefusedAndSaidWhy) {
    struct Case {
        const char* text;
        WhenRead why;
    };
    const Case refused[] = {
        {"", WhenRead::notATime},
        {"xyz", WhenRead::notATime},
        {"2026-12-24T", WhenRead::notATime},
        {"2026-12-24X09:00:00", WhenRead::notATime},
        {"2026-12-24T123:00", WhenRead::notATime},
        {"2026-12-24 9:0", WhenRead::notATime},
        {"2026-12-24 09:00:00 ", WhenRead::notATime},
        {"2026-12-24Z", WhenRead::notATime},
        {"2026-12-24T09:00:00+24:00", WhenRead::notATime},
        {"2026-12-24T09:00:00+01:6", WhenRead::notATime},
        {"2026-12-24T09:00:00UTC", WhenRead::notATime},
        {"-", WhenRead::notATime},
        {"+", WhenRead::notATime},
        {"-1y", WhenRead::notATime},
        {"-1 h", WhenRead::notATime},
        {"-h", WhenRead::notATime},
        {"--1h", WhenRead::notATime},
        {"-1hh", WhenRead::notATime},
        {"@", WhenRead::notATime},
        {"@12x", WhenRead::notATime},
        {"Now", WhenRead::notATime},
        {"today ", WhenRead::notATime},
        {"today 9", WhenRead::notATime},
        {"today 09:00 Z", WhenRead::notATime},
        {"today 09:00+1", WhenRead::notATime},
        {"todayx 09:00", WhenRead::notATime},
        {"1 hour", WhenRead::notATime},
        {"hour ago", WhenRead::notATime},
        {" ago", WhenRead::notATime},
        {"1  hour ago", WhenRead::notATime},
        {"-1 hour ago", WhenRead::notATime},
        {"1 fortnight ago", WhenRead::notATime},
        {"1 hour ago ", WhenRead::notATime},
        {"2026-13-01", WhenRead::noSuchDate},
        {"2026-02-30", WhenRead::noSuchDate},
        {"2025-02-29 09:00", WhenRead::noSuchDate},
        {"2026-12-32", WhenRead::noSuchDate},
        {"0000-01-01", WhenRead::noSuchDate},
        {"2026-12-24T24:00:00", WhenRead::noSuchTime},
        {"2026-12-24T09:60", WhenRead::noSuchTime},
        {"2026-12-24T09:00:61", WhenRead::noSuchTime},
        {"25:00", WhenRead::noSuchTime},
        {"today 24:00", WhenRead::noSuchTime},
        {"yesterday 9:99", WhenRead::noSuchTime},
        {"@99999999999999999999", WhenRead::outOfRange},
        {"-99999999999999999999d", WhenRead::outOfRange},
        {"99999999999999999999 days ago", WhenRead::outOfRange},
        {"+3000000d", WhenRead::outOfRange},
        {"3000000 days ago", WhenRead::outOfRange},
        {"-400000000001s", WhenRead::outOfRange},
    };
    for (const Case& c : refused) {
        std::int64_t seconds = 77;
        EXPECT_EQ(readWhen(c.text, &seconds), c.why) << "'" << c.text << "'";
        EXPECT_EQ(seconds, 77) << c.text;
    }
}

// A clock whose zone cannot turn an instant (far out of its range) refuses, never guesses.
bool noLocalTime(std::int64_t, OsLocalTime*) {
    return false;
}

TEST_F(WhenTest, AnInstantTheZoneCannotTurnIsRefused) {
    platform.localTimeAt = noLocalTime;
    for (const char* text : {"now", "today", "-1h", "@0", "2026-12-24T09:00Z", "09:00",
                             "yesterday 09:00", "2 days ago", "1 hour ago"}) {
        std::int64_t seconds;
        EXPECT_EQ(readWhen(text, &seconds), WhenRead::outOfRange) << text;
    }
    std::int64_t seconds = -1;
    EXPECT_EQ(readWhen("2026-12-24T09:00", &seconds), WhenRead::time);
    EXPECT_EQ(seconds, at(2026, 12, 24, 9, 0, 0));
}

TEST(WhenNative, TheSystemClockAgreesWithItsOwnLocalTime) {
    // now through the system's zone lies within a few seconds of the seam's own local time.
    std::int64_t seconds = 0;
    ASSERT_EQ(readWhen("now", &seconds), WhenRead::time);
    OsLocalTime local{};
    platform.localTime(&local);
    std::int64_t expected = 0;
    ASSERT_TRUE(calendarSeconds(local.year, local.month, local.day, local.hour, local.minute,
                                local.second, &expected));
    EXPECT_LE(std::abs(seconds - expected), 5);
}

// The system's own zone, with summer time (TZ set, the clock fixed): a relative time is an
// instant (a day back is 24 hours back), a day word with a time of day is that wall-clock time,
// and a time in UTC lands on either side of the change.
std::int64_t zoneNowValue = 0;
std::int64_t zoneNow() {
    return zoneNowValue;
}

class WhenInZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        hadZone = zone != nullptr;
        if (hadZone) savedZone = zone;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        platform.currentInstant = zoneNow;
    }
    void TearDown() override {
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        platform = nativePlatform;
    }
    bool hadZone = false;
    std::string savedZone;
};

TEST_F(WhenInZoneTest, RelativeTimesAreInstantsAndDayWordsWallClockAcrossSummerTime) {
    struct Case {
        std::int64_t now;
        const char* text;
        std::int64_t expected;
    };
    // 2026-03-29T10:00Z is 12:00 summer time, on the day the clocks went on at 01:00Z;
    // 2026-10-25T12:00Z is 13:00 winter time, on the day they went back at 01:00Z.
    constexpr std::int64_t Spring = 1774778400;
    constexpr std::int64_t Autumn = 1792929600;
    const Case cases[] = {
        {Spring, "now", at(2026, 3, 29, 12, 0, 0)},
        {Spring, "1 day ago", at(2026, 3, 28, 11, 0, 0)},
        {Spring, "-1d", at(2026, 3, 28, 11, 0, 0)},
        {Spring, "24 hours ago", at(2026, 3, 28, 11, 0, 0)},
        {Spring, "-24h", at(2026, 3, 28, 11, 0, 0)},
        {Spring, "11 hours ago", at(2026, 3, 29, 0, 0, 0)},
        {Spring, "yesterday 12:00", at(2026, 3, 28, 12, 0, 0)},
        {Spring, "yesterday 10:00Z", at(2026, 3, 28, 11, 0, 0)},
        {Spring, "today 10:00Z", at(2026, 3, 29, 12, 0, 0)},
        {Spring, "today", at(2026, 3, 29, 0, 0, 0)},
        {Spring, "2026-03-29T00:30Z", at(2026, 3, 29, 1, 30, 0)},
        {Spring, "2026-03-29T01:30Z", at(2026, 3, 29, 3, 30, 0)},
        {Spring, "@1774778400", at(2026, 3, 29, 12, 0, 0)},
        {Autumn, "now", at(2026, 10, 25, 13, 0, 0)},
        {Autumn, "1 day ago", at(2026, 10, 24, 14, 0, 0)},
        {Autumn, "yesterday 13:00", at(2026, 10, 24, 13, 0, 0)},
        {Autumn, "yesterday 12:00Z", at(2026, 10, 24, 14, 0, 0)},
        {Autumn, "24 hours ago", at(2026, 10, 24, 14, 0, 0)},
        {Autumn, "1 week ago", at(2026, 10, 18, 14, 0, 0)},
        {Autumn, "today 2:30", at(2026, 10, 25, 2, 30, 0)},
        {Autumn, "2026-10-25T00:30Z", at(2026, 10, 25, 2, 30, 0)},
        {Autumn, "2026-10-25T01:30Z", at(2026, 10, 25, 2, 30, 0)},
    };
    for (const Case& c : cases) {
        zoneNowValue = c.now;
        std::int64_t seconds = -1;
        EXPECT_EQ(readWhen(c.text, &seconds), WhenRead::time) << c.text;
        EXPECT_EQ(seconds, c.expected) << c.text;
    }
}

class TimesBackTest : public testkit::TempDirTest {};

std::string entryAt(int hour, int minute, int second, std::uint16_t version = 101) {
    testkit::HandEntry entry;
    entry.year = 2026;
    entry.month = 12;
    entry.day = 24;
    entry.hour = static_cast<std::uint16_t>(hour);
    entry.minute = static_cast<std::uint16_t>(minute);
    entry.second = static_cast<std::uint16_t>(second);
    entry.version = version;
    return testkit::handEntry(entry);
}

TEST_F(TimesBackTest, CheckWarnsWhereTimesGoBackBeyondAFewMinutes) {
    // Back 4:59 (within the slack), then back 1:00:00 at entry 3, a damaged entry that is
    // passed over, and back 5:01 at entry 6 measured from the entry before the damaged one.
    std::string log = entryAt(10, 0, 0) + entryAt(9, 55, 1) + entryAt(10, 30, 0) +
                      entryAt(9, 30, 0) + entryAt(9, 40, 0) + entryAt(1, 0, 0, 7) +
                      entryAt(9, 34, 59);
    testkit::writeFile(path("a.log"), log);
    auto text = testkit::runProgram(TALLYSET_EXE, {"check", path("a.log")});
    EXPECT_NE(text.out.find("warning: the times of entries go backwards by more than 5 minutes "
                            "2 times"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  entry 3 at byte 993: 2026-12-24T09:30:00 after "
                            "2026-12-24T10:30:00, 1:00:00 back\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  entry 6 at byte 1986: 2026-12-24T09:34:59 after "
                            "2026-12-24T09:40:00, 0:05:01 back\n"),
              std::string::npos)
        << text.out;
    auto json = testkit::runProgram(TALLYSET_EXE, {"check", "--json", path("a.log")});
    EXPECT_NE(json.out.find("\"times_back\":{\"count\":2,\"first\":[{\"at\":993,\"seconds\":"
                            "3600,\"from\":\"2026-12-24T10:30:00\",\"to\":\"2026-12-24T09:30:00\"}"
                            ",{\"at\":1986,\"seconds\":301,"),
              std::string::npos)
        << json.out;
    // A warning, not a problem: only the damaged entry and the missing header entry count.
    EXPECT_NE(json.out.find("\"problems\":2}"), std::string::npos) << json.out;

    std::string steady = entryAt(10, 0, 0) + entryAt(9, 55, 0) + entryAt(11, 0, 0);
    testkit::writeFile(path("b.log"), steady);
    auto clean = testkit::runProgram(TALLYSET_EXE, {"check", path("b.log")});
    EXPECT_EQ(clean.out.find("warning"), std::string::npos) << clean.out;
    EXPECT_EQ(clean.exitCode, 1) << clean.out; // no header entry first
}

} // namespace
