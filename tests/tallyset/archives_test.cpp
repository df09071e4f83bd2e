// Archives as rotate leaves them: default names, --min-size, retention by the journal (--keep,
// --max-age), --compress into gzip that real gzip takes, stopped at every step and run again, and
// compressed archives read by every reader, damaged ones bounded and named. Commands run in
// forked children, some with the seam table changed.
#include "commands.h"
#include "frame.h"
#include "platform.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testkit::fileExists;
using testkit::readFile;
using testkit::runProgram;
using testkit::writeFile;

constexpr std::size_t EntrySize = 331;
constexpr int StoppedStatus = 99;

struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

// tallyset's rotate in a forked child, standard output and error into files; prepare changes the
// child's seam table first.
CommandRun rotateIn(const std::string& folder, const std::vector<std::string>& args,
                    const std::function<void()>& prepare) {
    static int runs = 0;
    std::string outPath = folder + "/.out." + std::to_string(++runs);
    std::string errPath = folder + "/.err." + std::to_string(runs);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(out);
        ::close(err);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        ::alarm(60);
        startPlatform();
        if (prepare) prepare();
        std::vector<std::string> words = {"tallyset"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        setProgramName("tallyset");
        ::_exit(rotateCommand(static_cast<int>(words.size()), argv.data()));
    }
    CommandRun run;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return run;
}

// The local clock of the child fixed at 2027-01-02 03:04:05.
void fixedClock() {
    platform.localTime = [](OsLocalTime* time) { *time = {2027, 1, 2, 3, 4, 5}; };
}

// What gzip -dc makes of file, and whether gzip -t takes it.
std::string zcat(const std::string& file) {
    return runProgram(testkit::gzipProgram(), {"-dc", file}).out;
}
bool gzipTakes(const std::string& file) {
    return runProgram(testkit::gzipProgram(), {"-t", file}).exitCode == 0;
}

// The names in folder, dot files too, but for the test's own output files.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".out.", 0) != 0 && name.rfind(".err.", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ArchivesTest : public testkit::TempDirTest {
  protected:
    std::string log() const { return path("apps.log"); }
    std::string journal() const { return path(".apps.log.rotations"); }

    void logEntry(const std::string& message, const std::string& file = "") {
        testkit::RunResult run =
            runProgram(testkit::marklet(), {file.empty() ? log() : file, message});
        ASSERT_EQ(run.exitCode, 0) << run.out;
    }

    CommandRun rotate(const std::vector<std::string>& args,
                      const std::function<void()>& prepare = {}) {
        return rotateIn(dir, args, prepare);
    }

    // The messages of the entries ("entry ..." ones) that the bytes hold.
    static std::vector<std::string> entriesOf(const std::string& bytes) {
        std::vector<std::string> found;
        for (std::size_t at = 0; at + EntrySize <= bytes.size(); at += EntrySize) {
            std::string message = testkit::messageOf(bytes.substr(at, EntrySize));
            if (message.rfind("entry", 0) == 0) found.push_back(message);
        }
        return found;
    }

    // Every entry of the folder's files, plain and (whole, as gzip takes it) compressed,
    // counted by message.
    std::map<std::string, int> entriesInFolder() const {
        std::map<std::string, int> seen;
        for (const std::string& name : namesIn(dir)) {
            std::string file = path(name);
            if (name[0] == '.' || !std::filesystem::is_regular_file(file)) continue;
            bool compressed = name.size() > 3 && name.substr(name.size() - 3) == ".gz";
            if (compressed && !gzipTakes(file)) continue;
            for (const std::string& message : entriesOf(compressed ? zcat(file) : readFile(file)))
                ++seen[message];
        }
        return seen;
    }
};

// Without an archive name: <stem>-YYYYMMDD-HHMMSS<ext> beside the log, -2, -3 ... where that name
// or its compressed name is taken, never over a file; a name without an extension gets none.
TEST_F(ArchivesTest, ArchivesGetDatedNamesThatNeverTakeAnothersPlace) {
    logEntry("entry 1");
    ASSERT_EQ(rotate({log()}, fixedClock).status, 0);
    logEntry("entry 2");
    ASSERT_EQ(rotate({log()}, fixedClock).status, 0);
    writeFile(path("apps-20270102-030405-3.log.gz"), "someone's");
    writeFile(path("apps-20270102-030405-4.log"), "someone else's");
    logEntry("entry 3");
    ASSERT_EQ(rotate({log()}, fixedClock).status, 0);
    EXPECT_EQ(entriesOf(readFile(path("apps-20270102-030405.log"))),
              std::vector<std::string>{"entry 1"});
    EXPECT_EQ(entriesOf(readFile(path("apps-20270102-030405-2.log"))),
              std::vector<std::string>{"entry 2"});
    EXPECT_EQ(entriesOf(readFile(path("apps-20270102-030405-5.log"))),
              std::vector<std::string>{"entry 3"});
    EXPECT_EQ(readFile(path("apps-20270102-030405-3.log.gz")), "someone's");
    EXPECT_EQ(readFile(path("apps-20270102-030405-4.log")), "someone else's");
    std::string text = readFile(journal());
    for (const char* name : {" apps-20270102-030405.log ", " apps-20270102-030405-2.log ",
                             " apps-20270102-030405-5.log "})
        EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;

    std::string bare = path("syslog");
    logEntry("entry 4", bare);
    ASSERT_EQ(rotate({bare}, fixedClock).status, 0);
    EXPECT_TRUE(fileExists(path("syslog-20270102-030405")));

    // An archive named by hand whose compressed name is taken is refused when it is to be
    // compressed: nothing rotated, no journal line.
    writeFile(path("old.log.gz"), "someone's");
    std::string journalBefore = readFile(journal());
    CommandRun taken = rotate({"--compress", log(), path("old.log")});
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err, "tallyset: " + path("old.log.gz") + ": exists; nothing rotated\n");
    EXPECT_FALSE(fileExists(path("old.log")));
    EXPECT_EQ(readFile(journal()), journalBefore);
}

// --min-size: a log below it is not rotated (status 0, one line, nothing written beside it); one
// that reaches it is.
TEST_F(ArchivesTest, ALogBelowTheLeastSizeIsNotRotated) {
    logEntry("entry 1"); // the header entry and one: 662 bytes
    struct Case {
        const char* size;
        bool rotated;
    };
    for (const Case& c : {Case{"1k", false}, Case{"663", false}, Case{"662", true}}) {
        SCOPED_TRACE(c.size);
        CommandRun run = rotate({"--min-size", c.size, log()}, fixedClock);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, c.rotated ? "" : "nothing to rotate\n");
        EXPECT_EQ(fileExists(journal()), c.rotated);
        EXPECT_EQ(fileExists(path("apps-20270102-030405.log")), c.rotated);
    }
}

// --keep N: the N newest archives the journal names stay, older ones go (plain or compressed),
// each removal in the journal before it is made; a file the journal does not name, an archive's
// name that another file took, and the log itself are never touched. --max-age goes by the
// journal's times.
TEST_F(ArchivesTest, RetentionRemovesOnlyTheArchivesTheJournalNames) {
    for (int i = 1; i <= 5; ++i) {
        logEntry("entry " + std::to_string(i));
        ASSERT_EQ(rotate({log(), path("apps." + std::to_string(i) + ".log")}).status, 0);
    }
    // apps.2 compressed by gzip, apps.3's name taken by another file, and a stranger with an
    // archive's look.
    ASSERT_EQ(runProgram(testkit::gzipProgram(), {path("apps.2.log")}).exitCode, 0);
    std::string other = readFile(path("apps.3.log"));
    ASSERT_EQ(::unlink(path("apps.3.log").c_str()), 0);
    writeFile(path("apps.3.log"), other); // the same bytes, another file: its content decides
    writeFile(path("apps.0.log"), "a stranger");
    logEntry("entry 6");

    CommandRun kept = rotate({"--keep", "3", log(), path("apps.6.log")});
    EXPECT_EQ(kept.status, 0) << kept.err;
    std::vector<std::string> names = namesIn(dir);
    EXPECT_EQ(names, (std::vector<std::string>{".apps.log.rotations", "apps.0.log", "apps.4.log",
                                               "apps.5.log", "apps.6.log", "apps.log"}));
    std::string text = readFile(journal());
    EXPECT_NE(text.find("\nremoved apps.1.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nremoved apps.2.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nremoved apps.3.log\n"), std::string::npos)
        << "a file holding the archive's bytes is the archive: " << text;
    EXPECT_EQ(readFile(path("apps.0.log")), "a stranger");

    // Two rotations a day ago by the journal's times: --max-age 1d removes those two.
    std::string aged;
    int records = 0;
    for (const std::string& line : testkit::splitLines(text)) {
        if (line.rfind("rotated ", 0) == 0 && ++records >= 4 && records <= 5)
            aged += "rotated " + std::to_string(std::time(nullptr) - std::time_t{2} * 86400) + "\n";
        else
            aged += line + "\n";
    }
    writeFile(journal(), aged);
    logEntry("entry 7");
    CommandRun old = rotate({"--max-age", "1d", log(), path("apps.7.log")});
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".apps.log.rotations", "apps.0.log",
                                                      "apps.6.log", "apps.7.log", "apps.log"}));
}

// A removal stopped after its journal line and before the file went: the line is there, the
// archive too; the same command run again removes it.
TEST_F(ArchivesTest, ARemovalIsInTheJournalBeforeTheArchiveGoes) {
    for (int i = 1; i <= 2; ++i) {
        logEntry("entry " + std::to_string(i));
        ASSERT_EQ(rotate({log(), path("apps." + std::to_string(i) + ".log")}).status, 0);
    }
    CommandRun stopped = rotate({"--keep", "1", log()}, [] {
        fixedClock();
        platform.remove = [](const char* name) -> std::int64_t {
            if (std::strstr(name, "apps.1.log") != nullptr) ::_exit(StoppedStatus);
            return nativePlatform.remove(name);
        };
    });
    ASSERT_EQ(stopped.status, StoppedStatus) << stopped.err;
    EXPECT_NE(readFile(journal()).find("\nremoved apps.1.log\n"), std::string::npos);
    EXPECT_TRUE(fileExists(path("apps.1.log")));
    EXPECT_EQ(rotate({"--keep", "1", "--min-size", "1G", log()}).status, 0);
    EXPECT_FALSE(fileExists(path("apps.1.log")));
    EXPECT_TRUE(fileExists(path("apps-20270102-030405.log")));
}

// --compress: the archive becomes <archive>.gz, which gzip -t takes and zcat turns back into its
// bytes exactly; show, stats and check read it as they read the plain archive, and so they read
// what gzip itself made, one member or several.
TEST_F(ArchivesTest, ACompressedArchiveIsGzipAndEveryReaderReadsIt) {
    for (int i = 1; i <= 300; ++i)
        logEntry("entry " + std::to_string(i));
    std::string bytes = readFile(log());
    writeFile(path("plain.log"), bytes);
    CommandRun run = rotate({"--compress", log(), path("apps.1.log")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string gz = path("apps.1.log.gz");
    EXPECT_FALSE(fileExists(path("apps.1.log")));
    ASSERT_TRUE(gzipTakes(gz));
    EXPECT_TRUE(zcat(gz) == bytes);

    // gzip's own, and two members one after the other.
    writeFile(path("gzip.log.gz"), testkit::gzipped(path("plain.log"), 9));
    writeFile(path("two.log.gz"), readFile(gz) + readFile(gz));
    writeFile(path("twice.log"), bytes + bytes);
    const char* tallyset = TALLYSET_EXE;
    for (const std::vector<std::string>& command : {std::vector<std::string>{"show"},
                                                    {"show", "-n", "5"},
                                                    {"show", "--reverse", "-n", "3"},
                                                    {"show", "--format", "json"},
                                                    {"stats", "--format", "json"},
                                                    {"check"}}) {
        SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
        for (const auto& [compressed, plain] :
             {std::pair<std::string, std::string>{gz, path("plain.log")},
              {path("gzip.log.gz"), path("plain.log")},
              {path("two.log.gz"), path("twice.log")}}) {
            std::vector<std::string> onGz = command, onPlain = command;
            onGz.push_back(compressed);
            onPlain.push_back(plain);
            testkit::RunResult a = runProgram(tallyset, onGz);
            testkit::RunResult b = runProgram(tallyset, onPlain);
            EXPECT_EQ(a.exitCode, b.exitCode) << a.err;
            EXPECT_EQ(a.err, "");
            std::string expected = b.out;
            // check names the file and says it is compressed; the rest is the same.
            for (std::size_t at; (at = expected.find(plain)) != std::string::npos;)
                expected.replace(at, plain.size(), compressed);
            if (command[0] == "check") {
                std::size_t first = expected.find('\n') + 1;
                expected.insert(first, "compressed: gzip, read inflated\n");
            }
            EXPECT_EQ(a.out, expected);
        }
    }
    // standard input that is gzip is read inflated too.
    testkit::RunResult fromInput =
        runProgram("/bin/sh", {"-c", std::string(tallyset) + " show - < " + gz});
    EXPECT_EQ(fromInput.out, runProgram(tallyset, {"show", path("plain.log")}).out);
    testkit::RunResult repair = runProgram(tallyset, {"check", "--repair", gz});
    EXPECT_EQ(repair.exitCode, 1);
    EXPECT_NE(repair.err.find("a compressed log is not repaired"), std::string::npos);
    EXPECT_TRUE(zcat(gz) == bytes) << "left as it was";
}

// A cursor on a compressed log given as such: the next run goes on after the last entry shown,
// as on a plain log, not from the start again.
TEST_F(ArchivesTest, ACursorOnACompressedLogGoesOnWhereItStopped) {
    for (int i = 1; i <= 3; ++i)
        logEntry("entry " + std::to_string(i));
    writeFile(path("apps.log.gz"), testkit::gzipped(log()));
    const std::vector<std::string> show = {"show", "--cursor-file", path("cursor"),
                                           path("apps.log.gz")};
    testkit::RunResult first = runProgram(TALLYSET_EXE, show);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(testkit::splitLines(first.out).size(), 4u) << first.out;
    testkit::RunResult second = runProgram(TALLYSET_EXE, show);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
}

// verify reads a compressed log by its content too: a sealed log compressed by gzip, its seals
// beside it under the compressed name, verifies as the plain one does.
TEST_F(ArchivesTest, VerifyReadsACompressedLogAsThePlainOne) {
    for (int i = 1; i <= 3; ++i)
        logEntry("entry " + std::to_string(i));
    testkit::RunOptions state;
    state.setEnv = {{"XDG_STATE_HOME", path("state")}};
    testkit::RunResult setup = runProgram(
        TALLYSET_EXE, {"seal", "--setup", "--interval", "1s", "--lifetime", "1d", log()}, state);
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    std::string key = testkit::splitLines(setup.out).back();
    ::sleep(2); // the first interval ends
    testkit::RunResult sealed = runProgram(TALLYSET_EXE, {"seal", log()}, state);
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    writeFile(path("apps.log.gz"), testkit::gzipped(log()));
    writeFile(path(".apps.log.gz.seals"), readFile(path(".apps.log.seals")));
    testkit::RunResult plain = runProgram(TALLYSET_EXE, {"verify", "--verify-key", key, log()});
    testkit::RunResult compressed =
        runProgram(TALLYSET_EXE, {"verify", "--verify-key", key, path("apps.log.gz")});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(compressed.exitCode, 0) << compressed.err;
    EXPECT_EQ(compressed.out.substr(compressed.out.find(':')),
              plain.out.substr(plain.out.find(':')));
}

// The files of a compression (the hidden one, the .gz, the plain archive) change only through
// these calls; a kill before or after each of them is what a kill at any instruction can leave.
int stepCount = 0;
int stopAtStep = 0;
bool stopAfter = false;
void atStep(bool after) {
    if (!after) ++stepCount;
    if (stepCount == stopAtStep && after == stopAfter) ::_exit(StoppedStatus);
}
template <typename Call> auto counted(Call call) {
    atStep(false);
    auto result = call();
    atStep(true);
    return result;
}
void stopAt(int step, bool after) {
    stopAtStep = step;
    stopAfter = after;
    fixedClock();
    platform.writeAt = [](OsFile f, const void* d, std::size_t n, std::int64_t at) {
        return counted([&] { return nativePlatform.writeAt(f, d, n, at); });
    };
    platform.append = [](OsFile f, const void* d, std::size_t n) {
        return counted([&] { return nativePlatform.append(f, d, n); });
    };
    platform.sync = [](OsFile f) { return counted([&] { return nativePlatform.sync(f); }); };
    platform.syncFolderOf = [](const char* p) {
        return counted([&] { return nativePlatform.syncFolderOf(p); });
    };
    platform.link = [](const char* a, const char* b) {
        return counted([&] { return nativePlatform.link(a, b); });
    };
    platform.place = [](const char* a, const char* b) {
        return counted([&] { return nativePlatform.place(a, b); });
    };
    platform.replace = [](const char* a, const char* b) {
        return counted([&] { return nativePlatform.replace(a, b); });
    };
    platform.remove = [](const char* p) {
        return counted([&] { return nativePlatform.remove(p); });
    };
}

// A file system that gives no file a second name (FAT, some shares): place says so.
void refuseSecondNames() {
    platform.place = [](const char*, const char*) -> std::int64_t { return 1; };
}

// rotate --compress stopped before and after each step, where files may have second names and
// where they may not: at that moment every entry has a whole copy (the plain archive, or a .gz
// that gzip takes), and no .gz but a whole one is there; the same command run once more finishes
// the job: the archive compressed and its plain copy gone, nothing left at hidden names, every
// entry exactly once.
TEST_F(ArchivesTest, ACompressionStoppedAnywhereIsFinishedByTheSameCommand) {
    const std::vector<std::string> command = {"--compress", "--min-size", "600", "apps.log"};
    for (bool links : {true, false})
        for (bool after : {false, true}) {
            for (int step = 1;; ++step) {
                SCOPED_TRACE(std::string(links ? "" : "no second names, ") +
                             (after ? "after" : "before") + " step " + std::to_string(step));
                std::filesystem::remove_all(dir);
                std::filesystem::create_directory(dir);
                std::vector<std::string> messages;
                for (int i = 1; i <= 40; ++i) {
                    messages.push_back("entry " + std::to_string(i));
                    logEntry(messages.back());
                }
                std::vector<std::string> args = command;
                args.back() = log();
                CommandRun stopped = rotate(args, [&] {
                    stopAt(step, after);
                    if (!links) refuseSecondNames();
                });
                std::map<std::string, int> seen = entriesInFolder();
                for (const std::string& message : messages)
                    EXPECT_GE(seen[message], 1) << message << " has no whole copy";
                std::string gz = path("apps-20270102-030405.log.gz");
                if (fileExists(gz)) {
                    EXPECT_TRUE(gzipTakes(gz)) << "a .gz that is not whole";
                }
                CommandRun again = rotate(args, [&] {
                    fixedClock();
                    if (!links) refuseSecondNames();
                });
                EXPECT_EQ(again.status, 0) << again.err;
                seen = entriesInFolder();
                for (const std::string& message : messages)
                    EXPECT_EQ(seen[message], 1) << message;
                // A rotation killed before its new log took the name leaves that new log at its
                // hidden name, which check --repair clears; nothing else stays.
                std::vector<std::string> names = namesIn(dir);
                std::erase_if(names, [](const std::string& name) {
                    return std::regex_match(name,
                                            std::regex(R"(\.apps\.log\.[0-9]+\.[0-9]+\.new)"));
                });
                EXPECT_EQ(names,
                          (std::vector<std::string>{".apps.log.rotations",
                                                    "apps-20270102-030405.log.gz", "apps.log"}));
                if (stopped.status != StoppedStatus) {
                    EXPECT_EQ(stopped.status, 0) << stopped.err;
                    break;
                }
                ASSERT_LT(step, 200);
            }
        }
}

// Where the file system gives no file a second name, the compressed copy is written hidden,
// synced, and renamed into place, and the plain archive goes after it, as elsewhere.
TEST_F(ArchivesTest, WithoutSecondNamesTheCompressedCopyIsRenamedIntoPlace) {
    for (int i = 1; i <= 50; ++i)
        logEntry("entry " + std::to_string(i));
    std::string bytes = readFile(log());
    ASSERT_EQ(rotate({log(), path("apps.1.log")}).status, 0);
    CommandRun run = rotate({"--compress", "--min-size", "1G", log()}, refuseSecondNames);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(namesIn(dir),
              (std::vector<std::string>{".apps.log.rotations", "apps.1.log.gz", "apps.log"}));
    EXPECT_TRUE(zcat(path("apps.1.log.gz")) == bytes);
}

// A .gz beside the plain archive that begins with the archive's first entry but does not inflate
// to exactly its bytes: one that holds only bytes the archive begins with (the archive grew after
// a compression, or the copy is cut short) is made anew; any other (other entries after the
// first, more than the archive holds) is no copy of it, and both files stay, with a word.
TEST_F(ArchivesTest, ACompressedCopyThatIsNotTheArchiveNeverCostsThePlainArchive) {
    struct Case {
        const char* name;
        int keep;          // the archive's entries the .gz holds, from its first
        const char* extra; // then an entry of this message, unless null
        bool madeAnew;     // the .gz is made anew and the plain archive goes
    };
    const Case cases[] = {
        {"the beginning", 10, nullptr, true},
        {"other entries after the first", 1, "a stranger's entry", false},
        {"more than the archive", 30, "entry after the archive", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        for (int i = 1; i <= 30; ++i)
            logEntry("entry " + std::to_string(i));
        std::string bytes = readFile(log());
        ASSERT_EQ(rotate({log(), path("apps.1.log")}).status, 0);
        std::string held = bytes.substr(0, EntrySize * c.keep);
        if (c.extra != nullptr) held += testkit::handEntry({.message = c.extra});
        writeFile(path("copy.log"), held);
        std::string stranger = testkit::gzipped(path("copy.log"));
        std::filesystem::remove(path("copy.log"));
        writeFile(path("apps.1.log.gz"), stranger);
        for (bool links : {true, false}) {
            SCOPED_TRACE(links ? "second names" : "no second names");
            CommandRun run = rotate({"--compress", "--min-size", "1G", log()}, [&] {
                if (!links) refuseSecondNames();
            });
            if (c.madeAnew) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_FALSE(fileExists(path("apps.1.log")));
                EXPECT_TRUE(zcat(path("apps.1.log.gz")) == bytes);
                break;
            }
            EXPECT_EQ(run.status, 3);
            EXPECT_NE(run.err.find("apps.1.log.gz"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("both are left as they are"), std::string::npos) << run.err;
            EXPECT_TRUE(readFile(path("apps.1.log")) == bytes);
            EXPECT_TRUE(readFile(path("apps.1.log.gz")) == stranger);
        }
    }
}

// Two compressions of the same archives at once: both end well, whichever held the archive's
// lock first; one compressed copy, the plain archive gone.
TEST_F(ArchivesTest, TwoCompressionsAtOnceLeaveOneCompressedCopy) {
    std::string entries;
    for (int i = 0; i < 30000; ++i)
        entries += testkit::handEntry({.message = "entry " + std::to_string(i)});
    writeFile(log(), entries);
    ASSERT_EQ(rotate({log(), path("apps.1.log")}).status, 0);
    const char* tallyset = TALLYSET_EXE;
    std::string both = std::string(tallyset) + " rotate --compress --min-size 1G " + log();
    testkit::RunResult run = runProgram(
        "/bin/sh", {"-c", both + " & " + both + " & wait %1; a=$?; wait %2; exit $((a + $?))"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(namesIn(dir),
              (std::vector<std::string>{".apps.log.rotations", "apps.1.log.gz", "apps.log"}));
    EXPECT_TRUE(zcat(path("apps.1.log.gz")) == entries);
}

// Damaged compressed archives: cut short, a byte flipped, a wrong CRC, no gzip at all though
// named .gz, and a bomb of zeros. Each is named with how far it was read, every entry before the
// damage is shown, the status says damage, and the bomb is stopped long before its end.
TEST_F(ArchivesTest, ADamagedCompressedArchiveIsNamedWithEveryEntryBeforeTheDamage) {
    for (int i = 1; i <= 400; ++i)
        logEntry("entry " + std::to_string(i));
    std::string plain = readFile(log());
    std::string gz = testkit::gzipped(log(), 6);
    ASSERT_FALSE(gz.empty());
    std::string flipped = gz;
    flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);
    std::string badCheck = gz;
    badCheck[gz.size() - 6] = static_cast<char>(badCheck[gz.size() - 6] ^ 1);
    // A bomb: one entry, then a gigabyte of zeros (a sparse file, gzip -1 of it).
    std::string zeros = path("zeros");
    writeFile(zeros, plain.substr(0, EntrySize));
    std::filesystem::resize_file(zeros, std::uintmax_t{1} << 30);
    std::string bomb = testkit::gzipped(zeros, 1);
    ::unlink(zeros.c_str());
    struct Case {
        const char* what;
        std::string bytes;
        const char* said;
        std::size_t leastShown; // entries shown at least
    };
    const Case cases[] = {
        {"cut short", gz.substr(0, gz.size() / 2), "compressed log cut short: read ", 100},
        {"a byte flipped", flipped, "compressed log damaged", 1},
        {"a wrong CRC", badCheck, "compressed log damaged: a member's check does not match", 400},
        {"no gzip", plain.substr(0, 10 * EntrySize) + "trailing text",
         "named .gz, but no gzip file", 9},
        {"a bomb", bomb, "compressed log expands far past what any log compresses to", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path("damaged.log.gz");
        writeFile(file, c.bytes);
        testkit::RunResult run = runProgram(TALLYSET_EXE, {"show", file});
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_NE(run.err.find("tallyset: " + file + ": " + c.said), std::string::npos) << run.err;
        if (std::string(c.what) != "no gzip") {
            EXPECT_NE(run.err.find(" of its " + std::to_string(c.bytes.size()) + " bytes"),
                      std::string::npos)
                << run.err;
        }
        std::vector<std::string> lines = testkit::splitLines(run.out);
        EXPECT_GE(lines.size(), c.leastShown);
        // What is shown is the log's beginning, in its order.
        for (std::size_t i = 1;
             i < lines.size() && i <= 400 && std::string(c.what) != "a byte flipped"; ++i)
            EXPECT_NE(lines[i].find("entry " + std::to_string(i)), std::string::npos) << lines[i];
        testkit::RunResult check = runProgram(TALLYSET_EXE, {"check", file});
        EXPECT_EQ(check.exitCode, 1);
        EXPECT_NE(check.err.find(c.said), std::string::npos) << check.err;
    }
}

} // namespace
