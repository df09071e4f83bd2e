// Many runs of the built marklet on one log at once: every entry lands whole and in step,
// every message exactly once, and a new log made by many runs holds one header entry, first.
#include "testkit.h"
#include "writer_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using writertest::entryAt;
using writertest::EntrySize;
using writertest::messageOf;
using writertest::wordAt;

// Starts count processes that each wait for the go and then run job(index); answers how many
// of them ended with status 0.
int runTogether(int count, const std::function<int(int)>& job) {
    int go[2];
    if (::pipe(go) != 0) return -1;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            char byte;
            while (::read(go[0], &byte, 1) < 0) {
            }
            _exit(job(i));
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]); // every waiting child reads the end of the pipe at once
    int succeeded = 0;
    for (pid_t child : children) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
    }
    return succeeded;
}

// The log as whole entries, each with version 101; an empty list when its size is not whole.
std::vector<std::string> wholeEntries(const std::string& log) {
    std::vector<std::string> entries;
    if (log.size() % EntrySize != 0) return entries;
    for (std::size_t i = 0; i < log.size() / EntrySize; ++i)
        entries.push_back(entryAt(log, i));
    return entries;
}

using MarkletStress = testkit::TempDirTest;

// 16 processes appending 40 entries each to one log: 640 whole entries after the first, each
// message exactly once, and each process's entries in the order it wrote them.
TEST_F(MarkletStress, ConcurrentAppendsLandWholeAndOnce) {
    const std::string log = path("shared.log");
    testkit::writeFile(log, testkit::handEntry());
    constexpr int Processes = 16, Runs = 40;
    int succeeded = runTogether(Processes, [&](int p) {
        for (int r = 0; r < Runs; ++r) {
            std::string message = "process " + std::to_string(p) + " run " + std::to_string(r);
            if (testkit::runProgram(testkit::marklet(), {log, message}).exitCode != 0) return 1;
        }
        return 0;
    });
    EXPECT_EQ(succeeded, Processes);

    std::vector<std::string> entries = wholeEntries(testkit::readFile(log));
    ASSERT_EQ(entries.size(), 1u + Processes * Runs);
    EXPECT_EQ(entries[0], testkit::handEntry());
    std::map<std::string, int> seen;
    std::vector<int> nextRun(Processes, 0);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        ASSERT_EQ(wordAt(entries[i], 0), 101) << "entry " << i;
        std::string message = messageOf(entries[i]);
        ++seen[message];
        int p = -1, r = -1;
        ASSERT_EQ(std::sscanf(message.c_str(), "process %d run %d", &p, &r), 2) << message;
        ASSERT_TRUE(p >= 0 && p < Processes) << message;
        EXPECT_EQ(r, nextRun[p]++) << message;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Processes * Runs));
    for (const auto& [message, times] : seen)
        EXPECT_EQ(times, 1) << message;
}

// 12 processes creating the same new log at once all succeed and leave one header entry,
// first, then the 12 message entries; repeated, since the race is in the moment of creation.
TEST_F(MarkletStress, ConcurrentCreatorsLeaveOneHeaderFirst) {
    constexpr int Processes = 12, Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        const std::string log = path("new" + std::to_string(round) + ".log");
        int succeeded = runTogether(Processes, [&](int p) {
            return testkit::runProgram(testkit::marklet(), {log, "creator " + std::to_string(p)})
                .exitCode;
        });
        EXPECT_EQ(succeeded, Processes) << "round " << round;

        std::vector<std::string> entries = wholeEntries(testkit::readFile(log));
        ASSERT_EQ(entries.size(), 1u + Processes) << "round " << round;
        EXPECT_EQ(messageOf(entries[0]), writertest::HeaderText) << "round " << round;
        std::map<std::string, int> seen;
        for (std::size_t i = 1; i < entries.size(); ++i)
            ++seen[messageOf(entries[i])];
        for (int p = 0; p < Processes; ++p)
            EXPECT_EQ(seen["creator " + std::to_string(p)], 1) << "round " << round;
    }
}

} // namespace
