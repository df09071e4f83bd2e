// show --cursor-file: each run goes on after the last entry the one before wrote, through a
// rotation by the journal; a log cut under the cursor is said and read from its start; a cursor
// that is none is refused; the cursor is replaced in one step, never written through a link
// at its hidden name, and a save that fails ends the run with the old cursor left whole.
#include "child_main.h"
#include "commands.h"
#include "cursor.h"
#include "frame.h"
#include "platform.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <string>
#include <vector>

namespace {

using testkit::readFile;
using testkit::runProgram;
using testkit::writeFile;

class CursorTest : public testkit::TempDirTest {
  protected:
    std::string log() const { return path("apps.log"); }
    std::string cursor() const { return path("ship.cursor"); }
    void append(const std::string& message) {
        auto run = runProgram(testkit::marklet(), {log(), message});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    // The messages that a show with the cursor writes, in order, one a line.
    testkit::RunResult ship(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"show", "--format", "csv", "--cursor-file", cursor()};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(log());
        return runProgram(TALLYSET_EXE, args);
    }
};

// The messages of csv lines: the last field, without its blanks.
std::vector<std::string> messagesOf(const std::string& csv) {
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < csv.size()) {
        std::size_t end = csv.find('\n', start);
        std::string line = csv.substr(start, end - start);
        std::size_t comma = line.rfind(',');
        std::string message = line.substr(comma + 1);
        while (!message.empty() && (message.back() == ' ' || message.back() == '\r'))
            message.pop_back();
        if (message.size() >= 2 && message.front() == '"')
            message = message.substr(1, message.size() - 2);
        while (!message.empty() && message.back() == ' ')
            message.pop_back();
        messages.push_back(message);
        start = end == std::string::npos ? csv.size() : end + 1;
    }
    return messages;
}

const std::string Header = "Tallyset created by Ostrane Software's Marklet 1.0";

TEST_F(CursorTest, EachRunGoesOnAfterTheLastEntryWritten) {
    append("one");
    append("two");
    auto first = ship();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(messagesOf(first.out), (std::vector<std::string>{Header, "one", "two"}));
    EXPECT_EQ(readFile(cursor()).rfind("tallyset-cursor 1 ", 0), 0u) << readFile(cursor());

    auto again = ship();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "");

    append("three");
    // A filter passes entries over, and the cursor still moves past them.
    auto filtered = ship({"--grep", "nothing like it"});
    EXPECT_EQ(filtered.out, "");
    append("four");
    auto after = ship();
    EXPECT_EQ(messagesOf(after.out), (std::vector<std::string>{"four"})) << after.err;
    EXPECT_EQ(after.err, "");
    EXPECT_FALSE(testkit::fileExists(path(".ship.cursor.new")));
}

TEST_F(CursorTest, ARotationWhileDownIsFollowedThroughTheJournal) {
    append("one");
    ASSERT_EQ(ship().exitCode, 0);
    append("two");
    // Rotated twice while the shipper is down: both archives and the log, once each, in order.
    ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.1.log")}).exitCode, 0);
    append("three");
    ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.2.log")}).exitCode, 0);
    append("four");
    auto run = ship();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(messagesOf(run.out),
              (std::vector<std::string>{"two", Header, "three", Header, "four"}))
        << run.err;
    EXPECT_EQ(ship().out, "");
}

TEST_F(CursorTest, ALogCutUnderTheCursorIsSaidAndReadFromItsStart) {
    append("one");
    append("two");
    ASSERT_EQ(ship().exitCode, 0);
    // Cut back in place and written again: the entry the cursor names is gone.
    std::string bytes = readFile(log());
    ASSERT_EQ(::truncate(log().c_str(), 331), 0);
    append("new one");
    append("new two");
    auto run = ship();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("the entry the cursor names is no longer there (the log was cut); "
                           "starting from the start of the log"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(messagesOf(run.out), (std::vector<std::string>{Header, "new one", "new two"}));
}

TEST_F(CursorTest, WhatIsNoCursorIsRefusedAndLeftAsItIs) {
    append("one");
    const char* const refused[] = {
        "",
        "tallyset-cursor 1 1 2 331\n",
        "tallyset-cursor 2 1 2 331 0000000000000000\n",
        "tallyset-cursor 1 1 2 -331 0000000000000000\n",
        "tallyset-cursor 1 1 2 331 00000000000000zz\n",
        "tallyset-cursor 1 1 2 331 0000000000000000 more\n",
        "tallyset-cursor 1 1 2 0 0000000000000001\n",
    };
    for (const char* text : refused) {
        writeFile(cursor(), text);
        auto run = ship();
        EXPECT_EQ(run.exitCode, 3) << "'" << text << "'";
        EXPECT_NE(run.err.find("not a cursor of tallyset show"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readFile(cursor()), text);
    }
}

// What stands at the hidden name of the save is removed before a line goes out (a link's name,
// never what it names), or, when it may not be removed, refused before a line goes out: a run
// that wrote its lines and then could not save its place would write them again every time.
// The lock's name the same: no run holds a lock through what is no file, and the lock file is
// made in its place.
TEST_F(CursorTest, TheHiddenNameIsClearedOrRefusedBeforeALineIsShown) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& hidden, const std::string& folder);
        const char* refused; // the words of the refusal, or null when the run goes on
    };
    const Case cases[] = {
        {"an empty folder",
         [](const std::string& hidden, const std::string&) {
             ASSERT_EQ(::mkdir(hidden.c_str(), 0700), 0);
         },
         nullptr},
        {"a folder that holds a file",
         [](const std::string& hidden, const std::string&) {
             ASSERT_EQ(::mkdir(hidden.c_str(), 0700), 0);
             writeFile(hidden + "/inside", "keep me");
         },
         "a folder stands at the cursor's %s name and cannot be removed (Directory not empty)"},
        {"a FIFO",
         [](const std::string& hidden, const std::string&) {
             ASSERT_EQ(::mkfifo(hidden.c_str(), 0600), 0);
         },
         nullptr},
        {"a symbolic link to a file",
         [](const std::string& hidden, const std::string& folder) {
             ASSERT_EQ(::symlink((folder + "/victim").c_str(), hidden.c_str()), 0);
         },
         nullptr},
        {"a symbolic link to a folder",
         [](const std::string& hidden, const std::string& folder) {
             ASSERT_EQ(::symlink((folder + "/victim-folder").c_str(), hidden.c_str()), 0);
         },
         nullptr},
    };
    for (const char* which : {"hidden", "lock"}) {
        const std::string hidden =
            path(std::string(".ship.cursor.") + (std::strcmp(which, "lock") == 0 ? "lock" : "new"));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at the " + which + " name");
            append("one");
            writeFile(path("victim"), "keep me");
            ASSERT_EQ(::mkdir(path("victim-folder").c_str(), 0700), 0);
            writeFile(path("victim-folder/inside"), "keep me");
            ::unlink(hidden.c_str()); // the lock file of the runs before
            c.plant(hidden, dir);
            auto run = ship();
            if (c.refused != nullptr) {
                EXPECT_EQ(run.exitCode, 3) << run.err;
                EXPECT_EQ(run.out, "");
                char refused[256];
                std::snprintf(refused, sizeof refused, c.refused, which);
                EXPECT_NE(run.err.find(hidden + ": " + refused), std::string::npos) << run.err;
                EXPECT_EQ(readFile(hidden + "/inside"), "keep me");
                EXPECT_FALSE(testkit::fileExists(cursor()));
                ASSERT_EQ(::unlink((hidden + "/inside").c_str()), 0);
                ASSERT_EQ(::rmdir(hidden.c_str()), 0);
                run = ship();
            }
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(messagesOf(run.out), (std::vector<std::string>{Header, "one"})) << run.err;
            EXPECT_EQ(readFile(path("victim")), "keep me");
            EXPECT_EQ(readFile(path("victim-folder/inside")), "keep me");
            struct stat left {};
            if (std::strcmp(which, "lock") == 0) {
                ASSERT_EQ(::lstat(hidden.c_str(), &left), 0);
                EXPECT_TRUE(S_ISREG(left.st_mode));
            } else {
                EXPECT_NE(::lstat(hidden.c_str(), &left), 0);
            }
            EXPECT_EQ(readFile(cursor()).rfind("tallyset-cursor 1 ", 0), 0u);
            EXPECT_EQ(ship().out, "");
            for (const std::string& name :
                 {log(), cursor(), path("victim"), path("victim-folder/inside")})
                ::unlink(name.c_str());
            ::rmdir(path("victim-folder").c_str());
            ::unlink(hidden.c_str());
        }
    }
}

// What a cursor cannot keep is refused before anything is read: standard input, which has no
// place to come back to, and a second log.
TEST_F(CursorTest, ACursorKeepsThePlaceOfOneLogOnly) {
    append("one");
    struct Case {
        std::vector<std::string> logs;
        const char* told;
    };
    const Case cases[] = {
        {{log(), path("other.log")}, "show: a cursor follows one log"},
        {{"-"}, "show: --cursor-file keeps the place of a log, not of standard input"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"show", "--cursor-file", cursor()};
        args.insert(args.end(), c.logs.begin(), c.logs.end());
        auto run = runProgram(TALLYSET_EXE, args);
        EXPECT_EQ(run.exitCode, 2) << c.told;
        EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(testkit::fileExists(cursor()));
    }
}

// -n chooses where a cursor without a place yet begins, as it does for show; once the cursor has
// a place, that place decides.
TEST_F(CursorTest, ACursorWithoutAPlaceBeginsWhereLinesSays) {
    append("one");
    append("two");
    append("three");
    auto first = ship({"-n", "2"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(messagesOf(first.out), (std::vector<std::string>{"two", "three"}));
    append("four");
    auto next = ship({"-n", "2"});
    EXPECT_EQ(messagesOf(next.out), (std::vector<std::string>{"four"})) << next.err;
    // -n 0: nothing of what is there now, everything that comes later.
    ::unlink(cursor().c_str());
    EXPECT_EQ(ship({"-n", "0"}).out, "");
    append("five");
    EXPECT_EQ(messagesOf(ship().out), (std::vector<std::string>{"five"}));
}

// Two shippers on one cursor would each remove the hidden file of the other's save and send the
// same entries twice: while one runs, another is refused at once, and may go once it is done.
TEST_F(CursorTest, ASecondUserOfACursorIsRefusedAtOnce) {
    append("one");
    pid_t follower = ::fork();
    ASSERT_GE(follower, 0);
    if (follower == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execl(TALLYSET_EXE, "tallyset", "show", "--follow", "--cursor-file", cursor().c_str(),
                log().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 400 && !testkit::fileExists(cursor()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(testkit::fileExists(cursor()));
    std::string saved = readFile(cursor());
    auto second = ship();
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_NE(second.err.find("ship.cursor: the cursor is in use"), std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(readFile(cursor()), saved);
    ::kill(follower, SIGTERM);
    int status = 0;
    ::waitpid(follower, &status, 0);
    append("two");
    auto after = ship();
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(messagesOf(after.out), (std::vector<std::string>{"two"}));
}

// An archive in the log's own folder, named by another path to it ("/abs/apps-a.log" for a log
// given as "apps.log"), is the archive beside the log: the cursor goes on in it, whether rotate
// wrote the journal line or an older journal recorded the archive by that path.
TEST_F(CursorTest, AnArchiveInTheLogsFolderSpelledAnotherWayIsRead) {
    for (bool olderJournal : {false, true}) {
        std::string archive = path("apps-a.log");
        testkit::RunOptions here;
        here.workingDir = dir;
        auto shipHere = [&] {
            return runProgram(
                TALLYSET_EXE,
                {"show", "--format", "csv", "--cursor-file", "ship.cursor", "apps.log"}, here);
        };
        append("one");
        ASSERT_EQ(shipHere().exitCode, 0);
        append("two");
        auto rotated = runProgram(TALLYSET_EXE, {"rotate", "apps.log", archive}, here);
        ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
        std::string journal = path(".apps.log.rotations");
        if (olderJournal) {
            std::string text = readFile(journal);
            std::size_t at = text.find(" apps-a.log ");
            ASSERT_NE(at, std::string::npos) << text;
            writeFile(journal, text.replace(at + 1, 10, archive));
        }
        append("three");
        auto run = shipHere();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(messagesOf(run.out), (std::vector<std::string>{"two", Header, "three"}))
            << olderJournal << ": " << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& name : {log(), archive, journal, cursor()})
            ::unlink(name.c_str());
    }
}

// The cursor's place is in an archive that has since been removed, compressed by gzip or
// replaced by a .gz that is damaged. A compressed one is read inflated, from the cursor's entry
// on; of one that is gone or not the archive, the run says which archive and how many entries of
// it are not written. Then every later archive that is still there is shipped, and the log,
// never passing one over.
TEST_F(CursorTest, AGoneArchiveOfTheCursorIsSaidAndEveryLaterOneShipped) {
    enum class Then { removed, compressed, compressedByRotate, damagedGz };
    struct Case {
        const char* what;
        Then then;
        std::vector<std::string> shipped;
        std::string told; // standard error, after "tallyset: <apps.1.log>: "
    };
    const std::string notWritten = "; 1 entry after byte 662 not written\n";
    const Case cases[] = {
        {"removed",
         Then::removed,
         {Header, "three", Header, "four"},
         "the log rotated out to this name is gone, and no compressed copy of it stands beside it "
         "(removed?)" +
             notWritten},
        {"compressed by gzip", Then::compressed, {"two", Header, "three", Header, "four"}, ""},
        {"every archive compressed by rotate --compress",
         Then::compressedByRotate,
         {"two", Header, "three", Header, "four"},
         ""},
        {"a .gz that is not the archive",
         Then::damagedGz,
         {Header, "three", Header, "four"},
         "not the log that was rotated out to this name (another file took it): not read" +
             notWritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        append("one");
        ASSERT_EQ(ship().exitCode, 0);
        append("two");
        ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.1.log")}).exitCode, 0);
        append("three");
        ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.2.log")}).exitCode, 0);
        append("four");
        if (c.then == Then::compressed) {
            ASSERT_EQ(runProgram(testkit::gzipProgram(), {path("apps.1.log")}).exitCode, 0);
        } else if (c.then == Then::compressedByRotate) {
            auto compress =
                runProgram(TALLYSET_EXE, {"rotate", "--compress", "--min-size", "1G", log()});
            ASSERT_EQ(compress.exitCode, 0) << compress.err;
            ASSERT_TRUE(testkit::fileExists(path("apps.2.log.gz")));
        } else {
            if (c.then == Then::damagedGz)
                writeFile(path("apps.1.log.gz"), "\x1f\x8b as gzip leaves it");
            ASSERT_EQ(::unlink(path("apps.1.log").c_str()), 0);
        }
        auto run = ship();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(messagesOf(run.out), c.shipped) << run.err;
        EXPECT_EQ(run.err, c.told.empty() ? "" : "tallyset: " + path("apps.1.log") + ": " + c.told);
        EXPECT_EQ(ship().out, "");
        for (const std::string& name :
             {log(), path("apps.2.log"), path("apps.1.log.gz"), path("apps.2.log.gz"),
              path(".apps.log.rotations"), cursor()})
            ::unlink(name.c_str());
    }
}

// Rotated twice on another system while the shipper was down: the files are found by what they
// hold, as the journal's content lines tell it, and every entry is shipped once; even with the
// cursor's own archive gone, when the cursor stood at its end. An older journal has no content to
// go by: what cannot be told is said, never passed over in silence.
TEST_F(CursorTest, AJournalWrittenOnAnotherSystemIsFollowedByWhatTheFilesHold) {
    struct Case {
        const char* what;
        bool withContent;
        bool removeFirst; // the cursor's own archive, whose end the cursor stands at
        std::vector<std::string> shipped;
        std::vector<std::string> told; // parts of the lines on standard error, in order
    };
    const Case cases[] = {
        {"content", true, false, {"two", Header, "three", Header, "four"}, {}},
        {"content, the cursor's archive gone",
         true,
         true,
         {Header, "three", Header, "four"},
         {"apps.1.log: the log rotated out to this name is gone, and no compressed copy of it "
          "stands beside it (removed?); 0 entries after byte 993 not written"}},
        {"an older journal",
         false,
         false,
         {"two", Header, "four"},
         {"apps.2.log: not the log that was rotated out to this name (another file took it), or "
          "the journal was written on another system",
          "the rotation journal, written on another system without content lines, cannot tell"}},
    };
    for (const Case& c : cases) {
        append("one");
        if (c.removeFirst) append("two");
        ASSERT_EQ(ship().exitCode, 0);
        if (!c.removeFirst) append("two");
        ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.1.log")}).exitCode, 0);
        append("three");
        ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.2.log")}).exitCode, 0);
        append("four");
        std::string journal = path(".apps.log.rotations");
        writeFile(journal, testkit::journalWrittenElsewhere(readFile(journal), c.withContent));
        if (c.removeFirst) {
            ASSERT_EQ(::unlink(path("apps.1.log").c_str()), 0);
        }
        auto run = ship();
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        EXPECT_EQ(messagesOf(run.out), c.shipped) << c.what << ": " << run.err;
        std::vector<std::string> lines = testkit::splitLines(run.err);
        ASSERT_EQ(lines.size(), c.told.size()) << c.what << ": " << run.err;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(c.told[i]), std::string::npos) << c.what << ": " << lines[i];
        EXPECT_EQ(ship().out, "") << c.what;
        for (const std::string& name :
             {log(), path("apps.1.log"), path("apps.2.log"), journal, cursor()})
            ::unlink(name.c_str());
    }
}

// Rotated twice within one second on another system, the file in between holding its header
// alone, so that the new log's header is that file's byte for byte: whether the cursor stood
// before both rotations or in the file in between, each file is shipped once, nothing passed
// over.
TEST_F(CursorTest, TwoRotationsInOneSecondOfAnotherSystemShipEveryEntryOnce) {
    struct Case {
        const char* what;
        bool shipBetween; // the cursor stands at the end of the file in between
        std::vector<std::string> shipped;
    };
    const Case cases[] = {
        {"cursor before both", false, {Header, Header, "four"}},
        {"cursor in the file in between", true, {Header, "four"}},
    };
    std::string journal = path(".apps.log.rotations");
    for (const Case& c : cases) {
        bool tried = false;
        for (int attempt = 0; attempt < 5 && !tried; ++attempt) {
            for (const std::string& name :
                 {log(), path("apps.1.log"), path("apps.2.log"), journal, cursor()})
                ::unlink(name.c_str());
            append("one");
            ASSERT_EQ(ship().exitCode, 0);
            ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.1.log")}).exitCode, 0);
            if (c.shipBetween) {
                ASSERT_EQ(messagesOf(ship().out), std::vector<std::string>{Header}) << c.what;
            }
            ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.2.log")}).exitCode, 0);
            if (readFile(path("apps.2.log")) != readFile(log()))
                continue; // the second turned between the two: once more
            tried = true;
            append("four");
            writeFile(journal, testkit::journalWrittenElsewhere(readFile(journal), true));
            auto run = ship();
            EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
            EXPECT_EQ(messagesOf(run.out), c.shipped) << c.what << ": " << run.err;
            EXPECT_EQ(run.err, "") << c.what;
            EXPECT_EQ(ship().out, "") << c.what;
        }
        EXPECT_TRUE(tried) << c.what << ": no two rotations fell within one second";
    }
}

std::int64_t failingReplace(const char*, const char*) {
    return -osError.io;
}

// In the child of runMainInChild: standard error into file, and getopt set to begin anew.
void prepareChild(const std::string& file) {
    int err = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::close(err);
    optind = 0;
}

int showMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return showCommand(argc, argv);
}

TEST_F(CursorTest, ASaveThatFailsEndsTheRunAndLeavesTheOldCursor) {
    append("one");
    ASSERT_EQ(ship().exitCode, 0);
    std::string saved = readFile(cursor());
    append("two");
    std::string errFile = path("err");
    auto run = testkit::runMainInChild(
        showMain, {"show", "--format", "csv", "--cursor-file", cursor(), log()}, [&](int) {
            prepareChild(errFile);
            platform.replace = failingReplace;
        });
    EXPECT_EQ(run.exitCode, 3) << readFile(errFile);
    EXPECT_NE(readFile(errFile).find("ship.cursor"), std::string::npos) << readFile(errFile);
    EXPECT_EQ(readFile(cursor()), saved);
    EXPECT_FALSE(testkit::fileExists(path(".ship.cursor.new")));
    // The line was written before the save failed: the next run writes it again, never loses it.
    auto next = ship();
    EXPECT_EQ(messagesOf(next.out), (std::vector<std::string>{"two"}));
}

// The seam's memory, refused at its refusedAllocation-th call (0: never).
int allocations = 0;
int refusedAllocation = 0;
void* countedAllocate(std::size_t size) {
    if (++allocations == refusedAllocation) return nullptr;
    return nativePlatform.allocate(size);
}

// The filter's lists are had through the seam: memory refused for any of them is said, with
// status 3; a pattern refused among others frees those made before it and no more.
TEST_F(CursorTest, TheFiltersMemoryRefusedIsSaidAndAPatternRefusedFreesNoMore) {
    append("one");
    struct Case {
        int refused;
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {1, {"show", log()}, 3, "out of memory"},
        {2, {"show", log()}, 3, "out of memory"},
        {3, {"show", log()}, 3, "out of memory"},
        {0,
         {"show", "--grep", "o.e", "--grep", "(", "--grep", "t.o", log()},
         2,
         "not an extended regular expression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        std::string errFile = path("err");
        auto run = testkit::runMainInChild(showMain, c.args, [&](int) {
            prepareChild(errFile);
            allocations = 0;
            refusedAllocation = c.refused;
            platform.allocate = countedAllocate;
        });
        EXPECT_EQ(run.exitCode, c.status) << readFile(errFile);
        EXPECT_NE(readFile(errFile).find(c.said), std::string::npos) << readFile(errFile);
        EXPECT_EQ(run.console, "");
    }
}

// A share that hands over at most readPiece bytes a read, however many were asked for.
std::size_t readPiece = 0;
std::int64_t pieceRead(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    return nativePlatform.readAt(file, buffer, count < readPiece ? count : readPiece, offset);
}

// A read that hands over part of the cursor's line or of the entry it names is read on, never
// taken for the whole: neither a cursor refused nor the log shipped again from its start.
TEST_F(CursorTest, AShortReadOfTheCursorOrItsEntryIsReadOn) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{40}, std::size_t{330}}) {
        SCOPED_TRACE(piece);
        std::remove(log().c_str());
        std::remove(cursor().c_str());
        append("one");
        ASSERT_EQ(ship().exitCode, 0);
        append("two");
        std::string errFile = path("err");
        auto run = testkit::runMainInChild(
            showMain, {"show", "--format", "csv", "--cursor-file", cursor(), log()}, [&](int) {
                prepareChild(errFile);
                readPiece = piece;
                platform.readAt = pieceRead;
            });
        EXPECT_EQ(run.exitCode, 0) << readFile(errFile);
        EXPECT_EQ(readFile(errFile), "");
        EXPECT_EQ(messagesOf(run.console), (std::vector<std::string>{"two"}));
    }
}

// Standard output that fails at its third write: the blocks before it went out.
int consoleWrites = 0;
std::int64_t failingThirdWrite(const char* bytes, std::size_t count) {
    if (++consoleWrites == 3) return -osError.io;
    return nativePlatform.consoleWrite(bytes, count);
}

TEST_F(CursorTest, ThePlaceIsSavedWithEveryBlockThatWentOut) {
    // Enough entries for several blocks of output; the run fails in the middle of them, and the
    // next run writes exactly what the failed one did not.
    std::string bytes;
    for (int i = 0; i < 50000; ++i)
        bytes += testkit::handEntry({.message = "entry " + std::to_string(i)});
    writeFile(log(), bytes);
    auto whole = runProgram(TALLYSET_EXE, {"show", "--format", "csv", log()});
    ASSERT_EQ(whole.exitCode, 0);
    std::string errFile = path("err");
    auto failed = testkit::runMainInChild(
        showMain, {"show", "--format", "csv", "--cursor-file", cursor(), log()}, [&](int) {
            prepareChild(errFile);
            consoleWrites = 0;
            platform.consoleWrite = failingThirdWrite;
        });
    EXPECT_EQ(failed.exitCode, 6) << readFile(errFile);
    ASSERT_GT(failed.console.size(), 0u);
    ASSERT_LT(failed.console.size(), whole.out.size());
    auto rest = ship();
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_EQ(failed.console.size() + rest.out.size(), whole.out.size());
    EXPECT_TRUE(failed.console + rest.out == whole.out);
}

// The inode that a cursor file names.
std::string inodeOfCursor(const std::string& text) {
    // tallyset-cursor 1 <device> <inode> ...
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field)
        at = text.find(' ', at) + 1;
    return text.substr(at, text.find(' ', at) - at);
}

TEST_F(CursorTest, AfterARotationTheCursorStaysWithTheNewLog) {
    // A follower reads the rotated file a few seconds longer; the cursor must name the new log
    // all the while, or a shipper killed then would send the new log again from its start.
    append("one");
    pid_t follower = ::fork();
    ASSERT_GE(follower, 0);
    if (follower == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execl(TALLYSET_EXE, "tallyset", "show", "--follow", "--cursor-file", cursor().c_str(),
                log().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto waitForCursor = [&](const std::string& offset) {
        for (int i = 0; i < 400; ++i) {
            std::string text = testkit::fileExists(cursor()) ? readFile(cursor()) : "";
            if (text.find(" " + offset + " ") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    EXPECT_TRUE(waitForCursor("662"));
    ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.1.log")}).exitCode, 0);
    append("two");
    struct stat st {};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    std::string inode = std::to_string(st.st_ino);
    // Once the follower has gone on to the new log (its header entry and "two")...
    auto onNewLog = [&] {
        std::string text = readFile(cursor());
        return inodeOfCursor(text) == inode && text.find(" 662 ") != std::string::npos;
    };
    for (int i = 0; i < 400 && !onNewLog(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(onNewLog()) << readFile(cursor());
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(inodeOfCursor(readFile(cursor())), inode);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(follower, SIGTERM);
    int status = 0;
    ::waitpid(follower, &status, 0);
    EXPECT_EQ(inodeOfCursor(readFile(cursor())), inode);
}

// Every cursor a run saves, in order, one a line, in savedCursors.
std::string savedCursors;
std::int64_t recordingReplace(const char* from, const char* to) {
    std::string text = readFile(from);
    int fd = ::open(savedCursors.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) {
        if (::write(fd, text.data(), text.size()) < 0) ::_exit(121);
        ::close(fd);
    }
    return nativePlatform.replace(from, to);
}

TEST_F(CursorTest, ALateWritersEntryInTheRotatedFileLeavesTheCursorOnTheNewLog) {
    // A writer without the lock lands an entry in the file just rotated out after the follower
    // went on to the new log: it is shipped once, and the cursor never goes back to the old
    // file, or the next run would ship the new log's entries again.
    append("one");
    savedCursors = path("saves");
    std::string errFile = path("err");
    std::string pidFile = path("pid");
    testkit::ChildMainRun follower;
    std::thread run([&] {
        follower = testkit::runMainInChild(
            showMain, {"show", "--follow", "--format", "csv", "--cursor-file", cursor(), log()},
            [&](int) {
                prepareChild(errFile);
                platform.replace = recordingReplace;
                writeFile(pidFile, std::to_string(::getpid()));
            });
    });
    auto cursorSays = [&](const std::string& inode, const std::string& offset) {
        for (int i = 0; i < 500; ++i) {
            std::string text = testkit::fileExists(cursor()) ? readFile(cursor()) : "";
            if ((inode.empty() || inodeOfCursor(text) == inode) &&
                text.find(" " + offset + " ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    EXPECT_TRUE(cursorSays("", "662"));
    ASSERT_EQ(runProgram(TALLYSET_EXE, {"rotate", log(), path("apps.1.log")}).exitCode, 0);
    append("two");
    struct stat st {};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    std::string inode = std::to_string(st.st_ino);
    EXPECT_TRUE(cursorSays(inode, "662")) << readFile(cursor());
    int late = ::open(path("apps.1.log").c_str(), O_WRONLY | O_APPEND);
    std::string entry = testkit::handEntry({.message = "late"});
    ASSERT_EQ(::write(late, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
    ::close(late);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // the old file is read on
    ::kill(std::stoi(readFile(pidFile)), SIGTERM);
    run.join();
    EXPECT_EQ(messagesOf(follower.console),
              (std::vector<std::string>{Header, "one", Header, "two", "late"}))
        << readFile(errFile);
    // Once on the new log, never back on the old file.
    std::vector<std::string> saves = testkit::splitLines(readFile(savedCursors));
    std::size_t onNew = 0;
    while (onNew < saves.size() && inodeOfCursor(saves[onNew]) != inode)
        ++onNew;
    ASSERT_LT(onNew, saves.size()) << readFile(savedCursors);
    for (std::size_t i = onNew; i < saves.size(); ++i)
        EXPECT_EQ(inodeOfCursor(saves[i]), inode) << readFile(savedCursors);
    EXPECT_EQ(inodeOfCursor(readFile(cursor())), inode);
    auto next = ship();
    EXPECT_EQ(next.out, "") << next.err;
}

} // namespace
