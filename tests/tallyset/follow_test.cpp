// tallyset show --follow when things go wrong around it: a reader that goes away, a log cut back
// and written again by another tool, rotations that pass while the follower is held up.
#include "testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testkit::csvMessages;
using testkit::HandEntry;
using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
using testkit::splitLines;
using testkit::writeFile;

const char* tallyset() {
    return TALLYSET_EXE;
}

std::string entryWith(const std::string& message) {
    HandEntry entry;
    entry.message = message;
    return handEntry(entry);
}

std::string entriesWith(const std::vector<std::string>& messages) {
    std::string bytes;
    for (const std::string& message : messages)
        bytes += entryWith(message);
    return bytes;
}

// tallyset started in the background with the default key, its standard output going to out
// (a file name) or to the descriptor outFd, its standard error to err.
pid_t startTallyset(const std::vector<std::string>& args, const std::string& out, int outFd,
                    const std::string& err) {
    pid_t child = ::fork();
    if (child == 0) {
        int fd = outFd >= 0 ? outFd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(errFd, 2);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        std::vector<char*> argv = {const_cast<char*>(tallyset())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(tallyset(), argv.data());
        ::_exit(127);
    }
    return child;
}

// Waits up to timeoutMs for the child's end; answers its wait status, or -1 when it still runs
// (it is then killed and reaped).
int awaitEnd(pid_t child, int timeoutMs) {
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (::waitpid(child, &status, WNOHANG) == child) return status;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// Waits up to timeoutMs (five seconds unless told) for file to hold count lines; answers its
// lines.
std::vector<std::string> awaitLines(const std::string& file, std::size_t count,
                                    int timeoutMs = 5000) {
    std::vector<std::string> lines;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        lines = splitLines(readFile(file));
        if (lines.size() >= count) break;
        ::usleep(20000);
    }
    return lines;
}

// How long a test waits for what a follower does after a change that wakes it: long enough for
// a loaded machine, and only waited out when the follower fails.
constexpr int FollowerWaitMs = 20000;

// Waits up to FollowerWaitMs for file to hold text; answers whether it does.
bool awaitText(const std::string& file, const std::string& text) {
    for (int waited = 0; waited < FollowerWaitMs; waited += 20) {
        if (readFile(file).find(text) != std::string::npos) return true;
        ::usleep(20000);
    }
    return false;
}

void appendEntries(const std::string& log, const std::vector<std::string>& messages) {
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << log;
    std::string bytes = entriesWith(messages);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A follower of a log, its output in files of the test's folder.
struct Follower {
    pid_t pid;
    std::string out;
    std::string err;
};

class FollowTest : public testkit::TempDirTest {
  protected:
    Follower follow(const std::string& log) {
        Follower follower{0, path("follow.out"), path("follow.err")};
        follower.pid = startTallyset({"show", "--follow", "--format", "csv", log}, follower.out, -1,
                                     follower.err);
        return follower;
    }
};

// Holds the follower still: answers once it is stopped for certain.
void holdUp(const Follower& follower) {
    ::kill(follower.pid, SIGSTOP);
    int status = 0;
    ::waitpid(follower.pid, &status, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status));
}

void letGo(const Follower& follower) {
    ::kill(follower.pid, SIGCONT);
}

void stop(const Follower& follower) {
    ::kill(follower.pid, SIGTERM);
    // A follower that a test holds up takes the signal only once it goes on.
    ::kill(follower.pid, SIGCONT);
    int status = 0;
    ::waitpid(follower.pid, &status, 0);
}

// show whose reader reads a little and goes away: it ends at once, by SIGPIPE as cat does, and
// says nothing, whether it was writing (a log larger than a pipe and the output block hold) or
// following an idle log.
TEST_F(FollowTest, AReaderThatGoesAwayEndsShowAtOnceAndQuietly) {
    std::string small = path("small.log");
    writeFile(small, entriesWith({"header", "one", "two"}));
    std::string big = path("big.log");
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += entryWith("entry " + std::to_string(i));
    writeFile(big, bytes);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"show of a large log", {"show", big}},
        {"follower of a large log", {"show", "--follow", big}},
        {"idle follower", {"show", "--follow", small}},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0); // the child keeps no read end
        pid_t child = startTallyset(c.args, "", ends[1], path("err"));
        ::close(ends[1]);
        char piece[512];
        ASSERT_GT(::read(ends[0], piece, sizeof piece), 0) << c.what;
        ::close(ends[0]);
        int status = awaitEnd(child, 5000);
        ASSERT_NE(status, -1) << c.what << ": still running after its reader had gone";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << c.what << " " << status;
        EXPECT_EQ(readFile(path("err")), "") << c.what;
    }
}

// Another tool cut the log back and wrote it past the follower's old end while the follower was
// held up: the entry before its offset is another now, so it says so and reads the log again
// from its start. A log that only grew is read on without a word.
TEST_F(FollowTest, ALogCutBackAndWrittenAgainIsReadAgainFromItsStart) {
    struct Case {
        bool cut;
        std::vector<std::string> after;    // the log's entries once the follower goes on
        std::vector<std::string> expected; // everything the follower writes
    };
    const Case cases[] = {
        {true,
         {"new header", "n1", "n2", "n3", "n4"},
         {"header", "a", "b", "new header", "n1", "n2", "n3", "n4"}},
        {true, {"new header", "n1", "n2"}, {"header", "a", "b", "new header", "n1", "n2"}},
        {false, {"header", "a", "b", "c", "d"}, {"header", "a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        std::string log = path("apps.log");
        writeFile(log, entriesWith({"header", "a", "b"}));
        ::unlink(path("follow.out").c_str());
        Follower follower = follow(log);
        EXPECT_EQ(awaitLines(follower.out, 3).size(), 3u);
        holdUp(follower);
        if (c.cut) {
            // As copytruncate leaves it: the same file, cut to nothing, then written anew.
            ASSERT_EQ(::truncate(log.c_str(), 0), 0);
            int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            std::string fresh = entriesWith(c.after);
            ASSERT_EQ(::write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
            ::close(fd);
        } else {
            int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            std::string more = entriesWith({"c", "d"});
            ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
            ::close(fd);
        }
        letGo(follower);
        awaitLines(follower.out, c.expected.size());
        ::usleep(200000); // nothing more, nothing twice
        stop(follower);
        EXPECT_EQ(csvMessages(readFile(follower.out)), c.expected) << c.cut;
        std::string err = readFile(follower.err);
        if (c.cut)
            EXPECT_NE(err.find("from its start"), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        ::unlink(log.c_str());
    }
}

void logWithMarklet(const std::string& log, const std::string& message) {
    testkit::RunResult run = runProgram(testkit::marklet(), {log, message});
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

void rotate(const std::string& log, const std::string& archive) {
    testkit::RunResult run = runProgram(tallyset(), {"rotate", log, archive});
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

const std::string Header = "Tallyset created by Ostrane Software's Marklet 1.0";

// Rotated three times while the follower was held up: it finishes the file it had open, then
// reads each file that the log's name held in between from its archive, then the log; the same
// where the archives were compressed meanwhile (rotate --compress), read inflated.
TEST_F(FollowTest, AFollowerHeldUpWhileTheLogIsRotatedAgainAndAgainWritesEveryFileOnce) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        logWithMarklet(log, "a1");
        Follower follower = follow(log);
        EXPECT_EQ(awaitLines(follower.out, 2).size(), 2u);
        holdUp(follower);
        logWithMarklet(log, "a2");
        rotate(log, path("apps.log.1"));
        logWithMarklet(log, "b1");
        rotate(log, path("apps.log.2"));
        logWithMarklet(log, "c1");
        logWithMarklet(log, "c2");
        rotate(log, path("apps.log.3"));
        logWithMarklet(log, "d1");
        if (compressed) {
            testkit::RunResult run =
                runProgram(tallyset(), {"rotate", "--compress", "--min-size", "1G", log});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ASSERT_TRUE(std::filesystem::exists(path("apps.log.2.gz")));
            ASSERT_FALSE(std::filesystem::exists(path("apps.log.2")));
        }
        letGo(follower);
        const std::vector<std::string> expected = {Header, "a1", "a2", Header, "b1",
                                                   Header, "c1", "c2", Header, "d1"};
        awaitLines(follower.out, expected.size());
        logWithMarklet(log, "d2");
        awaitLines(follower.out, expected.size() + 1);
        ::usleep(200000); // nothing more, nothing twice
        stop(follower);
        std::vector<std::string> all = expected;
        all.push_back("d2");
        EXPECT_EQ(csvMessages(readFile(follower.out)), all);
        EXPECT_EQ(readFile(follower.err), "");
    }
}

// The journal as another system writes it for the same files: identities that mean nothing
// here, and, as an older journal, perhaps no content lines.
std::string writtenElsewhere(const std::string& journal, bool withContent) {
    std::string out;
    for (const std::string& line : splitLines(journal)) {
        if (line.rfind("content ", 0) == 0 && !withContent) continue;
        if (line.rfind("rotation ", 0) != 0) {
            out += line + "\n";
            continue;
        }
        std::istringstream fields(line);
        std::string tag, rest;
        unsigned long long device = 0, inode = 0, newDevice = 0, newInode = 0;
        fields >> tag >> device >> inode >> newDevice >> newInode;
        std::getline(fields, rest);
        out += "rotation 3735928559 " + std::to_string(inode + 1000003) + " 3735928559 " +
               std::to_string(newInode + 1000003) + rest + "\n";
    }
    return out;
}

// Rotated twice on another system while the follower was held up: the journal's identities mean
// nothing here, and the files are found by what they hold; every file is written once, in order.
// An older journal without content lines cannot tell the archive in between: that is said.
TEST_F(FollowTest, AJournalOfAnotherSystemIsFollowedByWhatTheFilesHold) {
    struct Case {
        bool withContent;
        std::vector<std::string> expected;
        std::size_t told; // lines on standard error
    };
    const Case cases[] = {
        {true, {Header, "a1", Header, "b1", Header, "c1"}, 0},
        {false, {Header, "a1", Header, "c1"}, 2},
    };
    for (const Case& c : cases) {
        std::string log = path("apps.log");
        ::unlink(path("follow.out").c_str());
        logWithMarklet(log, "a1");
        Follower follower = follow(log);
        EXPECT_EQ(awaitLines(follower.out, 2).size(), 2u);
        holdUp(follower);
        rotate(log, path("apps.log.1"));
        logWithMarklet(log, "b1");
        rotate(log, path("apps.log.2"));
        logWithMarklet(log, "c1");
        std::string journal = path(".apps.log.rotations");
        writeFile(journal, writtenElsewhere(readFile(journal), c.withContent));
        letGo(follower);
        awaitLines(follower.out, c.expected.size());
        ::usleep(300000); // nothing more, nothing twice
        stop(follower);
        EXPECT_EQ(csvMessages(readFile(follower.out)), c.expected) << c.withContent;
        std::string err = readFile(follower.err);
        EXPECT_EQ(splitLines(err).size(), c.told) << err;
        if (c.told > 0) {
            EXPECT_NE(err.find(path("apps.log.2") + ": "), std::string::npos) << err;
        }
        for (const std::string& name : {log, path("apps.log.1"), path("apps.log.2"), journal})
            ::unlink(name.c_str());
    }
}

// Rotated twice within one second on another system, the file in between holding its header
// alone: the new log's header is that file's byte for byte, so by content the log could be the
// file the second rotation took. The archive, a file of its own, tells: the file in between is
// read from it, once, and the log after it.
TEST_F(FollowTest, TwoRotationsInOneSecondOfAnotherSystemSkipNothing) {
    std::string log = path("apps.log");
    std::string journal = path(".apps.log.rotations");
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const std::string& name : {log, path("apps.log.1"), path("apps.log.2"), journal,
                                        path("follow.out"), path("follow.err")})
            ::unlink(name.c_str());
        logWithMarklet(log, "a1");
        Follower follower = follow(log);
        EXPECT_EQ(awaitLines(follower.out, 2).size(), 2u);
        holdUp(follower);
        rotate(log, path("apps.log.1"));
        rotate(log, path("apps.log.2"));
        std::string between = readFile(path("apps.log.2"));
        if (between != readFile(log)) { // the second turned between the two: once more
            stop(follower);
            continue;
        }
        logWithMarklet(log, "c1");
        writeFile(journal, writtenElsewhere(readFile(journal), true));
        letGo(follower);
        const std::vector<std::string> expected = {Header, "a1", Header, Header, "c1"};
        awaitLines(follower.out, expected.size());
        ::usleep(300000); // nothing more, nothing twice
        stop(follower);
        EXPECT_EQ(csvMessages(readFile(follower.out)), expected);
        EXPECT_EQ(readFile(follower.err), "");
        return;
    }
    FAIL() << "no two rotations fell within one second";
}

// The archive of a file that the log's name held in between is no longer that file: it is read
// by no other name, through no link, and as no other file; the follower says which archive it
// passes over and why, and goes on with the rest.
TEST_F(FollowTest, AnArchiveThatIsNotTheRotatedLogIsNamedAndNotRead) {
    enum class Tamper { removed, link, other };
    struct Case {
        Tamper tamper;
        const char* what;
        const char* told; // part of the message on standard error
    };
    const Case cases[] = {
        {Tamper::removed, "removed", "gone"},
        {Tamper::link, "a link to another log", "symbolic link"},
        {Tamper::other, "another log under its name", "not the log that was rotated out"},
    };
    for (const Case& c : cases) {
        std::string log = path("apps.log");
        std::string secret = path("secret.log");
        writeFile(secret, entriesWith({"secret header", "secret"}));
        ::unlink(path("follow.out").c_str());
        logWithMarklet(log, "a1");
        Follower follower = follow(log);
        EXPECT_EQ(awaitLines(follower.out, 2).size(), 2u) << c.what;
        holdUp(follower);
        rotate(log, path("apps.log.1"));
        logWithMarklet(log, "b1");
        rotate(log, path("apps.log.2"));
        logWithMarklet(log, "c1");
        std::string between = path("apps.log.2");
        ASSERT_EQ(::unlink(between.c_str()), 0);
        if (c.tamper == Tamper::link) {
            ASSERT_EQ(::symlink(secret.c_str(), between.c_str()), 0);
        } else if (c.tamper == Tamper::other) {
            ASSERT_EQ(::rename(secret.c_str(), between.c_str()), 0);
        }
        letGo(follower);
        const std::vector<std::string> expected = {Header, "a1", Header, "c1"};
        awaitLines(follower.out, expected.size());
        ::usleep(200000);
        stop(follower);
        EXPECT_EQ(csvMessages(readFile(follower.out)), expected) << c.what;
        std::string err = readFile(follower.err);
        EXPECT_NE(err.find(between + ": "), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find(c.told), std::string::npos) << c.what << ": " << err;
        for (const std::string& name :
             {log, path("apps.log.1"), between, secret, path(".apps.log.rotations")})
            ::unlink(name.c_str());
    }
}

// The log's name comes to hold what is no log: a folder, a FIFO, a link to a device. The
// follower says what stands there, once, and goes on reading the file it held and waiting (a
// FIFO is never opened, so it holds nothing up); a log under the name again is followed as after
// a rotation.
TEST_F(FollowTest, WhatTakesTheLogsNameThatIsNoLogIsSaidOnce) {
    struct Case {
        const char* name;
        const char* told;
    };
    const Case cases[] = {
        {"folder.log", "the log's name now holds a folder, not a log file"},
        {"fifo.log", "the log's name now holds a FIFO (named pipe), not a log file"},
        {"device.log", "the log's name now holds a device, not a log file"},
    };
    std::vector<Follower> followers;
    for (const Case& c : cases) {
        std::string log = path(c.name);
        writeFile(log, entriesWith({"header", "a"}));
        Follower follower{0, log + ".out", log + ".err"};
        follower.pid = startTallyset({"show", "--follow", "--format", "csv", log}, follower.out, -1,
                                     follower.err);
        followers.push_back(follower);
    }
    for (std::size_t i = 0; i < followers.size(); ++i) {
        EXPECT_EQ(awaitLines(followers[i].out, 2, FollowerWaitMs).size(), 2u) << cases[i].name;
        std::string log = path(cases[i].name);
        ASSERT_EQ(::rename(log.c_str(), (log + ".old").c_str()), 0);
    }
    ASSERT_EQ(::mkdir(path("folder.log").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("fifo.log").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/null", path("device.log").c_str()), 0);
    for (std::size_t i = 0; i < followers.size(); ++i)
        EXPECT_TRUE(awaitText(followers[i].err, cases[i].told))
            << cases[i].name << ": " << readFile(followers[i].err);
    // The follower looks at the name after each read of its file, and a read goes only as far
    // as the file reached when it began: each of these entries, written once the one before is
    // shown, is read by a read of its own, so the last one shown means two more looks at the
    // name since it was told.
    const std::vector<std::string> later = {"c", "d", "e"};
    for (std::size_t k = 0; k < later.size(); ++k) {
        for (const Case& c : cases)
            appendEntries(path(c.name) + ".old", {later[k]});
        for (std::size_t i = 0; i < followers.size(); ++i)
            EXPECT_EQ(awaitLines(followers[i].out, 3 + k, FollowerWaitMs).size(), 3 + k)
                << cases[i].name;
    }
    for (std::size_t i = 0; i < followers.size(); ++i) {
        std::string err = readFile(followers[i].err);
        std::size_t at = err.find(cases[i].told);
        EXPECT_NE(at, std::string::npos) << cases[i].name << ": " << err;
        EXPECT_EQ(err.find(cases[i].told, at + 1), std::string::npos) << "said twice: " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(csvMessages(readFile(followers[i].out)),
                  (std::vector<std::string>{"header", "a", "c", "d", "e"}))
            << cases[i].name;
    }
    // A log under the name again.
    ::rmdir(path("folder.log").c_str());
    writeFile(path("folder.log"), entriesWith({"new header", "b"}));
    EXPECT_EQ(awaitLines(followers[0].out, 7, FollowerWaitMs).size(), 7u);
    for (const Follower& follower : followers)
        stop(follower);
    EXPECT_EQ(csvMessages(readFile(followers[0].out)),
              (std::vector<std::string>{"header", "a", "c", "d", "e", "new header", "b"}));
}

} // namespace
