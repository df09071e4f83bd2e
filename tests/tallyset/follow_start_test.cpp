// tallyset show --follow from the end, as tail -f begins: the last 10 entries, the last N, all
// of them, those since a time, or a log that is not there yet and that marklet then creates.
// Each follower then sees an entry that marklet appends, and is ended by SIGTERM or by the
// closing of its pipe. Every wait here has a deadline: a follower that overstays it is killed
// and the case fails, so that a fault of the follower shows as a failure, never as a hang.
#include "testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Deadline = std::chrono::seconds(10);

const char* tallyset() {
    return TALLYSET_EXE;
}

// A follower running in the background, its standard output a pipe that the test polls.
struct Follower {
    pid_t pid = -1;
    int out = -1;     // the pipe's reading end; -1 once closed
    std::string read; // everything read from it so far
};

Follower startFollower(const std::vector<std::string>& args, const std::string& err) {
    Follower follower;
    int ends[2];
    // Neither end may stay open in the follower beyond its standard output, nor in marklet's
    // runs: a reading end left open there would keep the pipe from ever closing.
    if (::pipe2(ends, O_CLOEXEC) != 0) return follower;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], 1);
        ::close(ends[0]);
        ::close(ends[1]);
        int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(errFd, 2);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv = {const_cast<char*>(tallyset())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(tallyset(), argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    follower.pid = child;
    follower.out = ends[0];
    return follower;
}

// The messages of the short lines read so far: what follows the first ": " of each whole line.
std::vector<std::string> messagesOf(const std::string& text) {
    std::vector<std::string> messages;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        std::size_t colon = line.find(": ");
        messages.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return messages;
}

// Reads the follower's pipe until it has written lines whole lines, or the deadline passes, or
// the pipe ends. Answers whether the lines came.
bool readLines(Follower* follower, std::size_t lines) {
    auto until = Clock::now() + Deadline;
    while (messagesOf(follower->read).size() < lines) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fd = {follower->out, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char bytes[4096];
        ssize_t n = ::read(follower->out, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // the follower ended
        follower->read.append(bytes, static_cast<std::size_t>(n));
    }
    return true;
}

// Whether the follower is still running after a short while in which it wrote nothing.
bool staysQuiet(Follower* follower, int ms) {
    pollfd fd = {follower->out, POLLIN, 0};
    if (::poll(&fd, 1, ms) != 0) return false;
    return ::waitpid(follower->pid, nullptr, WNOHANG) == 0;
}

// Waits for the follower to end, until the deadline; then kills it and fails. Answers the wait
// status, or -1 when it had to be killed.
int awaitEnd(Follower* follower) {
    auto until = Clock::now() + Deadline;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(follower->pid, &status, WNOHANG);
        if (done == follower->pid) break;
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << errno;
            status = -1;
            break;
        }
        if (Clock::now() >= until) {
            ::kill(follower->pid, SIGKILL);
            ::waitpid(follower->pid, nullptr, 0);
            ADD_FAILURE() << "the follower did not end in time; killed";
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (follower->out >= 0) ::close(follower->out);
    follower->out = -1;
    follower->pid = -1;
    return status;
}

// Kills a follower that a failed case left running.
void killFollower(Follower* follower) {
    if (follower->pid > 0) {
        ::kill(follower->pid, SIGKILL);
        ::waitpid(follower->pid, nullptr, 0);
    }
    if (follower->out >= 0) ::close(follower->out);
    *follower = Follower{};
}

class FollowStartTest : public testkit::TempDirTest {};

std::string entryAt(int minute, const std::string& message) {
    testkit::HandEntry entry;
    entry.minute = static_cast<std::uint16_t>(minute);
    entry.message = message;
    return testkit::handEntry(entry);
}

std::string entryName(int i) {
    return "entry " + std::to_string(i);
}

enum class Ending { signal, closedPipe };

TEST_F(FollowStartTest, BeginsAtTheEndSeesWhatIsAppendedAndEnds) {
    constexpr int Entries = 15; // entry i at 09:i
    auto range = [](int from, int to) {
        std::vector<std::string> names;
        for (int i = from; i <= to; ++i)
            names.push_back(entryName(i));
        return names;
    };
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool logMissing; // the log is made by marklet once the follower runs
        std::vector<std::string> first;
        Ending ending;
    };
    const Case cases[] = {
        {"-f", {}, false, range(6, 15), Ending::signal},
        {"-f -n 3", {"-n", "3"}, false, range(13, 15), Ending::closedPipe},
        {"-f -n 3, by a signal", {"-n", "3"}, false, range(13, 15), Ending::signal},
        {"-f -n all", {"-n", "all"}, false, range(1, 15), Ending::signal},
        {"-f --since", {"--since", "1995-03-14 09:12"}, false, range(12, 15), Ending::signal},
        {"-f on a log not there yet",
         {},
         true,
         {"Tallyset created by Ostrane Software's Marklet 1.0", "made by marklet"},
         Ending::closedPipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = path("apps.log");
        ::unlink(log.c_str());
        if (!c.logMissing) {
            std::string bytes;
            for (int i = 1; i <= Entries; ++i)
                bytes += entryAt(i, entryName(i));
            testkit::writeFile(log, bytes);
        }
        std::vector<std::string> args = {"show", "-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(log);
        Follower follower = startFollower(args, path("err"));
        ASSERT_GT(follower.pid, 0);
        if (c.logMissing) {
            EXPECT_TRUE(staysQuiet(&follower, 200)) << "it should wait for the log";
            testkit::RunResult made =
                testkit::runProgram(testkit::marklet(), {log, "made by marklet"});
            ASSERT_EQ(made.exitCode, 0) << made.out;
        }
        bool firstRead = readLines(&follower, c.first.size());
        EXPECT_TRUE(firstRead) << follower.read;
        EXPECT_EQ(messagesOf(follower.read), c.first);
        if (!firstRead) {
            killFollower(&follower);
            continue;
        }
        testkit::RunResult added = testkit::runProgram(testkit::marklet(), {log, "appended"});
        ASSERT_EQ(added.exitCode, 0) << added.out;
        std::vector<std::string> all = c.first;
        all.push_back("appended");
        EXPECT_TRUE(readLines(&follower, all.size())) << follower.read;
        EXPECT_EQ(messagesOf(follower.read), all);
        if (c.ending == Ending::signal) {
            ::kill(follower.pid, SIGTERM);
            int status = awaitEnd(&follower);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        } else {
            // Its reader gone, the follower ends although nothing more is appended.
            ::close(follower.out);
            follower.out = -1;
            int status = awaitEnd(&follower);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
        }
        EXPECT_EQ(testkit::readFile(path("err")), "");
    }
}

} // namespace
