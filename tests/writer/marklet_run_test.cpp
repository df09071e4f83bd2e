// The built marklet run in a temporary folder: what it prints, its exit status and the exact
// bytes that it leaves in the log, with the station identity that the system states.
#include "platform.h"
#include "program_texts.h"
#include "station.h"
#include "testkit.h"
#include "writer_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testkit::marklet;
using testkit::readFile;
using testkit::RunOptions;
using testkit::runProgram;
using testkit::writeFile;
using writertest::entryAt;
using writertest::EntrySize;
using writertest::expectedEntry;
using writertest::wordAt;

const std::string Banner = testkit::markletTexts.banner;
const std::string Logged = "Message logged.\r\n\r\n";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

using Moment = std::tuple<int, int, int, int, int, int>;

Moment localNow() {
    std::time_t now = std::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

Moment momentOf(const std::string& entry) {
    return {wordAt(entry, 2), wordAt(entry, 4),  wordAt(entry, 6),
            wordAt(entry, 8), wordAt(entry, 10), wordAt(entry, 12)};
}

// Two entries built by hand, as an earlier run might have left them.
std::string earlierEntries() {
    testkit::HandEntry second;
    second.message = "Nightly run finished";
    return testkit::handEntry() + testkit::handEntry(second);
}

class MarkletRun : public testkit::TempDirTest {
  protected:
    testkit::RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
        RunOptions inFolder = options;
        inFolder.workingDir = dir;
        return runProgram(marklet(), args, inFolder);
    }
};

// The machine's own identity: the node address is that of the default-route interface.
TEST(PosixStation, NodeAddressIsTheDefaultRouteInterfaces) {
    std::string expected = writertest::defaultRouteAddress();
    if (expected.empty())
        GTEST_SKIP() << "no default IPv4 route with a 6-byte hardware address on this machine";
    EXPECT_STREQ(readStationIdentity().nodeAddressText, expected.c_str());
}

// The name in an entry is the real user's account name, whatever USER and LOGNAME say.
TEST_F(MarkletRun, LoginNameIsTheAccountNameNotTheEnvironment) {
    RunOptions impostor;
    impostor.setEnv = {{"USER", "impostor"}, {"LOGNAME", "impostor"}};
    ASSERT_EQ(run({"log", "who wrote this"}, impostor).exitCode, 0);
    std::string entry = entryAt(readFile(path("log")), 1);
    EXPECT_EQ(entry.substr(27, 48), expectedEntry(entry, "").substr(27, 48));
    EXPECT_NE(writertest::accountName(), "impostor");
}

// A new log is 662 bytes: the header entry, then the message entry, each byte for byte as built
// by hand, each dated by the local clock during the run; the console shows banner and result.
TEST_F(MarkletRun, NewLogHoldsTheHeaderEntryThenTheMessageEntry) {
    Moment before = localNow();
    testkit::RunResult result = run({"apps.log", "User started major application"});
    Moment after = localNow();
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out.rfind(Banner, 0), 0u);
    EXPECT_TRUE(endsWith(result.out, "\r\n\r\n" + Logged)) << result.out;

    std::string log = readFile(path("apps.log"));
    ASSERT_EQ(log.size(), 2 * EntrySize);
    std::string header = entryAt(log, 0);
    std::string message = entryAt(log, 1);
    EXPECT_EQ(header, expectedEntry(header, writertest::HeaderText));
    EXPECT_EQ(message, expectedEntry(message, "User started major application"));
    for (const std::string& entry : {header, message}) {
        EXPECT_LE(before, momentOf(entry));
        EXPECT_LE(momentOf(entry), after);
    }
}

// Too few parameters: usage, "Incorrect Number of Parameters", 255, and no file made.
TEST_F(MarkletRun, TooFewParametersEndWith255AndTouchNoFile) {
    const std::vector<std::vector<std::string>> cases = {{}, {"only.log"}};
    for (const auto& args : cases) {
        testkit::RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 255) << args.size();
        EXPECT_EQ(result.out,
                  Banner + testkit::markletTexts.usage + "Incorrect Number of Parameters\r\n");
        EXPECT_TRUE(endsWith(result.out, "Incorrect Number of Parameters\r\n")) << result.out;
        EXPECT_FALSE(testkit::fileExists(path("only.log")));
    }
}

struct MessageCase {
    const char* what;
    std::vector<std::string> args; // after the log's path
    std::string stored;
};

// On an existing log one entry is appended after its last byte, the earlier bytes unchanged,
// with no header entry; the message is the second parameter as given, cut to 255 characters.
TEST_F(MarkletRun, ExistingLogGetsTheMessageEntryAlone) {
    const std::string longText(300, 'x');
    const MessageCase cases[] = {
        {"quoted words", {"Backup of drive F: done"}, "Backup of drive F: done"},
        {"three unquoted words", {"first", "second", "third"}, "first"},
        {"empty message", {""}, ""},
        {"over-long message", {longText}, longText.substr(0, 255)},
        {"small letters and signs kept",
         {"mixed Case, \"quotes\" \\ tab\t"},
         "mixed Case, \"quotes\" \\ tab\t"},
    };
    for (const MessageCase& c : cases) {
        writeFile(path("log"), earlierEntries());
        std::vector<std::string> args = {"log"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testkit::RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 0) << c.what;
        EXPECT_TRUE(endsWith(result.out, Logged)) << c.what;
        std::string log = readFile(path("log"));
        ASSERT_EQ(log.size(), 3 * EntrySize) << c.what;
        EXPECT_EQ(log.substr(0, 2 * EntrySize), earlierEntries()) << c.what;
        EXPECT_EQ(entryAt(log, 2), expectedEntry(entryAt(log, 2), c.stored)) << c.what;
    }
}

// An existing empty file counts as a log: it gets the message entry alone.
TEST_F(MarkletRun, ExistingEmptyLogGetsNoHeaderEntry) {
    writeFile(path("empty.log"), "");
    ASSERT_EQ(run({"empty.log", "first event"}).exitCode, 0);
    std::string log = readFile(path("empty.log"));
    ASSERT_EQ(log.size(), EntrySize);
    EXPECT_EQ(log, expectedEntry(log, "first event"));
}

// A log that cannot be opened or created: 254, "Could not open/create log file", nothing made.
TEST_F(MarkletRun, UnopenableLogEndsWith254AndMakesNothing) {
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    const std::vector<std::string> cases = {"missing/apps.log", "folder"};
    for (const std::string& log : cases) {
        testkit::RunResult result = run({log, "never written"});
        EXPECT_EQ(result.exitCode, 254) << log;
        EXPECT_EQ(result.out, Banner + "Could not open/create log file\r\n") << log;
    }
    EXPECT_FALSE(testkit::fileExists(path("missing")));
    EXPECT_TRUE(std::filesystem::is_directory(path("folder")));
    EXPECT_TRUE(std::filesystem::is_empty(path("folder")));
}

// A path with blanks and commas names one file, taken whole: made by the first run, appended
// to by the second.
TEST_F(MarkletRun, PathWithBlanksAndCommasIsOneFile) {
    const std::string name = "logs, 1995 and after.log";
    ASSERT_EQ(run({name, "one"}).exitCode, 0);
    ASSERT_EQ(run({name, "two"}).exitCode, 0);
    std::string log = readFile(path(name));
    ASSERT_EQ(log.size(), 3 * EntrySize);
    EXPECT_EQ(writertest::messageOf(entryAt(log, 0)), writertest::HeaderText);
    EXPECT_EQ(entryAt(log, 2), expectedEntry(entryAt(log, 2), "two"));
    EXPECT_FALSE(testkit::fileExists(path("logs")));
}

// MARKLET_KEY enciphers the login name and the message under that key instead of the default.
TEST_F(MarkletRun, KeySettingChangesTheEncipheredBytes) {
    writeFile(path("log"), "");
    RunOptions keyed;
    keyed.setEnv = {{"MARKLET_KEY", "Quiet Harbour 7"}};
    ASSERT_EQ(run({"log", "keyed event"}, keyed).exitCode, 0);
    std::string entry = readFile(path("log"));
    ASSERT_EQ(entry.size(), EntrySize);
    EXPECT_EQ(entry, expectedEntry(entry, "keyed event", "Quiet Harbour 7"));
    EXPECT_NE(entry.substr(75), expectedEntry(entry, "keyed event").substr(75));
}

// A log that ends in a torn entry is padded with zero bytes to a whole entry, and the new entry
// lands in step after it; the torn bytes stay as they were. So is a log out of step with its
// start after damage, whose tail may be the end of an entry: one that ends in a whole entry
// after an entry cut short, and one whose tail follows an entry with a wrong version word.
TEST_F(MarkletRun, TornTailIsPaddedThenTheEntryLandsInStep) {
    const std::string entry = testkit::handEntry();
    const struct {
        const char* what;
        std::string before;
    } cases[] = {
        {"1 byte", earlierEntries() + entry.substr(0, 1)},
        {"100 bytes", earlierEntries() + entry.substr(0, 100)},
        {"all but 1 byte", earlierEntries() + entry.substr(0, EntrySize - 1)},
        {"a whole entry after one cut short", entry + entry.substr(0, 231) + entry},
        {"text after a wrong version word", entry + testkit::handEntry({.version = 7}) + "junk"},
    };
    for (const auto& c : cases) {
        writeFile(path("log"), c.before);
        ASSERT_EQ(run({"log", "after the crash"}).exitCode, 0) << c.what;
        std::string log = readFile(path("log"));
        ASSERT_EQ(log.size(), 4 * EntrySize) << c.what;
        EXPECT_EQ(log.substr(0, c.before.size()), c.before) << c.what;
        EXPECT_EQ(log.substr(c.before.size(), 3 * EntrySize - c.before.size()),
                  std::string(3 * EntrySize - c.before.size(), '\0'))
            << c.what;
        EXPECT_EQ(entryAt(log, 3), expectedEntry(entryAt(log, 3), "after the crash")) << c.what;
    }
}

// Bytes at the end that are no entry cut short are never padded: the run writes nothing, ends
// with 253 and names where they begin and what moves them aside. A cut entry is told by its
// start, so bytes that begin with the version word but lack a text field's zero byte are foreign.
TEST_F(MarkletRun, ForeignBytesAtTheEndAreRefusedNotPadded) {
    std::string noTerminator = testkit::handEntry().substr(0, 100);
    noTerminator[26] = 'X'; // where the node address's zero byte stands
    const struct {
        const char* what;
        std::string tail;
    } cases[] = {
        {"text", "not an entry\n"},
        {"zeros a crash left", std::string(200, '\0')},
        {"one byte", "x"},
        {"the version word, then no zero byte where a field ends", noTerminator},
        {"the version word's high byte wrong", std::string("\x65\x01", 2)},
    };
    for (const auto& c : cases) {
        const std::string before = earlierEntries() + c.tail;
        writeFile(path("log"), before);
        testkit::RunResult result = run({"log", "after the foreign bytes"});
        EXPECT_EQ(result.exitCode, 253) << c.what;
        EXPECT_TRUE(endsWith(result.out, "Could not write log entry\r\n")) << c.what;
        EXPECT_EQ(result.err, "marklet: log: the " + std::to_string(c.tail.size()) +
                                  " bytes from byte 662 to the end are not the start of an entry "
                                  "(foreign bytes); no entry is written after them: run "
                                  "'tallyset check --repair' on the log, which moves them aside\n")
            << c.what;
        EXPECT_EQ(readFile(path("log")), before) << c.what;
    }
}

struct LimitCase {
    const char* what;
    std::string before; // the log's bytes before the run; absent when null
    bool exists;
    long long limit;
};

// A file-size limit that stops the write, in the middle of an entry or at its start, is
// reported as a failed write: 253, "Could not write log entry", no signal, no "Message logged.",
// and the log keeps its size and bytes; a new log is not made at all.
TEST_F(MarkletRun, FileSizeLimitIsAFailedWriteAndLeavesTheLog) {
    const std::string torn = earlierEntries() + "\x65";
    const LimitCase cases[] = {
        {"in the middle of the entry", earlierEntries(), true, 2 * EntrySize + 100},
        {"at the start of the entry", earlierEntries(), true, 2 * EntrySize},
        {"inside the padding of a torn tail", torn, true, 2 * EntrySize + 50},
        {"in the message entry of a new log", "", false, EntrySize + 10},
    };
    for (const LimitCase& c : cases) {
        ::unlink(path("log").c_str());
        if (c.exists) writeFile(path("log"), c.before);
        RunOptions limited;
        limited.fileSizeLimit = c.limit;
        testkit::RunResult result = run({"log", "does not fit"}, limited);
        EXPECT_EQ(result.signal, 0) << c.what;
        EXPECT_EQ(result.exitCode, 253) << c.what;
        EXPECT_TRUE(endsWith(result.out, "Could not write log entry\r\n")) << c.what;
        EXPECT_EQ(result.out.find("Message logged."), std::string::npos) << c.what;
        EXPECT_EQ(readFile(path("log")), c.before) << c.what;
        EXPECT_EQ(testkit::fileExists(path("log")), c.exists) << c.what;
    }
}

} // namespace
