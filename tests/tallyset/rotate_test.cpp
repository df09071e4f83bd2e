// tallyset rotate under crashes, refusals and odd paths, run in forked children with the seam
// table changed: every entry ends in exactly one file, whatever step a run was stopped at, and
// the rotation journal beside the log tells what each rotation meant.
#include "commands.h"
#include "frame.h"
#include "journal.h"
#include "loglock.h"
#include "marklet.h"
#include "platform.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testkit::fileExists;
using testkit::readFile;
using testkit::writeFile;

constexpr std::size_t EntrySize = 331;
// The status of a child that a hook stopped, as a kill would.
constexpr int StoppedStatus = 99;

// The journals these tests look up are believed: a lookup that tells otherwise fails the test.
void believed(const FollowNotice& notice) {
    ADD_FAILURE() << "the journal " << notice.file << " is not believed";
}

struct CommandRun {
    int status = -1; // the exit status, or -1 when a signal ended the child
    std::string err;
};

// Starts tallyset's command (args without the program's name) in a forked child with standard
// error in errPath; prepare changes the child's seam table first.
pid_t startCommand(const std::vector<std::string>& args, const std::function<void()>& prepare,
                   const std::string& errPath) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child != 0) return child;
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::close(err);
    ::unsetenv("MARKLET_KEY");
    ::unsetenv("MARKLET_KEY_FILE");
    // A run that hangs ends as a failure, not as the test's time-out.
    ::alarm(60);
    startPlatform();
    if (prepare) prepare();
    std::vector<std::string> words = {"tallyset"};
    words.insert(words.end(), args.begin() + 1, args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    setProgramName("tallyset");
    int status =
        args[0] == "check" ? checkCommand(argc, argv.data()) : rotateCommand(argc, argv.data());
    ::_exit(status);
}

CommandRun finish(pid_t child, const std::string& errPath) {
    CommandRun run;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.err = readFile(errPath);
    return run;
}

class RotateTest : public testkit::TempDirTest {
  protected:
    CommandRun command(const std::vector<std::string>& args,
                       const std::function<void()>& prepare = {}) {
        std::string err = path("err." + std::to_string(++runs));
        return finish(startCommand(args, prepare, err), err);
    }

    void logEntry(const std::string& log, const std::string& message) {
        testkit::RunResult run = testkit::runProgram(testkit::marklet(), {log, message});
        ASSERT_EQ(run.exitCode, 0) << run.out;
    }

    // The messages of the test's entries in file, "entry" ones only (not the header).
    static std::vector<std::string> entriesIn(const std::string& file) {
        std::vector<std::string> found;
        if (!fileExists(file)) return found;
        std::string bytes = readFile(file);
        for (std::size_t at = 0; at + EntrySize <= bytes.size(); at += EntrySize) {
            std::string message = testkit::messageOf(bytes.substr(at, EntrySize));
            if (message.rfind("entry", 0) == 0) found.push_back(message);
        }
        return found;
    }

    // Every message in exactly one of the files, counted by name: a file with two of the names
    // counts twice.
    static void expectEachOnce(const std::vector<std::string>& files,
                               const std::vector<std::string>& messages) {
        std::map<std::string, int> seen;
        for (const std::string& file : files)
            for (const std::string& message : entriesIn(file))
                ++seen[message];
        for (const std::string& message : messages)
            EXPECT_EQ(seen[message], 1) << message;
    }

    int runs = 0;
};

OsFileIdentity identityOfPath(const std::string& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

long long namesOf(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_nlink) : 0;
}

// ---- Crash hooks: the calls of a rotation that change or settle names and data, counted; the
// child ends at one of them, before or after it, as a kill there would end it.

int stepCount = 0;
int stopAtStep = 0;
bool stopAfter = false;

void atStep(bool after) {
    if (!after) ++stepCount;
    if (stepCount == stopAtStep && after == stopAfter) ::_exit(StoppedStatus);
}

std::int64_t countedSync(OsFile file) {
    atStep(false);
    std::int64_t result = nativePlatform.sync(file);
    atStep(true);
    return result;
}
std::int64_t countedSyncDirectory(const char* path) {
    atStep(false);
    std::int64_t result = nativePlatform.syncFolderOf(path);
    atStep(true);
    return result;
}
std::int64_t countedLink(const char* existing, const char* newName) {
    atStep(false);
    std::int64_t result = nativePlatform.link(existing, newName);
    atStep(true);
    return result;
}
std::int64_t countedReplace(const char* from, const char* to) {
    atStep(false);
    std::int64_t result = nativePlatform.replace(from, to);
    atStep(true);
    return result;
}
std::int64_t countedAppend(OsFile file, const void* data, std::size_t count) {
    atStep(false);
    std::int64_t result = nativePlatform.append(file, data, count);
    atStep(true);
    return result;
}

void stopAt(int step, bool after) {
    stopAtStep = step;
    stopAfter = after;
    platform.sync = countedSync;
    platform.syncFolderOf = countedSyncDirectory;
    platform.link = countedLink;
    platform.replace = countedReplace;
    platform.append = countedAppend;
}

// A rotation stopped at every step, then an entry logged, then one more run of the same command
// (or check --repair): every entry is in exactly one file, and the log has one name, so that
// the entries logged afterwards land in one file too.
TEST_F(RotateTest, AStoppedRotationIsFinishedByItsRerunOrByRepair) {
    for (bool byRepair : {false, true}) {
        for (bool after : {false, true}) {
            for (int step = 1;; ++step) {
                SCOPED_TRACE((byRepair ? "repair" : "rerun") + std::string(", stopped ") +
                             (after ? "after" : "before") + " step " + std::to_string(step));
                std::filesystem::remove_all(dir);
                std::filesystem::create_directory(dir);
                std::string log = path("apps.log");
                std::string archive = path("apps.log.1");
                logEntry(log, "entry old");
                CommandRun stopped =
                    command({"rotate", log, archive}, [&] { stopAt(step, after); });
                logEntry(log, "entry between");
                CommandRun again = byRepair ? command({"check", "--repair", log})
                                            : command({"rotate", log, archive});
                logEntry(log, "entry later");
                EXPECT_EQ(namesOf(log), 1);
                EXPECT_TRUE(namesOf(archive) <= 1);
                expectEachOnce({log, archive}, {"entry old", "entry between", "entry later"});
                EXPECT_EQ(entriesIn(log).back(), "entry later");
                // The rerun finishes the rotation, or finds it done ("archive exists"); the
                // repair finishes it, takes it back or finds nothing to do.
                EXPECT_TRUE(again.status == 0 || again.status == 1) << again.err;
                if (!byRepair) {
                    ASSERT_FALSE(entriesIn(archive).empty());
                    EXPECT_EQ(entriesIn(archive).front(), "entry old");
                }
                if (stopped.status != StoppedStatus) {
                    EXPECT_EQ(stopped.status, 0) << stopped.err;
                    break;
                }
                ASSERT_LT(step, 40);
            }
        }
    }
}

// A rotation stopped after each of its steps, its rerun stopped after each of its own in turn,
// then one more run of the same command: that run finishes it too (0, or 1 where the stopped
// rerun had already given the new log the log's name), every entry in exactly one file.
TEST_F(RotateTest, AStoppedRerunOfAStoppedRotationIsFinishedByTheNextRun) {
    for (int first = 1;; ++first) {
        bool firstStopped = true;
        for (int second = 1;; ++second) {
            SCOPED_TRACE("first run stopped after step " + std::to_string(first) +
                         ", its rerun after step " + std::to_string(second));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directory(dir);
            std::string log = path("apps.log");
            std::string archive = path("apps.log.1");
            logEntry(log, "entry old");
            CommandRun stopped = command({"rotate", log, archive}, [&] { stopAt(first, true); });
            firstStopped = stopped.status == StoppedStatus;
            if (!firstStopped) break;
            logEntry(log, "entry between");
            CommandRun rerun = command({"rotate", log, archive}, [&] { stopAt(second, true); });
            logEntry(log, "entry after the rerun");
            CommandRun last = command({"rotate", log, archive});
            logEntry(log, "entry later");
            EXPECT_TRUE(last.status == 0 || last.status == 1) << last.err;
            EXPECT_EQ(namesOf(log), 1);
            EXPECT_EQ(namesOf(archive), 1);
            expectEachOnce({log, archive},
                           {"entry old", "entry between", "entry after the rerun", "entry later"});
            ASSERT_FALSE(entriesIn(archive).empty());
            EXPECT_EQ(entriesIn(archive).front(), "entry old");
            EXPECT_EQ(entriesIn(log).back(), "entry later");
            if (rerun.status != StoppedStatus) break;
            ASSERT_LT(second, 40);
        }
        if (!firstStopped) break;
        ASSERT_LT(first, 40);
    }
}

// A rotation stopped between its link and its rename, then one to another archive: refused,
// naming the archive that is the log's second name and the commands that finish it; nothing
// changes. A second name of the log that no rotation made is refused as well.
TEST_F(RotateTest, ALogWithASecondNameIsNotRotatedToAnother) {
    std::string log = path("apps.log");
    std::string archive = path("apps.log.1");
    logEntry(log, "entry old");
    CommandRun stopped = command({"rotate", log, archive}, [] {
        platform.link = [](const char* existing, const char* newName) -> std::int64_t {
            std::int64_t result = nativePlatform.link(existing, newName);
            ::_exit(StoppedStatus);
            return result;
        };
    });
    ASSERT_EQ(stopped.status, StoppedStatus);
    ASSERT_EQ(namesOf(log), 2);
    OsFileIdentity before = identityOfPath(log);

    CommandRun other = command({"rotate", log, path("other")});
    EXPECT_EQ(other.status, 3);
    EXPECT_NE(other.err.find("already has a second name, " + archive), std::string::npos)
        << other.err;
    EXPECT_NE(other.err.find("'tallyset rotate " + log + " " + archive + "'"), std::string::npos)
        << other.err;
    EXPECT_FALSE(fileExists(path("other")));
    EXPECT_TRUE(sameIdentity(identityOfPath(log), before));

    CommandRun again = command({"rotate", log, archive});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(namesOf(log), 1);
    EXPECT_EQ(namesOf(archive), 1);
    EXPECT_TRUE(sameIdentity(identityOfPath(archive), before));

    std::string linked = path("elsewhere");
    ASSERT_EQ(::link(log.c_str(), linked.c_str()), 0);
    CommandRun hardLink = command({"rotate", log, path("third")});
    EXPECT_EQ(hardLink.status, 3);
    EXPECT_NE(hardLink.err.find("already has 2 names"), std::string::npos) << hardLink.err;
    EXPECT_FALSE(fileExists(path("third")));
}

// Stopped between its link and its rename, and its new log removed since (by check's clean-up
// of leftovers, say): run again, rotate makes another new log; check --repair takes the
// archive's name back, so that nothing was rotated.
TEST_F(RotateTest, AStoppedRotationWhoseNewLogIsGoneIsFinishedOrTakenBack) {
    for (bool byRepair : {false, true}) {
        SCOPED_TRACE(byRepair ? "repair" : "rerun");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        std::string archive = path("apps.log.1");
        logEntry(log, "entry old");
        CommandRun stopped = command({"rotate", log, archive}, [] {
            platform.link = [](const char* existing, const char* newName) -> std::int64_t {
                std::int64_t result = nativePlatform.link(existing, newName);
                ::_exit(StoppedStatus);
                return result;
            };
        });
        ASSERT_EQ(stopped.status, StoppedStatus);
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".new") std::filesystem::remove(entry.path());
        CommandRun again =
            byRepair ? command({"check", "--repair", log}) : command({"rotate", log, archive});
        EXPECT_EQ(again.status, 0) << again.err;
        logEntry(log, "entry later");
        EXPECT_EQ(namesOf(log), 1);
        expectEachOnce({log, archive}, {"entry old", "entry later"});
        if (byRepair) {
            EXPECT_FALSE(fileExists(archive));
            EXPECT_NE(again.err.find("removed " + archive), std::string::npos) << again.err;
        } else {
            EXPECT_EQ(entriesIn(archive), std::vector<std::string>{"entry old"});
            EXPECT_EQ(entriesIn(log), std::vector<std::string>{"entry later"});
        }
    }
}

// A rotation stopped between its link and its rename by a run on another system, whose journal
// holds that system's identities: the files are found by what they hold, as the readers find
// them, and the rotation is finished by its rerun or by check --repair, or refused, naming the
// archive, when asked for another one. An older journal without content lines still names the
// archive that is the log's second name: the rerun finishes with a new log of its own, since the
// one recorded cannot be told; the repair takes the second name back.
TEST_F(RotateTest, ARotationStoppedOnAnotherSystemIsFinishedHere) {
    enum class End { rotated, refused, takenBack };
    struct Case {
        const char* what;
        bool withContent;
        bool byRepair;
        bool otherArchive;
        int status;
        End end;
        const char* told; // a part of standard error, or "" for none at all
    };
    const Case cases[] = {
        {"rerun", true, false, false, 0, End::rotated, ""},
        {"repair", true, true, false, 0, End::rotated, "finished the rotation to "},
        {"another archive", true, false, true, 3, End::refused, "already has a second name, "},
        {"older journal, rerun", false, false, false, 0, End::rotated, ""},
        {"older journal, repair", false, true, false, 0, End::takenBack, "removed "},
        {"older journal, another archive", false, false, true, 3, End::refused,
         "already has a second name, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        std::string archive = path("apps.log.1");
        logEntry(log, "entry old");
        CommandRun stopped = command({"rotate", log, archive}, [] {
            platform.link = [](const char* existing, const char* newName) -> std::int64_t {
                std::int64_t result = nativePlatform.link(existing, newName);
                ::_exit(StoppedStatus);
                return result;
            };
        });
        ASSERT_EQ(stopped.status, StoppedStatus);
        logEntry(log, "entry between");
        std::string journal = path(".apps.log.rotations");
        writeFile(journal, testkit::journalWrittenElsewhere(readFile(journal), c.withContent));
        std::string other = path("other");
        CommandRun again = c.byRepair ? command({"check", "--repair", log})
                                      : command({"rotate", log, c.otherArchive ? other : archive});
        EXPECT_EQ(again.status, c.status) << again.err;
        if (*c.told == '\0')
            EXPECT_EQ(again.err, "");
        else
            EXPECT_NE(again.err.find(c.told + archive), std::string::npos) << again.err;
        EXPECT_FALSE(fileExists(other));
        logEntry(log, "entry later");
        // Refused, the archive is still the log's second name: both hold every entry.
        if (c.end != End::refused)
            expectEachOnce({log, archive}, {"entry old", "entry between", "entry later"});
        switch (c.end) {
        case End::rotated:
            EXPECT_EQ(namesOf(log), 1);
            EXPECT_EQ(entriesIn(archive), (std::vector<std::string>{"entry old", "entry between"}));
            EXPECT_EQ(entriesIn(log), std::vector<std::string>{"entry later"});
            break;
        case End::refused:
            EXPECT_EQ(namesOf(log), 2);
            EXPECT_TRUE(sameIdentity(identityOfPath(log), identityOfPath(archive)));
            EXPECT_EQ(entriesIn(log),
                      (std::vector<std::string>{"entry old", "entry between", "entry later"}));
            break;
        case End::takenBack:
            EXPECT_EQ(namesOf(log), 1);
            EXPECT_FALSE(fileExists(archive));
            break;
        }
    }
}

// The same within one second: the log the stopped rotation took, made by the rotation before
// and holding its header alone, is byte for byte the new log it made, so by content either is
// the other. The second name on this system tells them apart: the rotation is finished once,
// the new log put in place, the file rotated out kept under its archive's name alone, and a
// further repair changes nothing.
TEST_F(RotateTest, ARotationStoppedOnAnotherSystemWithinOneSecondOfTheLastIsFinishedOnce) {
    struct Case {
        const char* what;
        bool byRepair;
    };
    const Case cases[] = {{"rerun", false}, {"repair", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool tried = false;
        for (int attempt = 0; attempt < 5 && !tried; ++attempt) {
            std::filesystem::remove_all(dir);
            std::filesystem::create_directory(dir);
            std::string log = path("apps.log");
            std::string archive = path("apps.log.2");
            logEntry(log, "entry old");
            ASSERT_EQ(command({"rotate", log, path("apps.log.1")}).status, 0);
            std::string between = readFile(log);
            CommandRun stopped = command({"rotate", log, archive}, [] {
                platform.link = [](const char* existing, const char* newName) -> std::int64_t {
                    std::int64_t result = nativePlatform.link(existing, newName);
                    ::_exit(StoppedStatus);
                    return result;
                };
            });
            ASSERT_EQ(stopped.status, StoppedStatus);
            std::string journal = path(".apps.log.rotations");
            writeFile(journal, testkit::journalWrittenElsewhere(readFile(journal), true));
            CommandRun again = c.byRepair ? command({"check", "--repair", log})
                                          : command({"rotate", log, archive});
            EXPECT_EQ(again.status, 0) << again.err;
            if (readFile(log) != between) continue; // the second turned in between: once more
            tried = true;
            EXPECT_EQ(namesOf(log), 1);
            EXPECT_EQ(namesOf(archive), 1);
            EXPECT_FALSE(sameIdentity(identityOfPath(log), identityOfPath(archive)));
            EXPECT_EQ(readFile(archive), between);
            CommandRun further = command({"check", "--repair", log});
            EXPECT_EQ(further.status, 0) << further.err;
            EXPECT_EQ(readFile(log), between);
            EXPECT_EQ(readFile(archive), between);
            logEntry(log, "entry later");
            expectEachOnce({log, path("apps.log.1"), archive}, {"entry old", "entry later"});
        }
        EXPECT_TRUE(tried) << "no two rotations fell within one second";
    }
}

// A log path that is a symbolic link: refused, naming the link's target; nothing changes.
TEST_F(RotateTest, ALogThatIsASymbolicLinkIsRefusedNamingItsTarget) {
    std::string real = path("real.log");
    std::string log = path("apps.log");
    logEntry(real, "entry old");
    std::string before = readFile(real);
    ASSERT_EQ(::symlink(real.c_str(), log.c_str()), 0);
    CommandRun run = command({"rotate", log, path("archive")});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tallyset: " + log + ": is a symbolic link to " + real +
                           "; rotate the file it names; nothing rotated\n");
    EXPECT_FALSE(fileExists(path("archive")));
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(real), before);
    EXPECT_EQ(namesOf(real), 1);
}

// An archive that is the log itself, however it is spelled or reached (the same path, ./, a
// detour through another folder or a folder link, a hard link that no rotation made), is refused
// before anything is touched; so is an archive that is a symbolic link, as a name that is
// taken. No journal line is written; the log keeps its entries and its one name. Refused the
// same way after a stopped rotation, whose rerun with its own archive still finishes it.
TEST_F(RotateTest, AnArchiveThatIsTheLogItselfIsRefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& log)> archive; // made as it needs
        bool stoppedFirst; // a rotation to apps.log.1 stopped between its link and its rename
        int status;
        const char* said;
    };
    const std::string itself = "the archive is the log itself; nothing rotated";
    const Case cases[] = {
        {"the same path", [](const std::string& log) { return log; }, false, 2, itself.c_str()},
        {"./ before its name", [&](const std::string&) { return dir + "/./apps.log"; }, false, 2,
         itself.c_str()},
        {"through another folder",
         [&](const std::string&) {
             std::filesystem::create_directory(path("sub"));
             return dir + "/sub/../apps.log";
         },
         false, 2, itself.c_str()},
        {"through a folder link",
         [&](const std::string&) {
             std::filesystem::create_directory_symlink(dir, path("linked"));
             return path("linked/apps.log");
         },
         false, 2, itself.c_str()},
        {"a hard link of the log",
         [&](const std::string& log) {
             std::filesystem::create_hard_link(log, path("other.log"));
             return path("other.log");
         },
         false, 2, itself.c_str()},
        {"a symbolic link to the log",
         [&](const std::string& log) {
             std::filesystem::create_symlink(log, path("archive"));
             return path("archive");
         },
         false, 1, "archive exists; nothing rotated"},
        {"a dangling symbolic link",
         [&](const std::string&) {
             std::filesystem::create_symlink(path("nowhere"), path("archive"));
             return path("archive");
         },
         false, 1, "archive exists; nothing rotated"},
        {"the log itself after a stopped rotation", [](const std::string& log) { return log; },
         true, 2, itself.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        logEntry(log, "entry old");
        if (c.stoppedFirst) {
            CommandRun stopped = command({"rotate", log, path("apps.log.1")}, [] {
                platform.link = [](const char* existing, const char* newName) -> std::int64_t {
                    std::int64_t result = nativePlatform.link(existing, newName);
                    ::_exit(StoppedStatus);
                    return result;
                };
            });
            ASSERT_EQ(stopped.status, StoppedStatus);
        }
        std::string archive = c.archive(log);
        std::string journal = path(".apps.log.rotations");
        std::string journalBefore = fileExists(journal) ? readFile(journal) : "none";
        std::string bytes = readFile(log);
        OsFileIdentity before = identityOfPath(log);
        long long names = namesOf(log);
        CommandRun run = command({"rotate", log, archive});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, "tallyset: " + archive + ": " + c.said + "\n");
        EXPECT_EQ(fileExists(journal) ? readFile(journal) : "none", journalBefore);
        EXPECT_TRUE(sameIdentity(identityOfPath(log), before));
        EXPECT_TRUE(readFile(log) == bytes) << "the log's bytes changed";
        EXPECT_EQ(namesOf(log), names);
        if (c.stoppedFirst) {
            CommandRun again = command({"rotate", log, path("apps.log.1")});
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(entriesIn(path("apps.log.1")), std::vector<std::string>{"entry old"});
            EXPECT_EQ(namesOf(log), 1);
        }
    }
}

// A FIFO as the archive or as the journal never holds a rotation up (nor the writers waiting
// for its lock): the archive exists, and the journal is replaced by one of rotate's own.
TEST_F(RotateTest, AFifoBesideTheLogHoldsNoRotationUp) {
    std::string log = path("apps.log");
    std::string archive = path("apps.log.1");
    std::string journal = path(".apps.log.rotations");
    logEntry(log, "entry old");
    ASSERT_EQ(::mkfifo(archive.c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(journal.c_str(), 0666), 0);
    CommandRun taken = command({"rotate", log, archive});
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err, "tallyset: " + archive + ": archive exists; nothing rotated\n");
    CommandRun rotated = command({"rotate", log, path("apps.log.2")});
    EXPECT_EQ(rotated.status, 0) << rotated.err;
    struct stat st {};
    ASSERT_EQ(::lstat(journal.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(entriesIn(path("apps.log.2")), std::vector<std::string>{"entry old"});
}

// ---- Refusals after the link.

std::string failArchive;
int failError = 0;
bool failRemoval = false;

std::int64_t replaceRefused(const char*, const char*) {
    return -failError;
}
std::int64_t syncRefusedFor(const char* path) {
    if (failArchive == path) return -failError;
    return nativePlatform.syncFolderOf(path);
}
std::int64_t removeRefusedFor(const char* path) {
    if (failRemoval && failArchive == path) return -EPERM;
    return nativePlatform.remove(path);
}

// The names in the folder that do not begin with "err.".
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("err.", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A rotation refused after its link (a folder that forbids the rename, a failed sync) leaves
// both names as they were; where the archive's name cannot be taken back either, the message
// says so and names the command that finishes the job, and that command does.
TEST_F(RotateTest, ARotationRefusedAfterItsLinkLeavesBothNamesAsTheyWere) {
    struct Case {
        const char* what;
        bool renameFails;
        bool syncFails; // the sync of the archive's name
        bool removalFails;
        const char* said;
    };
    const Case cases[] = {
        {"rename refused", true, false, false,
         "the new log could not take the log's name (Operation not permitted); nothing rotated"},
        {"sync of the link fails", false, true, false,
         "the archive's name could not be made durable (Operation not permitted); nothing "
         "rotated"},
        {"rename and removal refused", true, false, true, "is left as a second name of the log"},
        {"sync and removal refused", false, true, true, "is left as a second name of the log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        std::string archive = path("apps.log.1");
        logEntry(log, "entry old");
        logEntry(log, "entry two");
        std::string bytes = readFile(log);
        OsFileIdentity before = identityOfPath(log);
        CommandRun run = command({"rotate", log, archive}, [&] {
            failArchive = archive;
            failError = EPERM;
            failRemoval = c.removalFails;
            if (c.renameFails) platform.replace = replaceRefused;
            if (c.syncFails) platform.syncFolderOf = syncRefusedFor;
            platform.remove = removeRefusedFor;
        });
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_TRUE(sameIdentity(identityOfPath(log), before));
        EXPECT_EQ(readFile(log), bytes);
        if (!c.removalFails) {
            EXPECT_FALSE(fileExists(archive));
            EXPECT_EQ(namesOf(log), 1);
            EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".apps.log.rotations", "apps.log"}));
            continue;
        }
        EXPECT_NE(run.err.find("'tallyset check --repair " + log + "'"), std::string::npos)
            << run.err;
        CommandRun repair = command({"check", "--repair", log});
        EXPECT_EQ(repair.status, 0) << repair.err;
        logEntry(log, "entry later");
        EXPECT_EQ(namesOf(log), 1);
        expectEachOnce({log, archive}, {"entry old", "entry two", "entry later"});
    }
}

// A rotation that is refused part-way must not leave the archive as a second name of the live
// log, nor a journal line for a rotation that never began: every right and limit it needs is
// asked before its first step. Real rights as nobody (a sticky shared folder, read-only
// folders), another file system, and faults of the steps themselves: each ends in the old state.
TEST_F(RotateTest, ARefusedRotationLeavesTheOldStateWhateverRefusedIt) {
    struct Case {
        const char* what;
        mode_t folderMode;      // the log's folder
        const char* archiveDir; // "" for the log's folder, else a folder made beside it (or an
                                // absolute one, on another file system)
        mode_t archiveDirMode;
        bool asNobody;
        std::function<void()> fault; // in the child, for a run as root
        const char* said;
        bool journalLine; // a line for a rotation that the steps' own fault stopped
    };
    const std::string otherFs = "/dev/shm/rotate-test-" + std::to_string(::getpid());
    const Case cases[] = {
        {"sticky shared folder",
         01777,
         "",
         0,
         true,
         {},
         "apps.log.1: a rotation may not change this name (Operation not permitted); nothing "
         "rotated",
         false},
        {"read-only folder",
         0555,
         "",
         0,
         true,
         {},
         "apps.log.1: a rotation may not change this name (Permission denied); nothing rotated",
         false},
        {"archive in a read-only folder",
         0777,
         "old",
         0555,
         true,
         {},
         "a rotation may not change this name (Permission denied); nothing rotated",
         false},
        {"archive in a sticky folder",
         0777,
         "old",
         01777,
         true,
         {},
         "a rotation may not change this name (Operation not permitted); nothing rotated",
         false},
        {"archive on another file system",
         0755,
         otherFs.c_str(),
         0755,
         false,
         {},
         "the archive must be on the log's file system: name one there, or leave the name out "
         "for one beside the log; nothing rotated",
         false},
        {"no space for the archive's name", 0755, "", 0, false,
         [] { platform.link = [](const char*, const char*) -> std::int64_t { return -ENOSPC; }; },
         "No space left on device", true},
        {"no space for the rename", 0755, "", 0, false,
         [] {
             platform.replace = [](const char*, const char*) -> std::int64_t { return -ENOSPC; };
         },
         "the new log could not take the log's name (No space left on device); nothing rotated",
         true},
        {"rename not permitted", 0755, "", 0, false,
         [] { platform.replace = [](const char*, const char*) -> std::int64_t { return -EPERM; }; },
         "the new log could not take the log's name (Operation not permitted); nothing rotated",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        std::string archiveDir = c.archiveDir[0] == '\0'  ? dir
                                 : c.archiveDir[0] == '/' ? std::string(c.archiveDir)
                                                          : path(c.archiveDir);
        if (archiveDir != dir) std::filesystem::create_directories(archiveDir);
        if (c.archiveDir[0] == '/' &&
            identityOfPath(archiveDir).device == identityOfPath(dir).device) {
            std::filesystem::remove_all(archiveDir);
            continue; // no other file system here
        }
        std::string archive = archiveDir + "/apps.log.1";
        logEntry(log, "entry old");
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
        std::string bytes = readFile(log);
        OsFileIdentity before = identityOfPath(log);
        std::string err;
        int status = -1;
        if (c.asNobody) {
            ASSERT_EQ(::chmod(dir.c_str(), 0777), 0); // for the program's copy, then the case's
            testkit::NobodyRun nobody = asNobody(TALLYSET_EXE);
            if (nobody.program.empty()) GTEST_SKIP() << nobody.reason;
            ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
            if (archiveDir != dir) {
                ASSERT_EQ(::chmod(archiveDir.c_str(), c.archiveDirMode), 0);
            }
            testkit::RunResult run =
                testkit::runProgram(nobody.program, {"rotate", log, archive}, nobody.options);
            status = run.exitCode;
            err = run.err;
            ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        } else {
            CommandRun run = command({"rotate", log, archive}, c.fault);
            status = run.status;
            err = run.err;
        }
        EXPECT_EQ(status, 3) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_TRUE(sameIdentity(identityOfPath(log), before));
        EXPECT_TRUE(readFile(log) == bytes) << "the log's bytes changed";
        EXPECT_EQ(namesOf(log), 1);
        EXPECT_FALSE(fileExists(archive));
        std::vector<std::string> names = {"apps.log"};
        if (c.journalLine) names.insert(names.begin(), ".apps.log.rotations");
        if (archiveDir.rfind(dir + "/", 0) == 0) names.push_back(c.archiveDir);
        EXPECT_EQ(namesIn(dir), names);
        if (archiveDir != dir) {
            EXPECT_TRUE(std::filesystem::is_empty(archiveDir));
            std::filesystem::permissions(archiveDir, std::filesystem::perms::owner_all);
            std::filesystem::remove_all(archiveDir);
        }
    }
}

// A folder sync that fails after the rename: rotated, and the message says that the names may
// not last and which command syncs them.
TEST_F(RotateTest, AFailedLastSyncIsToldWithTheCommandThatSyncs) {
    std::string log = path("apps.log");
    std::string archive = path("apps.log.1");
    logEntry(log, "entry old");
    CommandRun run = command({"rotate", log, archive}, [&] {
        failArchive = log;
        failError = EIO;
        platform.syncFolderOf = syncRefusedFor;
    });
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("rotated, but the folder could not be synced (Input/output error)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("'tallyset check --repair " + log + "' syncs it"), std::string::npos);
    EXPECT_EQ(entriesIn(archive), std::vector<std::string>{"entry old"});
    EXPECT_EQ(command({"check", "--repair", log}).status, 0);
}

// ---- Two rotations at once.

std::string pausedMarker;
std::string goMarker;

std::int64_t pausedReplace(const char* from, const char* to) {
    writeFile(pausedMarker, "");
    while (!fileExists(goMarker))
        ::usleep(1000);
    return nativePlatform.replace(from, to);
}

// One rotation held between its link and its rename when another starts: the other waits for
// the writers' lock, then rotates the new log. Two distinct archives, every entry in one file.
TEST_F(RotateTest, TwoRotationsAtOnceGiveTwoArchives) {
    std::string log = path("apps.log");
    std::string first = path("first");
    std::string second = path("second");
    logEntry(log, "entry old");
    pausedMarker = path("paused");
    goMarker = path("go");
    std::string err1 = path("err.first");
    pid_t held = startCommand(
        {"rotate", log, first}, [] { platform.replace = pausedReplace; }, err1);
    while (!fileExists(pausedMarker))
        ::usleep(1000);
    std::string err2 = path("err.second");
    pid_t other = startCommand({"rotate", log, second}, {}, err2);
    // The other one would be done by now had it not waited for the lock.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = ::waitpid(other, &status, WNOHANG);
        if (ended == 0) ::usleep(1000);
    }
    writeFile(goMarker, "");
    CommandRun firstRun = finish(held, err1);
    if (ended == 0) ::waitpid(other, &status, 0);
    CommandRun secondRun;
    if (WIFEXITED(status)) secondRun.status = WEXITSTATUS(status);
    secondRun.err = readFile(err2);
    EXPECT_EQ(firstRun.status, 0) << firstRun.err;
    EXPECT_EQ(secondRun.status, 0) << secondRun.err;
    logEntry(log, "entry later");
    EXPECT_FALSE(sameIdentity(identityOfPath(first), identityOfPath(second)));
    EXPECT_EQ(namesOf(first), 1);
    EXPECT_EQ(namesOf(second), 1);
    EXPECT_EQ(namesOf(log), 1);
    expectEachOnce({log, first, second}, {"entry old", "entry later"});
    EXPECT_EQ(entriesIn(first), std::vector<std::string>{"entry old"});
}

// ---- A writer that waited for the lock while the log was rotated.

// Whether the process runs program (it has passed its exec) and has a descriptor open on file.
bool holdsOpen(pid_t process, const std::string& program, const std::string& file) {
    std::string folder = "/proc/" + std::to_string(process);
    std::error_code running;
    if (std::filesystem::read_symlink(folder + "/exe", running) != program) return false;
    folder += "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code unread;
        if (std::filesystem::read_symlink(entry.path(), unread) == file) return true;
    }
    return false;
}

// marklet opens the log, then waits for the writers' lock while a rotation gives the log's name
// to a new log: its entry lands in the new log, not in the archive.
TEST_F(RotateTest, AWriterThatWaitedForTheLockAppendsToTheNewLog) {
    std::string log = path("apps.log");
    std::string archive = path("apps.log.1");
    logEntry(log, "entry old");
    std::string spare = path("spare.log");
    logEntry(spare, "entry spare");
    std::string header = readFile(spare).substr(0, EntrySize);

    FileHandle held = openFile(log.c_str(), sharedReadWrite);
    ASSERT_NE(held, noFile);
    ASSERT_EQ(lockLog(held, OsLock::exclusive, 0), 1);
    std::fflush(nullptr);
    pid_t writer = ::fork();
    if (writer == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::string program = "marklet";
        std::string logName = log;
        std::string message = "entry waited";
        char* argv[] = {program.data(), logName.data(), message.data(), nullptr};
        ::execv(testkit::marklet(), argv);
        ::_exit(127);
    }
    std::string program = std::filesystem::canonical(testkit::marklet()).string();
    for (int i = 0; i < 5000 && !holdsOpen(writer, program, log); ++i)
        ::usleep(1000);
    ASSERT_TRUE(holdsOpen(writer, program, log));
    // The rotation, by hand, under the lock the test holds.
    ASSERT_EQ(::link(log.c_str(), archive.c_str()), 0);
    std::string fresh = path(".apps.log.new");
    writeFile(fresh, header);
    ASSERT_EQ(::rename(fresh.c_str(), log.c_str()), 0);
    unlockLog(held);
    closeFile(held);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(entriesIn(archive), std::vector<std::string>{"entry old"});
    EXPECT_EQ(entriesIn(log), std::vector<std::string>{"entry waited"});
}

// ---- The journal.

OsFileIdentity id(std::uint64_t device, std::uint64_t inode) {
    return {device, inode};
}

// The journal tells the last record of a file, finds it by its successor too, keeps names with
// blanks, line ends and percent signs whole, records an archive beside the log by its bare name
// and one elsewhere by its path, and takes torn lines and garbage without harm.
TEST_F(RotateTest, TheJournalTellsTheLastRecordOfAFile) {
    std::string log = path("apps.log");
    logEntry(log, "entry old");
    ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
    int file = ::open(log.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    std::string odd = "odd name\n%41 \x7f.1";
    ASSERT_EQ(recordRotation(file, log.c_str(), id(1, 2), id(1, 3), path("apps.log.1").c_str(),
                             path(".apps.log.1.1.new").c_str()),
              0);
    ASSERT_EQ(recordRotation(file, log.c_str(), id(1, 2), id(1, 4), path(odd).c_str(),
                             path(".apps.log.1.2.new").c_str()),
              0);
    ASSERT_EQ(recordRotation(file, log.c_str(), id(1, 4), id(1, 5), "/elsewhere/old.log",
                             path(".apps.log.1.3.new").c_str()),
              0);
    ::close(file);
    std::string journal = path(".apps.log.rotations");
    std::string text = readFile(journal);
    // Readable as the log is; written by its owner alone, whoever may write the log.
    struct stat mode {};
    ASSERT_EQ(::stat(journal.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0644u);
    // Each record: a line end of its own, the record, its content line and its time line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;
    EXPECT_EQ(text.find(dir), std::string::npos) << "names beside the log go in bare";
    // Garbage, a line with a number too great, and a torn line at the end.
    writeFile(journal, "garbage\n" + text +
                           "rotation 1 2 1 99999999999999999999999 x y\n\x01\xff\n"
                           "rotation 1 2 1 7 torn");

    RotationRecord found{};
    ASSERT_TRUE(findRotation(log.c_str(), id(1, 2), &found, believed));
    EXPECT_TRUE(sameIdentity(found.successor, id(1, 4)));
    EXPECT_EQ(std::string(found.archive), path(odd));
    EXPECT_EQ(std::string(found.newLog), path(".apps.log.1.2.new"));
    EXPECT_TRUE(found.archiveBeside);
    releaseRotation(&found);
    ASSERT_TRUE(findRotationTo(log.c_str(), id(1, 5), &found, believed));
    EXPECT_TRUE(sameIdentity(found.rotated, id(1, 4)));
    EXPECT_EQ(std::string(found.archive), "/elsewhere/old.log");
    EXPECT_FALSE(found.archiveBeside);
    releaseRotation(&found);
    EXPECT_FALSE(findRotation(log.c_str(), id(1, 7), &found, believed));
    EXPECT_FALSE(findRotation(path("none.log").c_str(), id(1, 2), &found, believed));

    // A journal path that is a symbolic link is never read, nor written through: a journal of
    // rotate's own takes its place.
    std::string target = path("target");
    writeFile(target, text);
    std::filesystem::remove(journal);
    ASSERT_EQ(::symlink(target.c_str(), journal.c_str()), 0);
    EXPECT_FALSE(findRotation(log.c_str(), id(1, 2), &found, believed));
    file = ::open(log.c_str(), O_RDONLY);
    EXPECT_EQ(recordRotation(file, log.c_str(), id(1, 8), id(1, 9), path("a").c_str(),
                             path(".apps.log.1.4.new").c_str()),
              0);
    ::close(file);
    EXPECT_EQ(readFile(target), text);
    struct stat st {};
    ASSERT_EQ(::lstat(journal.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_TRUE(findRotation(log.c_str(), id(1, 8), &found, believed));
    releaseRotation(&found);
}

// A journal that someone other than the log's owner may have written is not believed: in a
// shared folder another user could forge a line that sends root's cursor run to a root-only file
// of the folder. Readers say so once and read on as without a journal; rotate puts a journal of
// its own in such a one's place, without its lines. A journal of the log's owner that no one else
// may write is believed, and rotate keeps its lines.
TEST_F(RotateTest, AJournalThatOthersMayHaveWrittenIsNotBelieved) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
        const char* warned; // empty: believed
    };
    const Case cases[] = {
        {"another user's", nobody->pw_uid, 0644,
         "owned by neither the log's owner nor this user, so not believed"},
        {"the owner's, writable by its group", 0, 0664,
         "others than its owner may write it, so it is not believed"},
        {"the owner's, writable by all", 0, 0646,
         "others than its owner may write it, so it is not believed"},
        {"the owner's alone", 0, 0644, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        std::string secret = path("secret.log");
        logEntry(secret, "entry secret");
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        logEntry(log, "entry live");
        // The forged line: the secret file was rotated out of the log, and the cursor is on it.
        OsFileIdentity hidden = identityOfPath(secret);
        OsFileIdentity live = identityOfPath(log);
        std::string journal = path(".apps.log.rotations");
        std::string forged = "\nrotation " + std::to_string(hidden.device) + " " +
                             std::to_string(hidden.inode) + " " + std::to_string(live.device) +
                             " " + std::to_string(live.inode) + " secret.log .apps.log.9.0.new\n";
        writeFile(journal, forged);
        ASSERT_EQ(::chown(journal.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(journal.c_str(), c.mode), 0);
        std::string cursor = path("cursor");
        writeFile(cursor, "tallyset-cursor 1 " + std::to_string(hidden.device) + " " +
                              std::to_string(hidden.inode) + " 0 0000000000000000\n");

        testkit::RunResult shown =
            testkit::runProgram(TALLYSET_EXE, {"show", "--cursor-file", cursor, log});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(shown.out.find("entry live"), std::string::npos) << shown.out;
        if (c.warned[0] != '\0') {
            EXPECT_EQ(shown.out.find("entry secret"), std::string::npos) << shown.out;
            EXPECT_NE(shown.err.find("tallyset: " + journal + ": " + c.warned), std::string::npos)
                << shown.err;
        } else {
            EXPECT_NE(shown.out.find("entry secret"), std::string::npos) << shown.out;
        }

        CommandRun rotated = command({"rotate", log, path("apps.log.1")});
        EXPECT_EQ(rotated.status, 0) << rotated.err;
        struct stat st {};
        ASSERT_EQ(::lstat(journal.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        std::string text = readFile(journal);
        EXPECT_EQ(text.find("secret.log") != std::string::npos, c.warned[0] == '\0') << text;
        RotationRecord record{};
        EXPECT_TRUE(findRotation(log.c_str(), live, &record, believed)) << text;
        releaseRotation(&record);
    }
}

// Names from the journal reach standard error with their control bytes escaped, so that a name
// cannot retitle the terminal, move its cursor or erase what came before (OSC, CSI, C1 as UTF-8
// and as a bare byte, backspace); a letter beyond ASCII stays as it is.
TEST_F(RotateTest, NamesFromTheJournalReachStandardErrorEscaped) {
    struct Case {
        const char* what;
        std::string inJournal; // the archive's name as the journal writes it
        std::string shown;     // as standard error must show it
    };
    const Case cases[] = {
        {"OSC retitling", "%1B]0;owned%07.1", "\\x1B]0;owned\\x07.1"},
        {"CSI erasing", "%1B[2J.1", "\\x1B[2J.1"},
        {"C1 CSI as UTF-8",
         "\xC2\x9B"
         "2J.1",
         "\\xC2\\x9B"
         "2J.1"},
        {"a bare C1 byte",
         "\x9B"
         "2J.1",
         "\\x9B"
         "2J.1"},
        {"backspaces", "ok%08%08%08.1", "ok\\x08\\x08\\x08.1"},
        {"a letter beyond ASCII", "caf\xC3\xA9.1", "caf\xC3\xA9.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        logEntry(log, "entry live");
        OsFileIdentity live = identityOfPath(log);
        // The file the cursor names went to an archive that is gone since.
        OsFileIdentity gone = {live.device, live.inode + 1000000};
        writeFile(path(".apps.log.rotations"),
                  "\nrotation " + std::to_string(gone.device) + " " + std::to_string(gone.inode) +
                      " " + std::to_string(live.device) + " " + std::to_string(live.inode) + " " +
                      c.inJournal + " .apps.log.9.0.new\n");
        ASSERT_EQ(::chmod(path(".apps.log.rotations").c_str(), 0644), 0);
        std::string cursor = path("cursor");
        writeFile(cursor, "tallyset-cursor 1 " + std::to_string(gone.device) + " " +
                              std::to_string(gone.inode) + " 0 0000000000000000\n");
        testkit::RunResult shown =
            testkit::runProgram(TALLYSET_EXE, {"show", "--cursor-file", cursor, log});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(shown.err.find("tallyset: " + dir + "/" + c.shown + ": "), std::string::npos)
            << shown.err;
        for (std::size_t i = 0; i < shown.err.size(); ++i) {
            auto byte = static_cast<unsigned char>(shown.err[i]);
            bool lineEnd = byte == '\n';
            bool c1 = byte == 0xC2 && i + 1 < shown.err.size() &&
                      static_cast<unsigned char>(shown.err[i + 1]) <= 0x9F;
            EXPECT_FALSE((byte < 0x20 && !lineEnd) || byte == 0x7F || c1 ||
                         (byte >= 0x80 && byte <= 0x9F &&
                          (i == 0 || static_cast<unsigned char>(shown.err[i - 1]) < 0xC2)))
                << "a live control byte at " << i << ": " << shown.err;
        }
    }
}

// The old log that a rotation in steps set aside ("<log>.<process>.replaced", where a reader
// held it or it was read-only) is a second name of its archive: check reports it, --repair and
// the next rotation remove it. One that is the only name of its entries is reported and kept;
// names that only look alike are none of check's business.
TEST_F(RotateTest, AnOldLogLeftSetAsideIsReportedAndRemovedWhenItIsASecondName) {
    struct Case {
        const char* what;
        std::vector<std::string> names; // beside the log
        bool secondName;                // a hard link of the archive, else a copy of it
        int checked;                    // check's status
        const char* said;               // in check's report, after the name ("" for nothing)
        int repaired;                   // check --repair's status
        bool removed;                   // by the repair, and by a rotation
    };
    const Case cases[] = {
        {"a second name of its archive",
         {"apps.log.4242.replaced"},
         true,
         1,
         " (a second name of its archive",
         0,
         true},
        {"the only name of its entries",
         {"apps.log.4242.replaced"},
         false,
         1,
         ", the only name of its entries (its archive is gone); left as it is",
         1,
         false},
        {"names that only look alike",
         {"apps.log.42x.replaced", "apps.log..replaced", "other.log.1.replaced",
          "apps.log.1.replaced.gz", "apps.log.1.replace"},
         true,
         0,
         "",
         0,
         false},
    };
    for (const Case& c : cases) {
        for (bool byRotation : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byRotation ? ", then a rotation" : ""));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directory(dir);
            std::string log = path("apps.log");
            std::string archive = path("apps.log.1");
            logEntry(log, "entry old");
            ASSERT_EQ(command({"rotate", log, archive}).status, 0);
            for (const std::string& name : c.names) {
                if (c.secondName)
                    std::filesystem::create_hard_link(archive, path(name));
                else
                    writeFile(path(name), readFile(archive));
            }
            std::string first = path(c.names.front());
            testkit::RunResult checked = testkit::runProgram(TALLYSET_EXE, {"check", log});
            EXPECT_EQ(checked.exitCode, c.checked) << checked.out << checked.err;
            std::string said =
                c.said[0] != '\0' ? "old log set aside by a rotation: " + first + c.said : "";
            EXPECT_EQ(checked.out.find("set aside") != std::string::npos, !said.empty())
                << checked.out;
            EXPECT_NE(checked.out.find(said), std::string::npos) << checked.out;
            if (byRotation) {
                CommandRun rotated = command({"rotate", log, path("apps.log.2")});
                EXPECT_EQ(rotated.status, 0) << rotated.err;
            } else {
                testkit::RunResult repaired =
                    testkit::runProgram(TALLYSET_EXE, {"check", "--repair", log});
                EXPECT_EQ(repaired.exitCode, c.repaired) << repaired.out << repaired.err;
                EXPECT_EQ(repaired.out.find("repaired: removed " + first) != std::string::npos,
                          c.removed)
                    << repaired.out;
            }
            EXPECT_EQ(fileExists(first), !c.removed);
            EXPECT_EQ(entriesIn(archive), std::vector<std::string>{"entry old"});
            for (std::size_t i = 1; i < c.names.size(); ++i)
                EXPECT_TRUE(fileExists(path(c.names[i]))) << c.names[i];
        }
    }
}

// What someone put at a name a rotation sets an old log aside under is named as what it is, not
// as an old log a reader holds; --repair removes it (a link's name, never its target), so that
// one more check is clean, and says so of what it cannot remove.
TEST_F(RotateTest, WhatIsNoFileAtASetAsideNameIsNamedAndRemovedByTheRepair) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* said; // before " stands at <name>"
        bool removed;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
         "a FIFO (named pipe)", true},
        {"a link",
         [this](const std::string& name) {
             writeFile(path("target"), "kept");
             std::filesystem::create_symlink(path("target"), name);
         },
         "a symbolic link", true},
        {"an empty folder",
         [](const std::string& name) { std::filesystem::create_directory(name); }, "a folder",
         true},
        {"a folder that holds a file",
         [](const std::string& name) {
             std::filesystem::create_directory(name);
             writeFile(name + "/x", "x");
         },
         "a folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string log = path("apps.log");
        logEntry(log, "entry");
        std::string name = path("apps.log.77.replaced");
        c.make(name);
        std::string stands = std::string(c.said) + " stands at " + name;
        testkit::RunResult checked = testkit::runProgram(TALLYSET_EXE, {"check", log});
        EXPECT_EQ(checked.exitCode, 1) << checked.out << checked.err;
        EXPECT_NE(checked.out.find(stands + ", a name a rotation sets an old log aside under; "
                                            "--repair removes it\n"),
                  std::string::npos)
            << checked.out;
        testkit::RunResult repaired = testkit::runProgram(TALLYSET_EXE, {"check", "--repair", log});
        EXPECT_EQ(repaired.exitCode, c.removed ? 0 : 1) << repaired.out << repaired.err;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(name)), !c.removed);
        if (!c.removed)
            EXPECT_NE(repaired.out.find(stands + ", a name a rotation sets an old log aside "
                                                 "under, and cannot be removed ("),
                      std::string::npos)
                << repaired.out;
        else
            EXPECT_EQ(testkit::runProgram(TALLYSET_EXE, {"check", log}).exitCode, 0);
        EXPECT_EQ(entriesIn(log), std::vector<std::string>{"entry"});
        if (std::string(c.what) == "a link") {
            EXPECT_EQ(readFile(path("target")), "kept");
        }
    }
}

} // namespace
