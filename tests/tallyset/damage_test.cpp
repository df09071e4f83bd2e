// tallyset show on damaged logs and on an output that fills up: every readable entry is written
// and the damage named in log order, a follower reads past damage as well, and standard output
// that is a regular file ends on a whole line when the file cannot grow.
#include "testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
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

constexpr std::size_t EntrySize = 331;

const char* tallyset() {
    return TALLYSET_EXE;
}

std::string entry(const std::string& message) {
    HandEntry fields;
    fields.message = message;
    return handEntry(fields);
}

// A log being built: its bytes, and the messages of the readable entries in it.
struct Built {
    std::string bytes;
    std::vector<std::string> messages;
    void entries(std::size_t count, const std::string& name) {
        for (std::size_t i = 0; i < count; ++i) {
            std::string message = name + " " + std::to_string(i);
            bytes += entry(message);
            messages.push_back(message);
        }
    }
    void damage(const std::string& junk) { bytes += junk; }
    std::string at() const { return std::to_string(bytes.size()); }
};

class ShowDamage : public testkit::TempDirTest {};

// Damage of every kind, in short logs read on one thread and in long ones whose entries are
// formed in parts on several threads (4096 entries a part, from 8192 entries on): the lines are
// every readable entry in order, standard error names each run of damage once, in log order,
// and the status is 4; --count counts those lines.
TEST_F(ShowDamage, WritesEveryReadableEntryAndNamesEachRunOfDamageOnce) {
    HandEntry flipped;
    flipped.version = 102;
    flipped.message = "flipped";
    std::string cutShort = entry("torn").substr(0, 100); // begins as an entry begins
    struct Case {
        const char* name;
        Built log;
        std::vector<std::string> damage; // the reasons named, in order
    };
    std::vector<Case> cases;
    {
        Built b;
        b.entries(3, "before");
        std::string at = b.at();
        b.damage(handEntry(flipped));
        b.entries(3, "after");
        cases.push_back(
            {"one flipped version word", b, {"wrong version word 102 in the entry at byte " + at}});
    }
    {
        // Zeros from the middle of one part to the middle of another, and a flipped word in a
        // later part: two lines, not thousands.
        Built b;
        b.entries(5000, "before");
        std::string zeros = b.at();
        b.damage(std::string(9000 * EntrySize, '\0'));
        b.entries(6000, "between");
        std::string flip = b.at();
        b.damage(handEntry(flipped));
        b.entries(5000, "after");
        cases.push_back({"zeros across parts",
                         b,
                         {"zero bytes in place of 9000 entries from byte " + zeros + " (" +
                              std::to_string(9000 * EntrySize) + " bytes)",
                          "wrong version word 102 in the entry at byte " + flip}});
    }
    {
        // Damage here and there in a long log: after each the parts go on from the next entry.
        Built b;
        std::vector<std::string> damage;
        b.entries(9000, "first");
        for (const char* name : {"second", "third"}) {
            damage.push_back("wrong version word 102 in the entry at byte " + b.at());
            b.damage(handEntry(flipped));
            b.entries(20000, name);
        }
        cases.push_back({"damage here and there", b, damage});
    }
    {
        // An entry cut short in a part puts every later entry out of step with the parts.
        Built b;
        b.entries(9000, "before");
        std::string at = b.at();
        b.damage(cutShort);
        b.entries(9000, "after");
        cases.push_back({"an entry cut short",
                         b,
                         {"the entry at byte " + at +
                          " is cut short to 100 bytes; entries go on "
                          "at byte " +
                          std::to_string(std::stoll(at) + 100)}});
    }
    {
        Built b;
        b.entries(2, "before");
        std::string at = b.at();
        b.damage(std::string(500, 'x'));
        b.entries(2, "after");
        cases.push_back(
            {"bytes of another kind",
             b,
             {"500 foreign bytes from byte " + at + ", no entry of a log; entries go on at byte " +
              std::to_string(std::stoll(at) + 500)}});
    }
    {
        // Whole entries' room of foreign bytes is no entry with a wrong version word.
        Built b;
        b.entries(2, "before");
        std::string at = b.at();
        b.damage(std::string(2 * EntrySize, 'G'));
        b.entries(2, "after");
        cases.push_back({"foreign bytes in step",
                         b,
                         {"662 foreign bytes from byte " + at + ", no entry of a log"}});
    }
    {
        Built b;
        b.entries(2, "before");
        std::string at = b.at();
        b.damage(std::string(500, '\0'));
        b.entries(2, "after");
        cases.push_back({"zeros out of step",
                         b,
                         {"500 zero bytes from byte " + at + "; entries go on at byte " +
                          std::to_string(std::stoll(at) + 500)}});
    }
    {
        // Fewer zeros than an entry, as a writer pads a log that ends out of step: the entry
        // after them is no part of them.
        Built b;
        b.entries(2, "before");
        std::string at = b.at();
        b.damage(std::string(100, '\0'));
        b.entries(2, "after");
        cases.push_back({"a few zeros out of step",
                         b,
                         {"100 zero bytes from byte " + at + "; entries go on at byte " +
                          std::to_string(std::stoll(at) + 100)}});
    }
    {
        // Damage that runs on to the log's end, its last entry torn.
        Built b;
        b.entries(2, "before");
        std::string at = b.at();
        b.damage(std::string(3 * EntrySize + 40, '\0'));
        cases.push_back({"zeros to the end",
                         b,
                         {std::to_string(3 * EntrySize + 40) + " zero bytes from byte " + at +
                          ", up to the end of the log"}});
    }
    {
        Built b;
        b.entries(2, "before");
        std::string at = b.at();
        b.damage("GARBAGE LINE\n");
        cases.push_back({"a line of text at the end",
                         b,
                         {"13 foreign bytes from byte " + at +
                          ", no entry of a log, up to the end "
                          "of the log"}});
    }
    for (const Case& c : cases) {
        std::string log = path("log");
        writeFile(log, c.log.bytes);
        testkit::RunResult run = runProgram(tallyset(), {"show", "--format", "csv", log});
        EXPECT_EQ(run.exitCode, 4) << c.name;
        EXPECT_TRUE(csvMessages(run.out) == c.log.messages)
            << c.name << ": " << csvMessages(run.out).size() << " lines";
        std::string expected;
        for (const std::string& reason : c.damage)
            expected.append("tallyset: ").append(log).append(": ").append(reason).append("\n");
        EXPECT_EQ(run.err, expected) << c.name;
        // --count counts each of those entries once, however the parts that lie beyond the
        // damage were read, and names the same damage.
        testkit::RunResult count = runProgram(tallyset(), {"show", "--count", log});
        EXPECT_EQ(count.exitCode, 4) << c.name;
        EXPECT_EQ(count.out, std::to_string(c.log.messages.size()) + "\n") << c.name;
        EXPECT_EQ(count.err, expected) << c.name;
    }
}

// Bytes that are whole entries in step are entries, though a text field lost its zero byte:
// written as before, no damage, status 0.
TEST_F(ShowDamage, AnEntryInStepWithAFieldWithoutItsZeroIsNoDamage) {
    Built b;
    b.entries(2, "before");
    std::string unterminated = entry("no end");
    unterminated[EntrySize - 1] = 'A';
    b.damage(unterminated);
    b.messages.push_back("");
    b.entries(2, "after");
    std::string log = path("log");
    writeFile(log, b.bytes);
    testkit::RunResult run = runProgram(tallyset(), {"show", "--format", "csv", log});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> messages = csvMessages(run.out);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_TRUE(messages[2].starts_with("no end")) << messages[2];
    messages[2] = "";
    EXPECT_EQ(messages, b.messages);
}

// The figure of a stats JSON object's totals, or -1.
long long statsTotal(const std::string& json, const std::string& name) {
    std::size_t at = json.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + name.size() + 3));
}

// Damage within an entry in step, a text field of zero bytes only (which no writer stores: an
// empty field is enciphered blanks) or the torn last entry, is named by show, which still writes
// the entry as far as it reads, and by stats, which counts it as damage, both ending with 4; and
// by check among its findings. In short logs and among the parts of long ones; an honest empty
// message is no damage.
TEST_F(ShowDamage, DamageWithinAnEntryIsNamedByShowStatsAndCheck) {
    std::string zeroMessage = entry("lost");
    std::fill(zeroMessage.begin() + 75, zeroMessage.end(), '\0');
    std::string zeroLogin = entry("who?");
    std::fill(zeroLogin.begin() + 27, zeroLogin.begin() + 75, '\0');
    // An entry torn after 20 bytes and padded, as a writer pads a torn tail.
    std::string padded = entry("padded").substr(0, 20) + std::string(EntrySize - 20, '\0');
    struct Case {
        const char* name;
        Built log;
        std::string reason;  // the line naming the damage; empty: none
        std::string finding; // check's line of it
    };
    std::vector<Case> cases;
    // field: the fields of zeros, as they are named; empty: none.
    auto within = [&](const char* name, std::size_t around, const std::string& damaged,
                      const std::string& message, const std::string& field) {
        Built b;
        b.entries(around, "before");
        std::string at = b.at();
        b.damage(damaged);
        b.messages.push_back(message);
        b.entries(around, "after");
        std::string verb = field.ends_with("fields") ? " are" : " is";
        std::string reason = field.empty() ? ""
                                           : "the " + field + " of the entry at byte " + at + verb +
                                                 " zero bytes only, which no writer stores";
        cases.push_back({name, b, reason, "damage: " + reason + "\n"});
    };
    within("a message of zeros", 2, zeroMessage, "", "message field");
    within("a login name of zeros", 2, zeroLogin, "who?", "login name field");
    within("a torn entry padded", 2, padded, "", "login name and message fields");
    within("a message of zeros among parts", 9000, zeroMessage, "", "message field");
    within("an honest empty message", 2, entry(""), "", "");
    {
        Built b;
        b.entries(2, "before");
        std::string at = b.at();
        b.damage(entry("torn").substr(0, 80));
        b.messages.push_back("torn");
        cases.push_back(
            {"a torn last entry", b,
             "the last entry, at byte " + at + ", is torn: 80 of its 331 bytes are there",
             "torn tail: 80 bytes at byte " + at + "\n"});
    }
    for (const Case& c : cases) {
        std::string log = path("log");
        writeFile(log, c.log.bytes);
        std::string named = c.reason.empty() ? "" : "tallyset: " + log + ": " + c.reason + "\n";
        int status = c.reason.empty() ? 0 : 4;
        testkit::RunResult show = runProgram(tallyset(), {"show", "--format", "csv", log});
        EXPECT_EQ(show.exitCode, status) << c.name;
        EXPECT_EQ(show.err, named) << c.name;
        EXPECT_TRUE(csvMessages(show.out) == c.log.messages) << c.name;
        // Newest first, the entries read by their offsets from the end.
        testkit::RunResult last =
            runProgram(tallyset(), {"show", "--format", "csv", "-r", "-n", "all", log});
        EXPECT_EQ(last.exitCode, status) << c.name;
        EXPECT_EQ(last.err, named) << c.name;
        testkit::RunResult stats = runProgram(tallyset(), {"stats", "--format", "json", log});
        EXPECT_EQ(stats.exitCode, status) << c.name;
        EXPECT_EQ(stats.err, named) << c.name;
        long long whole = static_cast<long long>(c.log.messages.size());
        EXPECT_EQ(statsTotal(stats.out, "damaged"), status == 0 ? 0 : 1) << c.name;
        EXPECT_EQ(statsTotal(stats.out, "entries"), status == 0 ? whole : whole - 1) << c.name;
        // The log has no header entry, which check names as well: its status is 1 either way.
        testkit::RunResult check = runProgram(tallyset(), {"check", log});
        EXPECT_EQ(check.exitCode, 1) << c.name;
        if (c.reason.empty())
            EXPECT_TRUE(check.out.find("damage") == std::string::npos &&
                        check.out.find("torn") == std::string::npos)
                << c.name << check.out;
        else
            EXPECT_NE(check.out.find(c.finding), std::string::npos) << c.name << check.out;
    }
}

// A follower started in the background, its standard output and error going to files.
struct Follower {
    pid_t pid;
    std::string out;
    std::string err;
};

Follower startFollower(const std::string& log, const std::string& out, const std::string& err) {
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(errFd, 2);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        ::execl(tallyset(), tallyset(), "show", "--follow", "--format", "csv", log.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return {child, out, err};
}

// Waits up to five seconds for the follower to have written count lines; answers its messages.
std::vector<std::string> awaitMessages(const Follower& follower, std::size_t count) {
    std::vector<std::string> messages;
    for (int i = 0; i < 250; ++i) {
        messages = csvMessages(readFile(follower.out));
        if (messages.size() >= count) break;
        ::usleep(20000);
    }
    return messages;
}

// A follower reads past damage as show does, and damage that no entry ends yet is named once
// the entry after it has come: in both cases once.
TEST_F(ShowDamage, AFollowerReadsOnPastDamage) {
    HandEntry flipped;
    flipped.version = 7;
    Built b;
    b.entries(2, "before");
    std::string flip = b.at();
    b.damage(handEntry(flipped));
    b.entries(2, "between");
    std::string zeros = b.at();
    b.damage(std::string(2 * EntrySize, '\0'));
    std::string log = path("log");
    writeFile(log, b.bytes);
    Follower follower = startFollower(log, path("out"), path("err"));
    EXPECT_EQ(awaitMessages(follower, 4).size(), 4u);
    testkit::RunResult marklet = runProgram(testkit::marklet(), {log, "appended"});
    ASSERT_EQ(marklet.exitCode, 0) << marklet.out;
    b.messages.push_back("appended");
    std::vector<std::string> messages = awaitMessages(follower, 5);
    ::usleep(100000); // nothing more, nothing twice
    ::kill(follower.pid, SIGTERM);
    int status = 0;
    ::waitpid(follower.pid, &status, 0);
    EXPECT_EQ(csvMessages(readFile(follower.out)), b.messages);
    EXPECT_EQ(readFile(follower.err),
              "tallyset: " + log + ": wrong version word 7 in the entry at byte " + flip +
                  "\ntallyset: " + log + ": zero bytes in place of 2 entries from byte " + zeros +
                  " (662 bytes)\n");
}

struct FileRun {
    int exitCode = -1;
    std::string err;
};

// Runs tallyset with standard output a regular file at out (appended to when append, else
// emptied first) under a file-size limit of limit bytes (-1: none).
FileRun runIntoFile(const std::vector<std::string>& args, const std::string& out, bool append,
                    long long limit, const std::string& err) {
    pid_t child = ::fork();
    if (child == 0) {
        int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
        int fd = ::open(out.c_str(), flags, 0644);
        int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(errFd, 2);
        struct rlimit size = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (limit >= 0) ::setrlimit(RLIMIT_FSIZE, &size);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        std::vector<char*> argv = {const_cast<char*>(tallyset())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(tallyset(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    FileRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readFile(err);
    return run;
}

// What a run that filled its output file left in it: what the file held before, then the first
// lines of the clean run, ending on a line end.
void expectWholeLines(const std::string& file, const std::string& before, const std::string& clean,
                      const std::string& name) {
    std::string written = readFile(file);
    ASSERT_TRUE(written.starts_with(before)) << name;
    written.erase(0, before.size());
    EXPECT_LT(written.size(), clean.size()) << name;
    EXPECT_GT(written.size(), 0u) << name;
    EXPECT_EQ(clean.compare(0, written.size(), written), 0) << name;
    EXPECT_TRUE(written.empty() || written.back() == '\n') << name << ": " << written.size();
}

// Standard output a regular file that cannot grow past a limit: show ends with 6 and says so,
// and the file ends on a whole line. A short log goes out in one block; a long one in the
// parts' blocks.
TEST_F(ShowDamage, AFullOutputFileEndsOnAWholeLine) {
    struct Case {
        std::size_t entries;
        const char* format;
        long long limit;
        bool append; // the file already holds a line, which stays
    };
    for (Case c : {Case{300, "report", 20000, false}, Case{300, "json", 30001, true},
                   Case{20000, "csv", 1000003, false}, Case{20000, "json", 2000001, true}}) {
        Built b;
        b.entries(c.entries, "entry");
        std::string log = path("log");
        writeFile(log, b.bytes);
        testkit::RunResult clean = runProgram(tallyset(), {"show", "--format", c.format, log});
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        ASSERT_GT(static_cast<long long>(clean.out.size()), c.limit);
        std::string out = path("out");
        std::string before = c.append ? "a line that was there before\n" : "";
        writeFile(out, before);
        FileRun run =
            runIntoFile({"show", "--format", c.format, log}, out, c.append, c.limit, path("err"));
        std::string name = std::string(c.format) + " " + std::to_string(c.entries);
        EXPECT_EQ(run.exitCode, 6) << name;
        EXPECT_EQ(run.err, "tallyset: standard output: File too large\n") << name;
        expectWholeLines(out, before, clean.out, name);
    }
}

// The same on a full disk: a small tmpfs mounted for the test (root only).
TEST_F(ShowDamage, AFullDiskLeavesTheOutputOnAWholeLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "a full disk needs root to mount a small tmpfs";
    std::string disk = path("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a tmpfs failed: " << std::strerror(errno);
    Built b;
    b.entries(2000, "entry");
    std::string log = path("log");
    writeFile(log, b.bytes);
    testkit::RunResult clean = runProgram(tallyset(), {"show", "--format", "json", log});
    std::string out = disk + "/out";
    FileRun run = runIntoFile({"show", "--format", "json", log}, out, false, -1, path("err"));
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.err, "tallyset: standard output: No space left on device\n");
    expectWholeLines(out, "", clean.out, "full disk");
    ::umount2(disk.c_str(), MNT_DETACH);
}

} // namespace
