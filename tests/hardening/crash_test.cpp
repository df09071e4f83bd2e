// Marklet killed at random moments while other runs append to the same log: the log keeps only
// whole entries (at most one torn tail), and the next run lands in step after it.
#include "testkit.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t Entry = 331;

// The message of a stored entry as the format reads it: the field's trailing zero bytes are its
// terminator, every byte before them is deciphered, and the fill blanks go. A torn entry that the
// next run padded with zero bytes has zeros wherever its message was not written yet, so its
// message reads as the part that was written, or empty.
std::string storedMessage(const std::string& entry) {
    std::size_t text = 255;
    while (text > 0 && entry[75 + text - 1] == '\0')
        --text;
    std::string message = testkit::messageOf(entry).substr(0, text);
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message;
}

// A message that the crash test may find: one of its whole messages, or what a killed run's
// torn and padded entry leaves of "killed <n>" (its start, or nothing).
bool isExpectedMessage(const std::string& message) {
    return std::string_view("killed ").starts_with(message) || message == "start" ||
           message.starts_with("steady ") || message.starts_with("killed ") ||
           message.starts_with("Tallyset created");
}

pid_t startMarklet(const std::string& log, const std::string& message) {
    pid_t child = ::fork();
    if (child == 0) {
        int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        ::execl(testkit::marklet(), testkit::marklet(), log.c_str(), message.c_str(), nullptr);
        _exit(127);
    }
    return child;
}

int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// An appender: runs marklet again and again until the deadline or its 200th run, and ends with
// the number of runs that succeeded, all of them before the first failure.
pid_t startAppender(const std::string& log, int id, Clock::time_point deadline) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        int done = 0;
        while (done < 200 && Clock::now() < deadline) {
            int status = waitFor(
                startMarklet(log, "steady " + std::to_string(id) + " " + std::to_string(done)));
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
            ++done;
        }
        _exit(done);
    }
    return child;
}

using CrashConsistency = testkit::TempDirTest;

// Runs killed with SIGKILL at random moments among steady appenders leave whole entries only;
// every steady entry is there once, a killed run's entry at most once, and the next run's entry
// reads in step.
TEST_F(CrashConsistency, KilledRunsLeaveOnlyWholeEntries) {
    std::string log = path("shared.log");
    ASSERT_EQ(testkit::runProgram(testkit::marklet(), {log, "start"}).exitCode, 0);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2500);
    std::vector<pid_t> appenders;
    appenders.reserve(3);
    for (int id = 0; id < 3; ++id)
        appenders.push_back(startAppender(log, id, deadline));

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    int killed = 0;
    while (Clock::now() < deadline) {
        pid_t victim = startMarklet(log, "killed " + std::to_string(killed));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(victim, SIGKILL);
        waitFor(victim);
        ++killed;
    }
    std::vector<int> steadyRuns;
    for (pid_t appender : appenders) {
        int status = waitFor(appender);
        ASSERT_TRUE(WIFEXITED(status));
        steadyRuns.push_back(WEXITSTATUS(status));
    }

    std::string bytes = testkit::readFile(log);
    std::map<std::string, int> seen;
    std::size_t whole = bytes.size() / Entry;
    for (std::size_t i = 0; i < whole; ++i) {
        std::string entry = bytes.substr(i * Entry, Entry);
        ASSERT_TRUE(entry[0] == 101 && entry[1] == 0) << "entry " << i << " is out of step";
        ++seen[storedMessage(entry)];
    }
    for (const auto& [message, count] : seen) {
        // A run killed inside its write (the kernel stops a write between pages for a fatal
        // signal) leaves a torn entry, which the next run pads to a whole one: its message is
        // then cut short, or empty.
        EXPECT_TRUE(isExpectedMessage(message)) << "a damaged entry: " << message;
        // A torn "killed 12" may read as "killed 1": only whole messages are counted.
        if (!std::string_view("killed ").starts_with(message) && !message.starts_with("killed ")) {
            EXPECT_EQ(count, 1) << message;
        }
    }
    for (int id = 0; id < 3; ++id) {
        EXPECT_GT(steadyRuns[id], 0);
        for (int k = 0; k < steadyRuns[id]; ++k)
            EXPECT_EQ(seen.count("steady " + std::to_string(id) + " " + std::to_string(k)), 1u);
    }
    RecordProperty("killed", killed);

    ASSERT_EQ(testkit::runProgram(testkit::marklet(), {log, "after the crashes"}).exitCode, 0);
    std::string after = testkit::readFile(log);
    ASSERT_EQ(after.size() % Entry, 0u);
    EXPECT_EQ(storedMessage(after.substr(after.size() - Entry)), "after the crashes");
    testkit::RunResult report = testkit::runProgram(testkit::fennix(), {log, path("report.txt")});
    EXPECT_EQ(report.exitCode, 0) << report.out;
}

// The tears that a kill leaves, one at a time: before the message field (in the login name),
// inside it, and inside its fill. The next run pads each with zero bytes and lands after it; the
// padded entry reads as what was written of its message.
TEST_F(CrashConsistency, ATornEntryPaddedByTheNextRunReadsAsWhatWasWrittenOfIt) {
    testkit::HandEntry killed;
    killed.message = "killed 12";
    const std::string whole = testkit::handEntry(killed);
    struct Case {
        std::size_t landed; // bytes of the entry that were written before the kill
        const char* message;
    };
    const Case cases[] = {{1, ""}, {60, ""}, {75, ""}, {80, "kille"}, {100, "killed 12"}};
    for (const Case& c : cases) {
        std::string log = path("torn.log");
        ::unlink(log.c_str());
        ASSERT_EQ(testkit::runProgram(testkit::marklet(), {log, "start"}).exitCode, 0);
        std::string bytes = testkit::readFile(log) + whole.substr(0, c.landed);
        testkit::writeFile(log, bytes);
        ASSERT_EQ(testkit::runProgram(testkit::marklet(), {log, "next"}).exitCode, 0);
        std::string after = testkit::readFile(log);
        ASSERT_EQ(after.size(), 4 * Entry) << c.landed;
        std::string torn = after.substr(2 * Entry, Entry);
        EXPECT_EQ(torn.substr(0, c.landed), whole.substr(0, c.landed));
        EXPECT_EQ(torn.substr(c.landed), std::string(Entry - c.landed, '\0'));
        EXPECT_EQ(storedMessage(torn), c.message) << c.landed;
        EXPECT_TRUE(isExpectedMessage(storedMessage(torn))) << c.landed;
        EXPECT_EQ(storedMessage(after.substr(3 * Entry)), "next");
    }
}

} // namespace
