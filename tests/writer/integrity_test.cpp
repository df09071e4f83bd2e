// What marklet never does to a log, whatever happens around it: a new log appears with its
// header entry first or not at all, a failed lookup or write leaves the log as it was, a signal
// never tears an entry, a writer that takes no lock loses nothing, and no message forges a line.
// Each case runs marklet's main in a forked child with one call of the seam hooked.
#include "marklet.h"
#include "platform.h"
#include "testkit.h"
#include "writer_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using testkit::handEntry;
using testkit::readFile;
using testkit::writeFile;
using writertest::entryAt;
using writertest::EntrySize;
using writertest::messageOf;

const char* const Message = "nightly backup done";

// The log path of the case that runs, for the hooks.
std::string hookedLog;
int hookCalls = 0;

// Before its first write, the creator's hidden file is made but empty: another run appends then.
std::int64_t writeAfterAnotherRun(OsFile file, const void* data, std::size_t count,
                                  std::int64_t offset) {
    if (hookCalls++ == 0) testkit::runProgram(testkit::marklet(), {hookedLog, "the other run"});
    return nativePlatform.writeAt(file, data, count, offset);
}
std::int64_t writeToAFullDisk(OsFile, const void*, std::size_t, std::int64_t) {
    return -ENOSPC;
}
std::int64_t appendToAFullDisk(OsFile, const void*, std::size_t) {
    return -ENOSPC;
}
std::int64_t addressNotAsked(std::uint8_t[OsNodeAddressSize]) {
    return -EMFILE;
}
std::int64_t nameNotAsked(std::uint8_t, std::uint8_t[OsLoginReplySize]) {
    return -EIO;
}
// A stop signal that comes in as the entry is being written.
std::int64_t appendWhileTerminated(OsFile file, const void* data, std::size_t count) {
    ::kill(::getpid(), SIGTERM);
    return nativePlatform.append(file, data, count);
}
std::int64_t writeWhileInterrupted(OsFile file, const void* data, std::size_t count,
                                   std::int64_t offset) {
    ::kill(::getpid(), SIGINT);
    return nativePlatform.writeAt(file, data, count, offset);
}

// Another writer that takes no lock is in the middle of its append when the size is first asked:
// the size shows part of its entry, and the rest is in the file by the time it is asked again.
std::int64_t sizeInTheMiddleOfAnotherAppend(OsFile file) {
    static const std::string entry = handEntry({.message = "lock-free"});
    if (hookCalls < 2) {
        int fd = ::open(hookedLog.c_str(), O_WRONLY | O_APPEND);
        const std::size_t part = hookCalls++ == 0 ? 0 : 100;
        const std::size_t count = part == 0 ? 100 : entry.size() - part;
        if (fd < 0 || ::write(fd, entry.data() + part, count) != static_cast<ssize_t>(count))
            std::_Exit(99);
        ::close(fd);
    }
    return nativePlatform.size(file);
}

struct ChildEnd {
    int exitCode = -1;
    int signal = 0;
};

// Runs marklet's main on log in a child whose seam hook() changes.
ChildEnd runHooked(const std::string& log, const std::function<void()>& hook) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        hookedLog = log;
        hookCalls = 0;
        hook();
        std::string program = "marklet", path = log, message = Message;
        char* argv[] = {program.data(), path.data(), message.data(), nullptr};
        std::_Exit(markletMain(3, argv));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ChildEnd end;
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

std::vector<std::string> messagesOf(const std::string& log) {
    std::vector<std::string> messages;
    for (std::size_t i = 0; i + EntrySize <= log.size(); i += EntrySize)
        messages.push_back(messageOf(log.substr(i, EntrySize)));
    return messages;
}

struct HookCase {
    const char* what;
    bool existed; // the log holds two entries before the run, else it is missing
    std::function<void()> hook;
    int exitCode;
    int signal;
    // The messages of the log afterwards; none: no log at all.
    std::vector<std::string> messages;
};

using MarkletIntegrity = testkit::TempDirTest;

// Each case's log afterwards holds exactly its messages in order, and the folder nothing else.
TEST_F(MarkletIntegrity, EachHazardLeavesTheLogWholeAndNothingBeside) {
    const std::string header = writertest::HeaderText;
    const HookCase cases[] = {
        {"a creator held up between its create and its write while another run appends",
         false,
         [] { platform.writeAt = writeAfterAnotherRun; },
         0,
         0,
         {header, "the other run", Message}},
        {"creation on a full disk", false, [] { platform.writeAt = writeToAFullDisk; }, 253, 0, {}},
        {"an append on a full disk",
         true,
         [] { platform.append = appendToAFullDisk; },
         253,
         0,
         {"first", "second"}},
        {"the node address cannot be asked",
         true,
         [] { platform.nodeAddress = addressNotAsked; },
         253,
         0,
         {"first", "second"}},
        {"the login name cannot be asked for a new log",
         false,
         [] { platform.loginNameAt = nameNotAsked; },
         253,
         0,
         {}},
        {"a size seen in the middle of a lock-free writer's append",
         true,
         [] { platform.size = sizeInTheMiddleOfAnotherAppend; },
         0,
         0,
         {"first", "second", "lock-free", Message}},
        {"SIGTERM while the entry is appended",
         true,
         [] { platform.append = appendWhileTerminated; },
         -1,
         SIGTERM,
         {"first", "second", Message}},
        {"SIGINT while a new log is written",
         false,
         [] { platform.writeAt = writeWhileInterrupted; },
         -1,
         SIGINT,
         {header, Message}},
    };
    const std::string before = handEntry({.message = "first"}) + handEntry({.message = "second"});
    for (const HookCase& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const std::string log = path("apps.log");
        if (c.existed) writeFile(log, before);
        ChildEnd end = runHooked(log, c.hook);
        EXPECT_EQ(end.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(end.signal, c.signal) << c.what;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        if (c.messages.empty()) {
            EXPECT_EQ(names, std::vector<std::string>{}) << c.what;
            continue;
        }
        EXPECT_EQ(names, std::vector<std::string>{"apps.log"}) << c.what;
        std::string after = readFile(log);
        EXPECT_EQ(after.size() % EntrySize, 0u) << c.what;
        EXPECT_EQ(messagesOf(after), c.messages) << c.what;
        if (c.existed) {
            EXPECT_EQ(after.substr(0, before.size()), before) << c.what;
        }
    }
}

// A writer that takes no lock, appending whole entries in one write each beside many marklet
// runs, loses none of them, and every marklet entry lands whole and once.
TEST_F(MarkletIntegrity, ALockFreeAppenderLosesNothingBesideMarkletRuns) {
    const std::string log = path("shared.log");
    writeFile(log, handEntry({.message = "start"}));
    constexpr int Appended = 300, Writers = 6, Runs = 8;
    pid_t appender = ::fork();
    if (appender == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
        for (int i = 0; i < Appended; ++i) {
            std::string entry = handEntry({.message = "lock-free " + std::to_string(i)});
            if (::write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
                std::_Exit(1);
            if (i % 20 == 0) ::usleep(500);
        }
        std::_Exit(0);
    }
    std::vector<pid_t> writers;
    for (int w = 0; w < Writers; ++w) {
        pid_t child = ::fork();
        if (child == 0) {
            for (int r = 0; r < Runs; ++r) {
                std::string message = "marklet " + std::to_string(w) + "." + std::to_string(r);
                if (testkit::runProgram(testkit::marklet(), {log, message}).exitCode != 0)
                    std::_Exit(1);
            }
            std::_Exit(0);
        }
        writers.push_back(child);
    }
    writers.push_back(appender);
    for (pid_t child : writers) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string after = readFile(log);
    ASSERT_EQ(after.size(), (1 + Appended + Writers * Runs) * EntrySize);
    std::map<std::string, int> seen;
    for (const std::string& message : messagesOf(after))
        ++seen[message];
    for (int i = 0; i < Appended; ++i)
        EXPECT_EQ(seen["lock-free " + std::to_string(i)], 1) << i;
    for (int w = 0; w < Writers; ++w)
        for (int r = 0; r < Runs; ++r)
            EXPECT_EQ((seen["marklet " + std::to_string(w) + "." + std::to_string(r)]), 1);
}

// CR, LF, ESC and DEL in a message are stored as blanks and the tab is kept, so that each
// translation gives the entry exactly one line, with no escape sequence in it.
TEST_F(MarkletIntegrity, ControlCharactersOfAMessageAreStoredAsBlanks) {
    const std::string log = path("apps.log");
    writeFile(log, "");
    const std::string forged = "done\r\n20990101 00:00:00 000000000000 root\x1b[2J\tadmin\x7f";
    ASSERT_EQ(testkit::runProgram(testkit::marklet(), {log, forged}).exitCode, 0);
    std::string entry = readFile(log);
    ASSERT_EQ(entry.size(), EntrySize);
    const std::string stored = "done  20990101 00:00:00 000000000000 root [2J\tadmin ";
    EXPECT_EQ(entry, writertest::expectedEntry(entry, stored));
    for (const char* translator : {testkit::fennix(), testkit::fennixcd()}) {
        const std::string out = path("out.txt");
        std::filesystem::remove(out);
        ASSERT_EQ(testkit::runProgram(translator, {log, out}).exitCode, 0) << translator;
        std::string lines = readFile(out);
        EXPECT_EQ(lines.find('\x1b'), std::string::npos) << translator;
        EXPECT_EQ(lines.find('\r'), lines.size() - 2) << translator;
        EXPECT_NE(lines.find("root [2J\tadmin"), std::string::npos) << translator << lines;
    }
}

} // namespace
