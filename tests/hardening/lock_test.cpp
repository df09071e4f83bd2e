// The writers' lock held by another process: marklet gives up after its deadline and leaves the
// log alone; a translator that meets a torn tail waits for the writer before it decodes it. The
// deadlines are proved on a clock of the test's own that runs ahead on every wait, so a 10-second
// wait takes milliseconds; one test waits on the real clock for a real writer.
#include "child_main.h"
#include "core.h"
#include "fileops.h"
#include "layouts.h"
#include "loglock.h"
#include "marklet.h"
#include "platform.h"
#include "testkit.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
using testkit::writeFile;

// A process that holds the writers' lock on a log the way marklet takes it: an open-file-
// description write lock on the lock byte. whileHeld runs once the lock is held; the holder
// then waits until released (or until holdMs has passed, when holdMs >= 0), runs beforeRelease
// and ends, which drops the lock.
struct LockHolder {
    pid_t pid = -1;
    int releaseFd = -1;
};

using FileAction = std::function<void(int fd)>;

LockHolder holdWritersLock(const std::string& log, int holdMs, const FileAction& whileHeld,
                           const FileAction& beforeRelease) {
    int ready[2], release[2];
    LockHolder holder;
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return holder;
    std::fflush(nullptr);
    holder.pid = ::fork();
    if (holder.pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        int fd = ::open(log.c_str(), O_RDWR);
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = LogLockOffset;
        lock.l_len = LogLockLength;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(1);
        if (whileHeld) whileHeld(fd);
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1) _exit(2);
        struct pollfd wait = {release[0], POLLIN, 0};
        ::poll(&wait, 1, holdMs);
        if (beforeRelease) beforeRelease(fd);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) holder.pid = -1;
    ::close(ready[0]);
    holder.releaseFd = release[1];
    return holder;
}

// Releases the lock and answers the holder's exit status.
int release(LockHolder* holder) {
    ::close(holder->releaseFd);
    int status = 0;
    while (::waitpid(holder->pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void appendBytes(int fd, const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), ::lseek(fd, 0, SEEK_END)),
              static_cast<ssize_t>(bytes.size()));
}

double secondsOf(const std::function<void()>& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A clock that stands still except while the program waits: each pause and each wait for the
// lock moves it on by the time asked for, at once. The program's deadlines are read from it.
std::int64_t fakeNowMs = 0;
std::int64_t fakeMonotonicMs() {
    return fakeNowMs;
}
void fakeSleepMs(int milliseconds) {
    fakeNowMs += milliseconds;
}
// A wait for the lock asks once, without waiting, and moves the clock on by the whole wait when
// the lock is still held.
std::int64_t fakeWaitForLock(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length,
                             int waitMs) {
    std::int64_t held = nativePlatform.waitForLock(file, kind, offset, length, 0);
    if (held == 1) fakeNowMs += waitMs;
    return held;
}

int reportFd = -1;
void reportClockAndExit(int code) {
    std::int64_t waited = fakeNowMs;
    ssize_t ignored = ::write(reportFd, &waited, sizeof waited);
    (void)ignored;
    nativePlatform.exitProcess(code);
}

// A run of a program's main in a child on the fake clock: its status, its console, how far its
// clock went, and how long it took on the real one.
struct ClockedRun {
    int exitCode = -1;
    std::string console;
    std::int64_t clockMs = -1;
    double seconds = 0;
};

ClockedRun runOnFakeClock(int (*programMain)(int, char**), std::vector<std::string> args) {
    auto start = std::chrono::steady_clock::now();
    testkit::ChildMainRun child =
        testkit::runMainInChild(programMain, std::move(args), [](int report) {
            reportFd = report;
            platform.monotonicMs = fakeMonotonicMs;
            platform.sleepMs = fakeSleepMs;
            platform.waitForLock = fakeWaitForLock;
            platform.exitProcess = reportClockAndExit;
        });
    ClockedRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = child.exitCode;
    run.console = child.console;
    if (child.report.size() == sizeof run.clockMs)
        std::memcpy(&run.clockMs, child.report.data(), child.report.size());
    return run;
}

int fennixMain(int argc, char** argv) {
    return translateLog(argc, argv, &fennixLayout);
}

using WritersLock = testkit::TempDirTest;

// Marklet waits its 10 seconds for a lock that another process holds, then ends with 253 and the
// log untouched; once the lock is free the same run succeeds.
TEST_F(WritersLock, MarkletGivesUpAfterItsDeadlineThenSucceedsWhenFree) {
    std::string log = path("shared.log");
    std::string initial = handEntry() + handEntry();
    writeFile(log, initial);
    LockHolder holder = holdWritersLock(log, -1, nullptr, nullptr);
    ASSERT_GT(holder.pid, 0);
    ClockedRun blocked = runOnFakeClock(markletMain, {"marklet", log, "blocked"});
    EXPECT_EQ(blocked.exitCode, 253);
    EXPECT_TRUE(blocked.console.ends_with("Could not write log entry\r\n")) << blocked.console;
    EXPECT_EQ(blocked.console.find("Message logged."), std::string::npos);
    EXPECT_GE(blocked.clockMs, LogLockWaitMs);
    EXPECT_LT(blocked.clockMs, LogLockWaitMs + 1000);
    EXPECT_LT(blocked.seconds, 5.0) << "the wait ran on the real clock";
    EXPECT_EQ(readFile(log), initial);
    EXPECT_EQ(release(&holder), 0);

    testkit::RunResult freed = runProgram(testkit::marklet(), {log, "freed"});
    EXPECT_EQ(freed.exitCode, 0) << freed.out;
    EXPECT_EQ(testkit::fileSize(log), static_cast<long long>(initial.size() + 331));
}

// A log that was deleted while another program holds it open (a pending delete on Windows) goes
// with its last handle: marklet refuses it under the lock, names it as typed and the reason, and
// writes nothing into it.
TEST_F(WritersLock, MarkletRefusesALogThatIsBeingDeleted) {
    std::string log = path("going.log");
    std::string initial = handEntry() + handEntry();
    writeFile(log, initial);
    testkit::ChildMainRun run = testkit::runMainInChild(
        markletMain, {"marklet", log, "lost with the file"}, [](int report) {
            reportFd = report;
            platform.isBeingDeleted = [](OsFile) -> std::int64_t { return 1; };
            platform.diagnosticWrite = [](const char* bytes, std::size_t count) -> std::int64_t {
                return ::write(reportFd, bytes, count);
            };
        });
    EXPECT_EQ(run.exitCode, 254);
    EXPECT_TRUE(run.console.ends_with("Could not open/create log file\r\n")) << run.console;
    EXPECT_EQ(run.report, "marklet: " + log + ": the log is being deleted\n");
    EXPECT_EQ(readFile(log), initial);
}

// The file held is going because a rotation has just given its name to the new log: that one is
// the log then, and the entry lands in it, not refused.
std::string replacedLog;
std::string replacement;
TEST_F(WritersLock, MarkletTakesTheLogThatReplacedTheOneGoing) {
    replacedLog = path("rotated.log");
    replacement = path("new.log");
    writeFile(replacedLog, handEntry());
    writeFile(replacement, handEntry({.message = "new log"}));
    testkit::ChildMainRun run =
        testkit::runMainInChild(markletMain, {"marklet", replacedLog, "into the new log"}, [](int) {
            platform.isBeingDeleted = [](OsFile) -> std::int64_t {
                static bool first = true;
                if (!first) return 0;
                first = false;
                return ::rename(replacement.c_str(), replacedLog.c_str()) == 0 ? 1 : -EIO;
            };
        });
    EXPECT_EQ(run.exitCode, 0) << run.console;
    std::string log = readFile(replacedLog);
    ASSERT_EQ(log.size(), 2 * 331u);
    EXPECT_EQ(log.substr(0, 331), handEntry({.message = "new log"}));
}

// A rotation that replaces the log in steps leaves its name empty for a moment: a run that finds
// it so looks again and appends to the log that is there then, once.
TEST_F(WritersLock, MarkletLooksAgainAtANameThatHeldNothingForAMoment) {
    replacedLog = path("stepped.log");
    std::string initial = handEntry() + handEntry();
    writeFile(replacedLog, initial);
    testkit::ChildMainRun run =
        testkit::runMainInChild(markletMain, {"marklet", replacedLog, "after the gap"}, [](int) {
            platform.open = [](const char* path, OsAccess access,
                               bool createExclusive) -> std::int64_t {
                static int gaps = 2;
                if (path == replacedLog && !createExclusive && gaps > 0) {
                    --gaps;
                    return -ENOENT;
                }
                return nativePlatform.open(path, access, createExclusive);
            };
        });
    EXPECT_EQ(run.exitCode, 0) << run.console;
    std::string log = readFile(replacedLog);
    ASSERT_EQ(log.size(), initial.size() + 331);
    EXPECT_EQ(log.substr(0, initial.size()), initial);
}

// A reader that reaches an entry while its writer still holds the lock waits on the real clock,
// and once the writer has finished it translates the entry whole.
TEST_F(WritersLock, ReaderWaitsForTheWriterOfATornTail) {
    std::string log = path("shared.log");
    std::string output = path("report.txt");
    writeFile(log, handEntry() + handEntry());
    std::string last = handEntry({.message = "written while read"});
    LockHolder holder = holdWritersLock(
        log, 1000, [&](int fd) { appendBytes(fd, last.substr(0, 100)); },
        [&](int fd) { appendBytes(fd, last.substr(100)); });
    ASSERT_GT(holder.pid, 0);
    testkit::RunResult run;
    double waited = secondsOf([&] { run = runProgram(testkit::fennix(), {log, output}); });
    EXPECT_EQ(release(&holder), 0);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_GE(waited, 0.5);
    std::string report = readFile(output);
    EXPECT_EQ(report.size(), 3 * 336u);
    EXPECT_NE(report.find("written while read"), std::string::npos);
}

// A reader whose writer never finishes gives up after the same deadline with status 6, the
// lines of every whole entry in its output and nothing of the torn one.
TEST_F(WritersLock, ReaderGivesUpOnATornTailWhoseWriterHoldsOn) {
    std::string log = path("shared.log");
    std::string output = path("report.txt");
    writeFile(log, handEntry() + handEntry());
    LockHolder holder = holdWritersLock(
        log, -1, [&](int fd) { appendBytes(fd, handEntry().substr(0, 100)); }, nullptr);
    ASSERT_GT(holder.pid, 0);
    ClockedRun run = runOnFakeClock(fennixMain, {"fennix", log, output});
    EXPECT_EQ(release(&holder), 0);
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_TRUE(run.console.ends_with("Could not read input file\r\n")) << run.console;
    EXPECT_GE(run.clockMs, LogLockWaitMs);
    EXPECT_LT(run.seconds, 5.0) << "the wait ran on the real clock";
    EXPECT_EQ(readFile(output).size(), 2 * 336u);
}

} // namespace
