// tallyset check and --repair on damaged logs and beside other runs: a repair never cuts or
// overwrites another writer's bytes, keeps foreign bytes at the end, says "clean" only of a log
// checked again afterwards, tells a wrong key and a missing header entry for what they are, and
// finds and removes the hidden files of killed runs, and only those. The cases with a writer
// that takes no lock run the command in-process in a forked child with one call of the seam
// hooked.
#include "child_main.h"
#include "commands.h"
#include "frame.h"
#include "logcreate.h"
#include "loglock.h"
#include "logrecord.h"
#include "platform.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using testkit::HandEntry;
using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
using testkit::writeFile;

constexpr std::size_t EntrySize = 331;
const std::string HeaderText = "Tallyset created by Ostrane Software's Marklet 1.0";

const char* tallyset() {
    return TALLYSET_EXE;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string headerEntry(const std::string& key = "A Velvet Lanterns Orchestra") {
    HandEntry header;
    header.message = HeaderText;
    header.key = key;
    return handEntry(header);
}

// A command's run in a forked child: its status, standard output and standard error.
struct InChild {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The log of the case that runs, for the hooks.
std::string hookedLog;
bool hookDone = false;

// Appends bytes to the hooked log as a writer that takes no lock does: one write at the end.
void appendLockFree(const std::string& bytes) {
    int fd = ::open(hookedLog.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::_Exit(99);
    ::close(fd);
}

int checkMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return checkCommand(argc, argv);
}
int rotateMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return rotateCommand(argc, argv);
}

// Runs command (checkMain or rotateMain) with args, after hook() has changed the seam.
InChild runHooked(int (*command)(int, char**), const std::vector<std::string>& args,
                  const std::string& log, const std::string& errFile,
                  const std::function<void()>& hook) {
    std::vector<std::string> argv = {"tallyset"};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::ChildMainRun run = testkit::runMainInChild(command, argv, [&](int) {
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::close(err);
        hookedLog = log;
        hookDone = false;
        optind = 0;
        hook();
    });
    return {run.exitCode, run.console, readFile(errFile)};
}

// The bytes of a writer that takes no lock, whose entry lies half in the log when the repair
// starts.
const std::string LockFreeEntry = handEntry({.message = "lock-free"});

// Another writer's whole entry appended right after the repair's own bytes land.
std::int64_t writeAtThenOtherAppends(OsFile file, const void* data, std::size_t count,
                                     std::int64_t offset) {
    std::int64_t n = nativePlatform.writeAt(file, data, count, offset);
    if (!hookDone) {
        hookDone = true;
        appendLockFree(LockFreeEntry);
    }
    return n;
}
std::int64_t appendThenOtherAppends(OsFile file, const void* data, std::size_t count) {
    std::int64_t n = nativePlatform.append(file, data, count);
    if (!hookDone) {
        hookDone = true;
        appendLockFree(LockFreeEntry);
    }
    return n;
}
// The writer whose entry is the torn tail finishes it just before the repair's bytes land.
std::int64_t otherFinishesThenWriteAt(OsFile file, const void* data, std::size_t count,
                                      std::int64_t offset) {
    if (!hookDone) {
        hookDone = true;
        appendLockFree(LockFreeEntry.substr(100));
    }
    return nativePlatform.writeAt(file, data, count, offset);
}
std::int64_t otherFinishesThenAppend(OsFile file, const void* data, std::size_t count) {
    if (!hookDone) {
        hookDone = true;
        appendLockFree(LockFreeEntry.substr(100));
    }
    return nativePlatform.append(file, data, count);
}

using RepairTest = testkit::TempDirTest;

// A writer that takes no lock appends while the repair is in flight: the repair keeps every
// byte of it, never writes over it, and the log ends whole.
TEST_F(RepairTest, ARepairBesideALockFreeWriterKeepsItsBytes) {
    const std::string whole = headerEntry() + handEntry({.message = "first"});
    struct Case {
        const char* what;
        std::string torn; // the log's tail before the repair
        std::function<void()> hook;
        std::string after; // the log afterwards
    };
    const Case cases[] = {
        {"another entry lands right after the padding",
         handEntry({.message = "torn"}).substr(0, 100),
         [] {
             platform.writeAt = writeAtThenOtherAppends;
             platform.append = appendThenOtherAppends;
         },
         whole + handEntry({.message = "torn"}).substr(0, 100) + std::string(231, '\0') +
             LockFreeEntry},
        {"the torn tail was an append in flight, which ends just before the padding",
         LockFreeEntry.substr(0, 100),
         [] {
             platform.writeAt = otherFinishesThenWriteAt;
             platform.append = otherFinishesThenAppend;
         },
         whole + LockFreeEntry},
    };
    for (const Case& c : cases) {
        const std::string log = path("apps.log");
        writeFile(log, whole + c.torn);
        InChild run = runHooked(checkMain, {"--repair", log}, log, path("err"), c.hook);
        EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.out << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        EXPECT_TRUE(contains(run.out, log + ": clean\n")) << c.what << run.out;
        std::string after = readFile(log);
        EXPECT_EQ(after.size(), c.after.size()) << c.what;
        EXPECT_TRUE(after == c.after) << c.what;
    }
}

// A tail that does not begin as an entry begins is foreign bytes: the repair keeps them in a
// file beside the log, named in its message, and cuts them off, so that the log reads whole and
// marklet's later entries are seen by every reader; a tail that begins as an entry is padded.
TEST_F(RepairTest, ForeignBytesAtTheEndAreKeptBesideTheLogNotPadded) {
    const std::string whole = headerEntry() + handEntry({.message = "first"});
    struct Case {
        const char* what;
        std::string tail;
        bool foreign;
    };
    const Case cases[] = {
        {"a line of text", "GARBAGE LINE\n", true},
        {"a second byte that is not the version's", std::string("\x65\x01zz", 4), true},
        {"a zero byte first", std::string(7, '\0'), true},
        {"the version word's first byte alone", "\x65", false},
        {"the version word and a little", std::string("\x65\x00\xc6\x07", 4), false},
        {"the version word, then no zero byte where the node address ends",
         handEntry().substr(0, 26) + "X" + handEntry().substr(27, 73), true},
        // Longer than an entry: marklet refuses to write after them and sends the user here.
        {"lines of text longer than an entry", std::string(12, 'x') + std::string(700, '\n'), true},
        {"zeros longer than an entry", std::string(2000, '\0'), true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const std::string log = path("apps.log");
        const std::string kept = log + ".foreign-662";
        writeFile(log, whole + c.tail);

        testkit::RunResult look = runProgram(tallyset(), {"check", log});
        EXPECT_EQ(look.exitCode, 1) << c.what;
        if (c.tail.size() < EntrySize) {
            EXPECT_EQ(contains(look.out, "foreign bytes"), c.foreign) << c.what << look.out;
            testkit::RunResult json = runProgram(tallyset(), {"check", "--json", log});
            EXPECT_TRUE(contains(json.out, std::string("\"torn_tail_foreign\":") +
                                               (c.foreign ? "true" : "false")))
                << c.what << json.out;
        }
        testkit::RunResult refused = runProgram(testkit::marklet(), {log, "refused?"});
        EXPECT_EQ(refused.exitCode == 0, !c.foreign) << c.what << refused.err;
        if (refused.exitCode == 0) writeFile(log, whole + c.tail);

        // A tail cut before the login name field is padded into an entry whose text fields are
        // zeros: damage that the check after the repair names, as show does.
        const std::string zeroFields = "damage: the login name and message fields of the entry "
                                       "at byte 662 are zero bytes only, which no writer stores\n";
        // marklet tells them apart by the same rule: it pads an entry cut short, and refuses to
        // write after foreign bytes.
        const std::string copy = path("copy.log");
        writeFile(copy, whole + c.tail);
        EXPECT_EQ(runProgram(testkit::marklet(), {copy, "beside"}).exitCode, c.foreign ? 253 : 0)
            << c.what;
        testkit::RunResult repair = runProgram(tallyset(), {"check", "--repair", log});
        EXPECT_EQ(repair.exitCode, c.foreign ? 0 : 1) << c.what << repair.out << repair.err;
        EXPECT_TRUE(contains(repair.out, "checked again after the repair:\n")) << c.what;
        EXPECT_TRUE(contains(repair.out, c.foreign ? log + ": clean\n" : zeroFields))
            << c.what << repair.out;
        std::string after = readFile(log);
        if (c.foreign) {
            EXPECT_TRUE(after == whole) << c.what;
            EXPECT_EQ(readFile(kept), c.tail) << c.what;
            EXPECT_TRUE(contains(repair.out, "kept in " + kept)) << c.what << repair.out;
        } else {
            EXPECT_TRUE(after == whole + c.tail + std::string(EntrySize - c.tail.size(), '\0'))
                << c.what;
            EXPECT_FALSE(testkit::fileExists(kept)) << c.what;
        }
        // Whatever marklet appends afterwards is read by show and by the translators.
        EXPECT_EQ(runProgram(testkit::marklet(), {log, "after the repair"}).exitCode, 0);
        testkit::RunResult show = runProgram(tallyset(), {"show", "--format", "csv", log});
        EXPECT_EQ(show.exitCode, c.foreign ? 0 : 4) << c.what << show.err;
        EXPECT_TRUE(contains(show.out, "\"after the repair\"")) << c.what << show.out;
        EXPECT_EQ(runProgram(tallyset(), {"check", log}).exitCode, c.foreign ? 0 : 1) << c.what;
    }
}

// A repair killed after it kept the foreign bytes and before it cut them is finished by the
// next run, which finds its copy; a name that holds other bytes is passed over.
TEST_F(RepairTest, ARepairRunAgainFindsItsKeptBytes) {
    const std::string whole = headerEntry();
    const std::string log = path("apps.log");
    const std::string tail = "#!/bin/sh\n";
    writeFile(log, whole + tail);
    writeFile(log + ".foreign-331", tail);
    testkit::RunResult again = runProgram(tallyset(), {"check", "--repair", log});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_TRUE(readFile(log) == whole);
    EXPECT_FALSE(testkit::fileExists(log + ".foreign-331-2"));

    writeFile(log, whole + tail);
    writeFile(log + ".foreign-331", "other bytes");
    testkit::RunResult other = runProgram(tallyset(), {"check", "--repair", "--json", log});
    EXPECT_EQ(other.exitCode, 0) << other.out << other.err;
    EXPECT_EQ(readFile(log + ".foreign-331"), "other bytes");
    EXPECT_EQ(readFile(log + ".foreign-331-2"), tail);
    EXPECT_TRUE(contains(other.out, "\"kept_in\":\"" + log + ".foreign-331-2\"")) << other.out;
    EXPECT_TRUE(contains(other.out, "\"after_repair\":{\"entries\":1,")) << other.out;
}

// Bytes that put the entries after them out of step are damage the repair leaves: the entries
// after them are read as entries, and a torn tail behind them is neither padded nor cut, since
// in the log's own step it is the end of an entry.
TEST_F(RepairTest, DamageOutOfStepAndATailBehindItAreLeft) {
    const std::string entry = handEntry();
    struct Case {
        const char* what;
        std::string bytes;
        std::string finding; // a line of the check's findings
        bool tailLeft;
    };
    const Case cases[] = {
        {"a line of text before a whole entry", headerEntry() + "GARBAGE\n" + entry,
         "damage: 8 foreign bytes from byte 331, no entry of a log; entries go on at byte 339; "
         "the 1 entry after it stands out of step\n",
         false},
        {"and a torn entry after it", headerEntry() + "GARBAGE\n" + entry + entry.substr(0, 100),
         "torn tail: 100 bytes at byte 670\n", true},
        {"an entry cut short, a torn one at the end",
         headerEntry() + entry.substr(0, 200) + entry + entry.substr(0, 40),
         "damage: the entry at byte 331 is cut short to 200 bytes; entries go on at byte 531; "
         "the 1 entry after it stands out of step\n",
         true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const std::string log = path("apps.log");
        writeFile(log, c.bytes);
        testkit::RunResult json = runProgram(tallyset(), {"check", "--repair", "--json", log});
        EXPECT_EQ(json.exitCode, 1) << c.what << json.out << json.err;
        EXPECT_TRUE(
            contains(json.out, std::string("\"tail_left\":") + (c.tailLeft ? "true" : "false")))
            << c.what << json.out;
        EXPECT_TRUE(contains(json.out, "\"padded_bytes\":0,\"cut_bytes\":0,")) << c.what;
        EXPECT_TRUE(readFile(log) == c.bytes) << c.what;
        testkit::RunResult text = runProgram(tallyset(), {"check", "--repair", log});
        EXPECT_TRUE(contains(text.out, c.finding)) << c.what << text.out;
        EXPECT_EQ(contains(text.out, "not repaired: the torn tail follows entries that stand out "
                                     "of step"),
                  c.tailLeft)
            << c.what << text.out;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& name : std::filesystem::directory_iterator(dir))
            ++files;
        EXPECT_EQ(files, 1u) << c.what << ": nothing kept beside the log";
    }
}

// A file whose first bytes are no entry is no log: check says so, and a repair refuses it and
// changes nothing, however short or long it is (once, every byte of it went to a kept file and
// the file was left empty, "clean").
TEST_F(RepairTest, AFileThatIsNoLogIsRefusedAndLeftAsItIs) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "Jan  2 06:30:43 host cron[" + std::to_string(i) + "]: session opened\n";
    // A gzip archive of text: read by its content, it is that text, and a repair of a compressed
    // file is refused as such.
    writeFile(path("lines"), text);
    std::string gzip = testkit::gzipped(path("lines"));
    ASSERT_FALSE(gzip.empty());
    std::string png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
    png += std::string(400, '\0') + "IEND";
    struct Case {
        const char* what;
        std::string bytes;
        const char* refused = "not an activity log: no entry at its start";
    };
    const Case cases[] = {
        {"a short line of text", "GARBAGE LINE\n"},
        {"a text of many lines", text},
        {"a gzip archive", gzip,
         "a compressed log is not repaired: inflate it (gunzip), repair that, and compress it "
         "again if need be"},
        {"an image", png},
        {"zero bytes", std::string(3 * EntrySize, '\0')},
        {"text before entries", "#!/bin/sh\n" + headerEntry() + handEntry()},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const std::string file = path("apps.log");
        writeFile(file, c.bytes);
        testkit::RunResult look = runProgram(tallyset(), {"check", file});
        EXPECT_EQ(look.exitCode, 1) << c.what;
        EXPECT_TRUE(contains(look.out, "\nnot an activity log: no entry at its start\n"))
            << c.what << look.out;
        testkit::RunResult json = runProgram(tallyset(), {"check", "--json", file});
        EXPECT_TRUE(contains(json.out, "\"header\":\"not_a_log\"")) << c.what << json.out;
        testkit::RunResult repair = runProgram(tallyset(), {"check", "--repair", file});
        EXPECT_EQ(repair.exitCode, 1) << c.what;
        EXPECT_EQ(repair.err, "tallyset: " + file + ": " + c.refused + "\n") << c.what;
        EXPECT_FALSE(contains(repair.out, "clean")) << c.what << repair.out;
        EXPECT_TRUE(readFile(file) == c.bytes) << c.what;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& name : std::filesystem::directory_iterator(dir))
            ++files;
        EXPECT_EQ(files, 1u) << c.what << ": nothing kept beside it";
    }
}

// A repair that mends one thing says "clean" only when nothing else is left.
TEST_F(RepairTest, ARepairLeavesTheVerdictToTheCheckAfterIt) {
    const std::string log = path("apps.log");
    writeFile(log, headerEntry() + handEntry({.version = 7}) + handEntry().substr(0, 40));
    testkit::RunResult run = runProgram(tallyset(), {"check", "--repair", log});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_TRUE(contains(run.out, "repaired: torn tail padded with 291 zero bytes\n")) << run.out;
    // The wrong version word, and the padded entry's message of zeros.
    EXPECT_TRUE(contains(run.out, log + ": 2 problems\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "clean")) << run.out;
}

// The first entry's message tells a header under another key, an ordinary first entry (a log
// that another tool made or cut), a damaged first entry and an empty log apart, each in words
// that say what happened and what to do.
TEST_F(RepairTest, TheHeaderFindingSaysWhatHappened) {
    const std::string longKey(200, 'k');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        std::string line; // a line of the text findings
        std::string json; // the header key's value
    };
    const Case cases[] = {
        {"the right key", headerEntry() + handEntry(), {}, 0, "header entry first: yes\n", "first"},
        {"another key",
         headerEntry("Another Station's Key") + handEntry(),
         {},
         1,
         "the header does not read back under this key: wrong key?\n",
         "wrong_key"},
        {"a key of 200 characters",
         headerEntry(longKey) + handEntry(),
         {},
         1,
         "the header does not read back under this key: wrong key?\n",
         "wrong_key"},
        {"that key set",
         headerEntry(longKey),
         {{"MARKLET_KEY", longKey}},
         0,
         "header entry first: yes\n",
         "first"},
        {"an ordinary first entry",
         handEntry() + handEntry(),
         {},
         1,
         "header entry first: no: the log begins with an ordinary entry\n",
         "missing"},
        {"an ordinary first entry under another key",
         handEntry({.key = "Another Station's Key"}),
         {},
         1,
         "the entries do not read back as text under this key: wrong key?\n",
         "wrong_key"},
        {"ordinary entries under another key, that key set",
         handEntry({.key = "Another Station's Key"}) + handEntry({.key = "Another Station's Key"}),
         {{"MARKLET_KEY", "Another Station's Key"}},
         1,
         "header entry first: no: the log begins with an ordinary entry\n",
         "missing"},
        {"ordinary entries read under a key set that is not theirs",
         handEntry() + handEntry(),
         {{"MARKLET_KEY", "Another Station's Key"}},
         1,
         "reads back as text under the key of MARKLET_KEY: set MARKLET_KEY",
         "wrong_key"},
        {"a header under another key than the built-in one",
         headerEntry("Another Station's Key"),
         {},
         1,
         "under another key than the built-in key (neither MARKLET_KEY nor MARKLET_KEY_FILE is "
         "set): set",
         "wrong_key"},
        {"a damaged first entry",
         handEntry({.version = 0}) + headerEntry(),
         {},
         1,
         "header entry first: no: the first entry is damaged (see below)\n",
         "damaged"},
        {"an empty log", "", {}, 0, "no header entry: the log is empty\n", "none"},
    };
    for (const Case& c : cases) {
        const std::string log = path("apps.log");
        writeFile(log, c.bytes);
        testkit::RunOptions options;
        options.setEnv = c.env;
        testkit::RunResult text = runProgram(tallyset(), {"check", log}, options);
        EXPECT_EQ(text.exitCode, c.status) << c.what << text.out;
        EXPECT_TRUE(contains(text.out, c.line)) << c.what << "\n" << text.out;
        if (c.json == "missing" || c.json == "none") {
            EXPECT_TRUE(contains(text.out, "'tallyset rotate'")) << c.what << text.out;
        }
        testkit::RunResult json = runProgram(tallyset(), {"check", "--json", log}, options);
        EXPECT_TRUE(contains(json.out, "\"header\":\"" + c.json + "\"")) << c.what << json.out;
        EXPECT_TRUE(contains(json.out, std::string("\"header_first\":") +
                                           (c.json == "first" ? "true" : "false")))
            << c.what << json.out;
    }
}

// Holds the writers' lock byte of the file at name exclusive through an open file description
// of the test's own, as a live run that made it does; answers the descriptor.
int holdAsALiveRun(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = LogLockOffset;
    lock.l_len = LogLockLength;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
    return fd;
}

// Hidden files beside the log: a killed run's is listed and removed by --repair, one that a
// live run holds is listed as such and left, files of other names are never touched.
TEST_F(RepairTest, HiddenFilesOfKilledRunsAreFoundAndRemoved) {
    const std::string log = path("apps.log");
    const std::string whole = headerEntry() + handEntry();
    writeFile(log, whole);
    const std::string dead = path(".apps.log.4242.0.new");
    const std::string live = path(".apps.log.4243.7.new");
    const std::string others[] = {path(".apps.log.4242.x.new"), path(".other.log.1.0.new"),
                                  path(".apps.log.1.0.new.kept"), path("apps.log.1.0.new")};
    writeFile(dead, whole);
    writeFile(live, headerEntry());
    for (const std::string& other : others)
        writeFile(other, "x");
    int holder = holdAsALiveRun(live);

    testkit::RunResult look = runProgram(tallyset(), {"check", log});
    EXPECT_EQ(look.exitCode, 1) << look.out;
    EXPECT_TRUE(contains(look.out, "hidden file left by a run that ended: " + dead)) << look.out;
    EXPECT_TRUE(contains(look.out, "hidden file of a run still at work: " + live)) << look.out;
    EXPECT_TRUE(contains(look.out, "never reported as logged")) << look.out;
    EXPECT_TRUE(testkit::fileExists(dead));
    testkit::RunResult json = runProgram(tallyset(), {"check", "--json", log});
    EXPECT_TRUE(
        contains(json.out, "{\"path\":\"" + dead + "\",\"state\":\"dead\",\"holds\":\"file\"}"))
        << json.out;
    EXPECT_TRUE(
        contains(json.out, "{\"path\":\"" + live + "\",\"state\":\"live\",\"holds\":\"file\"}"))
        << json.out;

    testkit::RunResult repair = runProgram(tallyset(), {"check", "--repair", log});
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_TRUE(contains(repair.out, "repaired: removed " + dead)) << repair.out;
    EXPECT_TRUE(contains(repair.out, log + ": clean\n")) << repair.out;
    EXPECT_FALSE(testkit::fileExists(dead));
    EXPECT_TRUE(testkit::fileExists(live));
    for (const std::string& other : others)
        EXPECT_TRUE(testkit::fileExists(other)) << other;
    EXPECT_TRUE(readFile(log) == whole);

    // Its run ends: the lock goes with it, and the next repair removes the file.
    ::close(holder);
    EXPECT_EQ(runProgram(tallyset(), {"check", "--repair", log}).exitCode, 0);
    EXPECT_FALSE(testkit::fileExists(live));

    // A run killed as it put a new log in place leaves the hidden name as a second name of the
    // log: the name goes, the log and its entries stay.
    const std::string second = path(".apps.log.4244.0.new");
    ASSERT_EQ(::link(log.c_str(), second.c_str()), 0);
    testkit::RunResult named = runProgram(tallyset(), {"check", log});
    EXPECT_EQ(named.exitCode, 1) << named.out;
    EXPECT_TRUE(contains(named.out, "hidden file that is a second name of the log: " + second))
        << named.out;
    testkit::RunResult unnamed = runProgram(tallyset(), {"check", "--repair", log});
    EXPECT_EQ(unnamed.exitCode, 0) << unnamed.out;
    EXPECT_FALSE(testkit::fileExists(second));
    EXPECT_TRUE(readFile(log) == whole);
}

// Things that no run makes, at hidden names: check names each as what it is, never waits on a
// FIFO (which once held check, and the read lock that rotate waits for, for ever) and never
// follows a link; a repair removes the name (a folder only when it is empty), never what a link
// names, and says "clean" only when nothing is left.
TEST_F(RepairTest, WhatStandsAtAHiddenNameIsNamedAndNeverWaitedFor) {
    const std::string whole = headerEntry() + handEntry();
    struct Case {
        const char* what;
        std::function<void(const std::string& name)> make;
        std::string holds; // the words check uses
        std::string key;   // the JSON value of holds
        bool removable;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
         "a FIFO (named pipe)", "fifo", true},
        {"an empty folder",
         [](const std::string& name) { ASSERT_EQ(::mkdir(name.c_str(), 0700), 0); }, "a folder",
         "folder", true},
        {"a folder that holds a file",
         [](const std::string& name) {
             ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
             writeFile(name + "/kept", "kept");
         },
         "a folder", "folder", false},
        {"a link to the log",
         [this](const std::string& name) {
             ASSERT_EQ(::symlink(path("apps.log").c_str(), name.c_str()), 0);
         },
         "a symbolic link", "link", true},
        {"a link to another file",
         [this](const std::string& name) {
             writeFile(path("other"), "other");
             ASSERT_EQ(::symlink(path("other").c_str(), name.c_str()), 0);
         },
         "a symbolic link", "link", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const std::string log = path("apps.log");
        const std::string hidden = path(".apps.log.4242.0.new");
        writeFile(log, whole);
        c.make(hidden);
        testkit::RunResult look = runProgram("/usr/bin/timeout", {"10", tallyset(), "check", log});
        EXPECT_EQ(look.exitCode, 1) << c.what << look.out;
        EXPECT_TRUE(contains(look.out, "hidden name that holds " + c.holds +
                                           ", not a file of a run: " + hidden))
            << c.what << look.out;
        testkit::RunResult json =
            runProgram("/usr/bin/timeout", {"10", tallyset(), "check", "--json", log});
        EXPECT_TRUE(contains(json.out, "{\"path\":\"" + hidden +
                                           "\",\"state\":\"not_a_file\",\"holds\":\"" + c.key +
                                           "\"}"))
            << c.what << json.out;
        testkit::RunResult repair =
            runProgram("/usr/bin/timeout", {"10", tallyset(), "check", "--repair", log});
        EXPECT_EQ(repair.exitCode, c.removable ? 0 : 1) << c.what << repair.out << repair.err;
        EXPECT_EQ(std::filesystem::symlink_status(hidden).type() ==
                      std::filesystem::file_type::not_found,
                  c.removable)
            << c.what;
        if (c.removable) {
            EXPECT_TRUE(contains(repair.out, "repaired: removed " + hidden + ", " + c.holds +
                                                 " at a hidden name"))
                << c.what << repair.out;
            EXPECT_TRUE(contains(repair.out, log + ": clean\n")) << c.what << repair.out;
        } else {
            EXPECT_TRUE(contains(repair.out, "(it cannot be removed: Directory not empty)"))
                << c.what << repair.out;
            EXPECT_EQ(readFile(hidden + "/kept"), "kept") << c.what;
        }
        EXPECT_TRUE(readFile(log) == whole) << c.what;
        if (testkit::fileExists(path("other"))) {
            EXPECT_EQ(readFile(path("other")), "other") << c.what;
        }
    }
}

// A hidden file that a run has just made is held by its creator's lock from its first moment:
// a check finds it at work and a repair leaves it; once the run lets go, a repair removes it.
TEST_F(RepairTest, ANewHiddenFileIsHeldByItsCreator) {
    const std::string log = path("apps.log");
    writeFile(log, headerEntry() + handEntry());
    HiddenFile hidden;
    int error = 0;
    ASSERT_EQ(createHiddenBeside(log.c_str(), &hidden, &error), HiddenCreate::made) << error;
    const std::string name = hidden.name;
    testkit::RunResult repair = runProgram(tallyset(), {"check", "--repair", log});
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_TRUE(contains(repair.out, "hidden file of a run still at work: " + name)) << repair.out;
    EXPECT_TRUE(testkit::fileExists(name));
    releaseHidden(&hidden, false);
    testkit::RunResult after = runProgram(tallyset(), {"check", "--repair", log});
    EXPECT_TRUE(contains(after.out, "repaired: removed " + name)) << after.out;
    EXPECT_FALSE(testkit::fileExists(name));
}

std::int64_t folderSyncFails(const char*) {
    return -EIO;
}

// Foreign bytes are cut off the log only once their copy's name is on stable storage: when the
// folder's sync fails, the log keeps them, no copy is left whose name a crash might lose, and
// the repair ends with the failure.
TEST_F(RepairTest, ForeignBytesStayWhenTheirCopysNameIsNotDurable) {
    const std::string log = path("apps.log");
    const std::string before = headerEntry() + handEntry() + "GARBAGE LINE\n";
    writeFile(log, before);
    InChild run = runHooked(checkMain, {"--repair", log}, log, path("err"),
                            [] { platform.syncFolderOf = folderSyncFails; });
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_EQ(run.err, "tallyset: " + log + ".foreign-662: Input/output error\n");
    EXPECT_FALSE(contains(run.out, "clean")) << run.out;
    EXPECT_TRUE(readFile(log) == before);
    EXPECT_FALSE(testkit::fileExists(log + ".foreign-662"));
}

bool namesIgnoreCase() {
    return true;
}

// Where the system's names ignore case (Windows), a hidden name in other capitals than the log's
// name as given is still its hidden name, and a dead one is removed; where they do not, it is
// another file's and left alone.
TEST_F(RepairTest, HiddenNamesMatchCaseBlindWhereNamesIgnoreCase) {
    const std::string log = path("apps.log");
    const std::string whole = headerEntry() + handEntry();
    const std::string dead = path(".APPS.LOG.999.0.NEW");
    writeFile(log, whole);
    writeFile(dead, whole);
    testkit::RunResult exact = runProgram(tallyset(), {"check", "--repair", log});
    EXPECT_EQ(exact.exitCode, 0) << exact.out;
    EXPECT_FALSE(contains(exact.out, dead)) << exact.out;
    EXPECT_TRUE(testkit::fileExists(dead));

    InChild blind = runHooked(checkMain, {"--repair", log}, log, path("err"),
                              [] { platform.namesIgnoreCase = namesIgnoreCase; });
    EXPECT_EQ(blind.exitCode, 0) << blind.out << blind.err;
    EXPECT_TRUE(contains(blind.out, "repaired: removed " + dead)) << blind.out;
    EXPECT_FALSE(testkit::fileExists(dead));
    EXPECT_TRUE(readFile(log) == whole);
}

std::int64_t processOne() {
    return 1;
}

// In a container every run is process 1: a leftover hidden name of process 1 is passed over by
// the next rotation, which takes the next free name, and the leftover is then check's to remove.
TEST_F(RepairTest, ARotationPassesOverALeftoverOfItsOwnProcessNumber) {
    const std::string log = path("apps.log");
    const std::string archive = path("apps.1.log");
    const std::string whole = headerEntry() + handEntry({.message = "before"});
    writeFile(log, whole);
    const std::string leftover = path(".apps.log.1.0.new");
    writeFile(leftover, headerEntry());
    InChild run = runHooked(rotateMain, {log, archive}, log, path("err"),
                            [] { platform.processId = processOne; });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(readFile(archive) == whole);
    EXPECT_EQ(testkit::fileSize(log), static_cast<long long>(EntrySize));
    EXPECT_TRUE(testkit::fileExists(leftover));
    EXPECT_FALSE(testkit::fileExists(path(".apps.log.1.1.new")));
    testkit::RunResult repair = runProgram(tallyset(), {"check", "--repair", log});
    EXPECT_EQ(repair.exitCode, 0) << repair.out;
    EXPECT_FALSE(testkit::fileExists(leftover));
}

// An entry whose bytes from offset on (count of them) are zeros.
std::string zeroedFrom(std::size_t offset, std::size_t count) {
    std::string entry = handEntry();
    entry.replace(offset, count, count, '\0');
    return entry;
}

// The JSON words of what check finds at a log's start and of each kind of damage, which scripts
// match on.
TEST_F(RepairTest, TheJsonNamesTheHeaderAndEachKindOfDamage) {
    constexpr std::size_t LoginAt = 27, LoginWidth = 48, MessageAt = 75;
    const std::string entry = handEntry();
    struct Case {
        const char* what;
        std::string log;
        std::string words; // in the JSON object
    };
    const Case cases[] = {
        {"an empty log", "", "\"header\":\"none\""},
        {"a header entry first", headerEntry() + entry, "\"header\":\"first\""},
        {"a header under another key", headerEntry("Another Key Of Another Log") + entry,
         "\"header\":\"wrong_key\""},
        {"an ordinary entry first", entry + entry, "\"header\":\"missing\""},
        {"zeros in place of the header entry", std::string(EntrySize, '\0') + entry,
         "\"header\":\"damaged\""},
        {"a text", std::string(2 * EntrySize, 't'), "\"header\":\"not_a_log\""},
        {"a wrong version word", headerEntry() + handEntry({.version = 7}) + entry,
         "\"kind\":\"wrong_version\""},
        {"an entry cut short", headerEntry() + entry.substr(0, 100) + entry,
         "\"kind\":\"cut_entry\""},
        {"zeros", headerEntry() + std::string(EntrySize, '\0') + entry, "\"kind\":\"zeros\""},
        {"foreign bytes", headerEntry() + std::string(EntrySize, 'x') + entry,
         "\"kind\":\"foreign\""},
        {"a login name of zeros", headerEntry() + zeroedFrom(LoginAt, LoginWidth) + entry,
         "\"kind\":\"zero_login_name\""},
        {"a message of zeros", headerEntry() + zeroedFrom(MessageAt, EntrySize - MessageAt) + entry,
         "\"kind\":\"zero_message\""},
        {"both of zeros", headerEntry() + zeroedFrom(LoginAt, EntrySize - LoginAt) + entry,
         "\"kind\":\"zero_fields\""},
    };
    for (const Case& c : cases) {
        const std::string log = path("apps.log");
        writeFile(log, c.log);
        testkit::RunResult json = runProgram(tallyset(), {"check", "--json", log});
        EXPECT_TRUE(contains(json.out, c.words)) << c.what << json.out;
    }
}

// Of findings that come with their places, the first are told with them and the rest counted:
// the first 10 steps back in time, the first 100 fields without their terminator.
TEST_F(RepairTest, TheFirstPlacesAreToldAndTheRestCounted) {
    std::string backAndForth = headerEntry();
    for (int i = 0; i < 26; ++i)
        backAndForth += handEntry({.hour = static_cast<std::uint16_t>(i % 2 == 0 ? 10 : 9)});
    std::string unterminated = headerEntry();
    for (int i = 0; i < 102; ++i) {
        std::string entry = handEntry();
        entry[EntrySize - 1] = 'x';
        unterminated += entry;
    }
    struct Case {
        const char* what;
        std::string log;
        std::string lead;    // the text's line of the count
        std::string place;   // the start of a line of one place
        std::string more;    // the text's line of the rest
        std::string counted; // in the JSON object
        std::size_t places;  // told with their places
    };
    const Case cases[] = {
        {"steps back in time", backAndForth,
         "warning: the times of entries go backwards by more than 5 minutes 13 times", "  entry ",
         "  (and 3 more)\n", "\"times_back\":{\"count\":13,", 10},
        {"fields without terminator", unterminated, "", "no terminator: message field of entry ",
         "no terminator: 2 more fields after these\n", "\"unterminated_fields\":102", 100},
    };
    for (const Case& c : cases) {
        const std::string log = path("apps.log");
        writeFile(log, c.log);
        testkit::RunResult text = runProgram(tallyset(), {"check", log});
        EXPECT_TRUE(contains(text.out, c.lead)) << c.what << text.out;
        std::size_t told = 0;
        for (std::size_t at = text.out.find("\n" + c.place); at != std::string::npos;
             at = text.out.find("\n" + c.place, at + 1))
            ++told;
        EXPECT_EQ(told, c.places) << c.what << text.out;
        EXPECT_TRUE(contains(text.out, c.more)) << c.what << text.out;
        testkit::RunResult json = runProgram(tallyset(), {"check", "--json", log});
        EXPECT_TRUE(contains(json.out, c.counted)) << c.what << json.out;
    }
}

// A log long enough to be walked in parts on several threads tells what one thread would: a
// step back in time at the first entry of a part (against the last of the part before), one
// inside a part, fields without terminator on both sides of a part's boundary, in the log's
// order, and every entry counted once.
TEST_F(RepairTest, ALogWalkedInPartsTellsWhatOneThreadWould) {
    constexpr int Entries = 20000;
    constexpr int Parted = 4096; // the first entry of a part of the walk
    std::string log = headerEntry();
    log.reserve(static_cast<std::size_t>(Entries + 1) * EntrySize);
    for (int i = 1; i <= Entries; ++i) {
        bool back = i == Parted || i == 2 * Parted || i == 9000;
        std::string entry = handEntry({.hour = static_cast<std::uint16_t>(back ? 9 : 10)});
        if (i == Parted - 1 || i == Parted) entry[EntrySize - 1] = 'x';
        log += entry;
    }
    const std::string path = this->path("apps.log");
    writeFile(path, log);
    testkit::RunResult text = runProgram(tallyset(), {"check", path});
    std::string wanted = "apps.log: 20001 entries\n";
    EXPECT_TRUE(contains(text.out, wanted)) << text.out;
    std::vector<std::string> places = {
        "no terminator: message field of entry 4095 at byte " +
            std::to_string(4095 * EntrySize + MessageOffset),
        "no terminator: message field of entry 4096 at byte " +
            std::to_string(4096 * EntrySize + MessageOffset),
        "warning: the times of entries go backwards by more than 5 minutes 3 times",
        "  entry 4096 at byte " + std::to_string(4096 * EntrySize) + ": ",
        "  entry 8192 at byte " + std::to_string(8192 * EntrySize) + ": ",
        "  entry 9000 at byte " + std::to_string(9000 * EntrySize) + ": ",
    };
    std::size_t at = 0;
    for (const std::string& place : places) {
        std::size_t found = text.out.find(place, at);
        ASSERT_NE(found, std::string::npos) << place << " in order in\n" << text.out;
        at = found + place.size();
    }
    testkit::RunResult json = runProgram(tallyset(), {"check", "--json", path});
    EXPECT_TRUE(contains(json.out, "\"entries\":20001")) << json.out;
    EXPECT_TRUE(contains(json.out, "\"times_back\":{\"count\":3,")) << json.out;
    EXPECT_TRUE(contains(json.out, "\"unterminated_fields\":2")) << json.out;
}

// A system that hands over at most 7 bytes a read, as a share or a pipe may: fewer than asked
// is no end of the file.
std::int64_t readsShort(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    return nativePlatform.readAt(file, buffer, count < 7 ? count : 7, offset);
}

// A repair reads on after a short read: foreign bytes at the end are found and kept whole, and a
// copy that a repair killed before its cut left is found again, not passed over for a new name.
TEST_F(RepairTest, ARepairReadsOnAfterAShortRead) {
    struct Case {
        const char* what;
        std::string tail;
        bool keptBefore; // the copy beside the log is there already
    };
    const Case cases[] = {
        {"zeros longer than an entry", std::string(2000, '\0'), false},
        {"zeros longer than an entry, kept before", std::string(700, '\0'), true},
        {"a line of text, kept before", "#!/bin/sh\n", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const std::string log = path("apps.log");
        const std::string kept = log + ".foreign-331";
        const std::string whole = headerEntry();
        writeFile(log, whole + c.tail);
        if (c.keptBefore) writeFile(kept, c.tail);
        InChild run = runHooked(checkMain, {"--repair", log}, log, path("err"),
                                [] { platform.readAt = readsShort; });
        EXPECT_EQ(run.exitCode, 0) << c.what << run.out << run.err;
        EXPECT_TRUE(readFile(log) == whole) << c.what;
        EXPECT_TRUE(readFile(kept) == c.tail) << c.what;
        EXPECT_FALSE(testkit::fileExists(kept + "-2")) << c.what;
    }
}

// A file whose every look answers another identity than the last: a name that keeps moving to
// other files. A run still looking after many looks would look for ever, and ends here instead.
std::uint64_t nextInode = 0;
std::int64_t everAnotherFile(OsFile file, OsFileIdentity* identity) {
    std::int64_t told = nativePlatform.identity(file, identity);
    if (++nextInode > 100000) std::_Exit(98);
    identity->inode = ~nextInode;
    return told;
}
// A clock on which every look is a second later, so that a wait's deadline comes at once.
std::int64_t aSecondALook() {
    static std::int64_t now = 0;
    return now += 1000;
}

// check takes the writers' lock of the file the log's name holds to tell the hidden files beside
// it, as every run of the kit does: a log whose delete is pending is refused (its findings would
// be of a file that goes), and a name that keeps moving to other files ends the wait at its
// deadline, never a wait without end; either way the hidden file is left and the failure named.
TEST_F(RepairTest, ARepairTakesTheLockOfTheLogItsNameHolds) {
    struct Case {
        const char* what;
        void (*hook)();
        const char* reason;
    };
    const Case cases[] = {
        {"a log whose delete is pending",
         [] { platform.isBeingDeleted = [](OsFile) -> std::int64_t { return 1; }; },
         "the log is being deleted"},
        {"a name that keeps moving",
         [] {
             nextInode = 0;
             platform.identity = everAnotherFile;
             platform.monotonicMs = aSecondALook;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        const std::string log = path("apps.log");
        const std::string leftover = path(".apps.log.1.0.new");
        writeFile(log, headerEntry());
        writeFile(leftover, headerEntry());
        InChild run = runHooked(checkMain, {log}, log, path("err"), c.hook);
        EXPECT_EQ(run.exitCode, 3) << c.what << run.out << run.err;
        EXPECT_TRUE(run.err.starts_with("tallyset: " + log + ": ")) << c.what << run.err;
        if (c.reason != nullptr) {
            EXPECT_TRUE(contains(run.err, c.reason)) << c.what << run.err;
        }
        EXPECT_TRUE(testkit::fileExists(leftover)) << c.what;
    }
}

// The moment between a hidden file's creation and its creator's lock: a check that finds the
// file then takes it for a dead run's and removes it; the creator sees that and takes the next
// name, and its new log appears whole.
// With fifoInPlace, a FIFO takes the removed name at once, which the creator's look at its name
// must not wait on.
bool fifoInPlace = false;

std::int64_t removedBeforeTheLock(OsFile file, OsLock kind, std::int64_t offset,
                                  std::int64_t length, int waitMs) {
    struct stat opened {
    }, named{};
    bool hidden = ::fstat(static_cast<int>(file), &opened) == 0 &&
                  (::stat(hookedLog.c_str(), &named) != 0 || opened.st_ino != named.st_ino);
    if (!hookDone && hidden && offset == LogLockOffset) {
        hookDone = true;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(hookedLog).parent_path()))
            if (entry.path().filename().string().rfind(".apps.log.", 0) == 0) {
                ::unlink(entry.path().c_str());
                if (fifoInPlace) ::mkfifo(entry.path().c_str(), 0600);
            }
    }
    return nativePlatform.waitForLock(file, kind, offset, length, waitMs);
}

TEST_F(RepairTest, ARotationWhoseHiddenFileIsTakenForDeadTakesTheNextName) {
    for (bool fifo : {false, true}) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const std::string log = path("apps.log");
        const std::string archive = path("apps.1.log");
        const std::string whole = headerEntry() + handEntry({.message = "before"});
        writeFile(log, whole);
        InChild run = runHooked(rotateMain, {log, archive}, log, path("err"), [fifo] {
            fifoInPlace = fifo;
            ::alarm(20); // a run that waits on the FIFO ends by the alarm
            platform.waitForLock = removedBeforeTheLock;
        });
        EXPECT_EQ(run.exitCode, 0) << fifo << run.err;
        EXPECT_TRUE(readFile(archive) == whole) << fifo;
        EXPECT_EQ(testkit::fileSize(log), static_cast<long long>(EntrySize)) << fifo;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            // The FIFO in the creator's first name is not its own, and left.
            if (fifo && entry.is_fifo() && name.starts_with(".apps.log.")) continue;
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        // The rotation's journal stays beside the log; no hidden new log does.
        EXPECT_EQ(names, (std::vector<std::string>{".apps.log.rotations", "apps.1.log", "apps.log",
                                                   "err"}))
            << fifo;
    }
}

// Faults at the calls of a repair: the n-th call of a kind fails once, for every n until the run
// makes no such call. The repair then either finishes or says that it failed, and whatever
// happens the log is as it was or repaired, foreign bytes cut off are in the kept file, and the
// folder holds nothing else.
enum class Call {
    open,
    create,
    close,
    read,
    write,
    size,
    truncate,
    sync,
    lock,
    place,
    remove,
    position,
    identity,
    list,
    count
};
const char* const CallNames[] = {"open",   "create",   "close",    "read", "write",
                                 "size",   "truncate", "sync",     "lock", "place",
                                 "remove", "position", "identity", "list"};
Call faultCall = Call::count;
int faultAt = 0;
int callCounts[static_cast<int>(Call::count)];
bool faultFired = false;

bool strikes(Call call) {
    int n = ++callCounts[static_cast<int>(call)];
    bool hit = call == faultCall && n == faultAt;
    if (hit) faultFired = true;
    return hit;
}
std::int64_t faultyOpen(const char* path, OsAccess access, bool createExclusive) {
    if (strikes(createExclusive ? Call::create : Call::open)) return -EIO;
    return nativePlatform.open(path, access, createExclusive);
}
std::int64_t faultyClose(OsFile file) {
    std::int64_t result = nativePlatform.close(file);
    return strikes(Call::close) ? -EIO : result;
}
std::int64_t faultyRead(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    return strikes(Call::read) ? -EIO : nativePlatform.readAt(file, buffer, count, offset);
}
std::int64_t faultyWriteAt(OsFile file, const void* data, std::size_t count, std::int64_t offset) {
    return strikes(Call::write) ? -EIO : nativePlatform.writeAt(file, data, count, offset);
}
std::int64_t faultyAppend(OsFile file, const void* data, std::size_t count) {
    return strikes(Call::write) ? -EIO : nativePlatform.append(file, data, count);
}
std::int64_t faultySize(OsFile file) {
    return strikes(Call::size) ? -EIO : nativePlatform.size(file);
}
std::int64_t faultyTruncate(OsFile file, std::int64_t size) {
    return strikes(Call::truncate) ? -EIO : nativePlatform.truncate(file, size);
}
std::int64_t faultySync(OsFile file) {
    return strikes(Call::sync) ? -EIO : nativePlatform.sync(file);
}
std::int64_t faultySyncDirectory(const char* path) {
    return strikes(Call::sync) ? -EIO : nativePlatform.syncFolderOf(path);
}
std::int64_t faultyLockRange(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length) {
    return strikes(Call::lock) ? -ENOLCK : nativePlatform.tryLock(file, kind, offset, length);
}
std::int64_t faultyWaitForLock(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length,
                               int waitMs) {
    return strikes(Call::lock) ? -ENOLCK
                               : nativePlatform.waitForLock(file, kind, offset, length, waitMs);
}
std::int64_t faultyPlace(const char* from, const char* to) {
    return strikes(Call::place) ? -EIO : nativePlatform.place(from, to);
}
std::int64_t faultyRemove(const char* path) {
    return strikes(Call::remove) ? -EIO : nativePlatform.remove(path);
}
std::int64_t faultyPosition(OsFile file) {
    return strikes(Call::position) ? -EIO : nativePlatform.position(file);
}
std::int64_t faultyIdentity(OsFile file, OsFileIdentity* identity) {
    return strikes(Call::identity) ? -EIO : nativePlatform.identity(file, identity);
}
std::int64_t faultyList(const char* path, void (*onName)(const char*, void*), void* context) {
    return strikes(Call::list) ? -EIO : nativePlatform.listFolderOf(path, onName, context);
}

void installRepairFaults(Call call, int n) {
    faultCall = call;
    faultAt = n;
    faultFired = false;
    for (int& count : callCounts)
        count = 0;
    platform.open = faultyOpen;
    platform.close = faultyClose;
    platform.readAt = faultyRead;
    platform.writeAt = faultyWriteAt;
    platform.append = faultyAppend;
    platform.size = faultySize;
    platform.truncate = faultyTruncate;
    platform.sync = faultySync;
    platform.syncFolderOf = faultySyncDirectory;
    platform.tryLock = faultyLockRange;
    platform.waitForLock = faultyWaitForLock;
    platform.place = faultyPlace;
    platform.remove = faultyRemove;
    platform.position = faultyPosition;
    platform.identity = faultyIdentity;
    platform.listFolderOf = faultyList;
}

// The child's exit tells whether the fault was reached: its status plus 100 when it was not.
int checkWithFaults(int argc, char** argv) {
    int status = checkMain(argc, argv);
    return faultFired ? status : status + 100;
}

TEST_F(RepairTest, EveryFaultLeavesTheLogAsItWasOrRepaired) {
    const std::string whole = headerEntry() + handEntry();
    struct Start {
        const char* what;
        std::string tail;
        std::string repaired;
    };
    const std::string torn = handEntry({.message = "torn"}).substr(0, 120);
    const Start starts[] = {
        {"a torn entry", torn, whole + torn + std::string(EntrySize - torn.size(), '\0')},
        {"foreign bytes", "GARBAGE LINE\n", whole},
        {"foreign bytes longer than an entry", std::string(400, 'G'), whole},
    };
    for (const Start& start : starts) {
        for (int call = 0; call < static_cast<int>(Call::count); ++call) {
            for (int n = 1;; ++n) {
                std::filesystem::remove_all(dir);
                std::filesystem::create_directory(dir);
                const std::string log = path("apps.log");
                const std::string kept = log + ".foreign-662";
                const std::string dead = path(".apps.log.77.0.new");
                writeFile(log, whole + start.tail);
                writeFile(dead, whole);
                InChild run = runHooked(checkWithFaults, {"--repair", log}, log, path("err"),
                                        [&] { installRepairFaults(static_cast<Call>(call), n); });
                std::string trace = std::string(start.what) + ": " + CallNames[call] + " call " +
                                    std::to_string(n) + " fails";
                if (run.exitCode >= 100) break;
                std::string after = readFile(log);
                EXPECT_TRUE(after == whole + start.tail || after == start.repaired) << trace;
                if (after == whole && start.repaired == whole) {
                    EXPECT_EQ(readFile(kept), start.tail) << trace;
                }
                if (run.exitCode == 0) {
                    EXPECT_TRUE(after == start.repaired) << trace;
                    EXPECT_FALSE(testkit::fileExists(dead)) << trace;
                    EXPECT_TRUE(contains(run.out, log + ": clean\n")) << trace << run.out;
                } else {
                    EXPECT_TRUE(run.exitCode == 1 || run.exitCode == 3)
                        << trace << " status " << run.exitCode;
                    EXPECT_FALSE(contains(run.out, "clean")) << trace << run.out;
                    if (run.exitCode == 3) {
                        EXPECT_NE(run.err, "") << trace;
                    }
                }
                for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                    std::string name = entry.path().filename().string();
                    EXPECT_TRUE(name == "apps.log" || name == "err" ||
                                name == "apps.log.foreign-662" || name == ".apps.log.77.0.new")
                        << trace << ": " << name;
                }
            }
        }
    }
}

} // namespace
