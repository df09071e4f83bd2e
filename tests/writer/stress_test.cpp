// Many runs of marklet on one log at once: every entry lands whole and in step, every message
// exactly once, and a new log made by many creators at once, the moment of its creation forced
// through the seam, holds one header entry, first.
#include "marklet.h"
#include "platform.h"
#include "testkit.h"
#include "writer_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// The creators' meeting point: each creator, its hidden file whole, says so on arrived and
// waits on go, which the test closes once every creator has arrived; then each puts its file in
// place, and says on placed whether it got the name ('w') or found it taken ('t').
int arrivedFd = -1, goFd = -1, placedFd = -1;

std::int64_t placeTogether(const char* from, const char* to) {
    char byte = 'a';
    if (::write(arrivedFd, &byte, 1) != 1) std::_Exit(98);
    while (::read(goFd, &byte, 1) < 0 && errno == EINTR) {
    }
    std::int64_t placed = nativePlatform.place(from, to);
    byte = placed == 0 ? 'w' : 't';
    if (::write(placedFd, &byte, 1) != 1) std::_Exit(98);
    return placed;
}

// Durability is not what the creators' test looks at: no disk's latency weighs against the
// writers' 10-second lock wait.
std::int64_t syncedAtOnce(OsFile) {
    return 0;
}
std::int64_t folderSyncedAtOnce(const char*) {
    return 0;
}

// Reads count bytes from fd, waiting at most a minute for them (a creator that never arrives
// is a failure, not a wait); the bytes read.
std::string readCount(int fd, std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0) break;
        char byte;
        ssize_t n = ::read(fd, &byte, 1);
        if (n <= 0) break;
        bytes.push_back(byte);
    }
    return bytes;
}

// 12 processes creating the same new log at once all succeed and leave one header entry,
// first, then the 12 message entries. The moment of creation is forced: every creator has found
// no log and written its whole hidden file before any puts its file in place, so one gets the
// name and the 11 others find it taken and append.
TEST_F(MarkletStress, ConcurrentCreatorsLeaveOneHeaderFirst) {
    constexpr int Processes = 12;
    const std::string log = path("new.log");
    int arrived[2], go[2], placed[2];
    ASSERT_EQ(::pipe(arrived), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(placed), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        std::fflush(nullptr);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            arrivedFd = arrived[1];
            goFd = go[0];
            placedFd = placed[1];
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::unsetenv("MARKLET_KEY");
            ::unsetenv("MARKLET_KEY_FILE");
            platform.place = placeTogether;
            platform.sync = syncedAtOnce;
            platform.syncFolderOf = folderSyncedAtOnce;
            std::string program = "marklet", name = log, message = "creator " + std::to_string(p);
            char* argv[] = {program.data(), name.data(), message.data(), nullptr};
            std::_Exit(markletMain(3, argv));
        }
        children.push_back(child);
    }
    ::close(arrived[1]);
    ::close(placed[1]);
    ::close(go[0]);
    EXPECT_EQ(readCount(arrived[0], Processes).size(), static_cast<std::size_t>(Processes));
    ::close(go[1]); // every creator waiting reads the end of the pipe at once
    int succeeded = 0;
    for (pid_t child : children) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
    }
    EXPECT_EQ(succeeded, Processes);
    std::string outcomes = readCount(placed[0], Processes);
    ::close(arrived[0]);
    ::close(placed[0]);
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, std::string(Processes - 1, 't') + "w");

    std::vector<std::string> entries = wholeEntries(testkit::readFile(log));
    ASSERT_EQ(entries.size(), 1u + Processes);
    EXPECT_EQ(messageOf(entries[0]), writertest::HeaderText);
    std::map<std::string, int> seen;
    for (std::size_t i = 1; i < entries.size(); ++i)
        ++seen[messageOf(entries[i])];
    for (int p = 0; p < Processes; ++p)
        EXPECT_EQ(seen["creator " + std::to_string(p)], 1) << p;
}

} // namespace
