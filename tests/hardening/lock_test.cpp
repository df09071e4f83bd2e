// The writers' lock held by another process: marklet gives up after its deadline and leaves the
// log alone; a translator that meets a torn tail waits for the writer before it decodes it.
#include "fileops.h"
#include "loglock.h"
#include "testkit.h"

#include <cerrno>
#include <chrono>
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

using WritersLock = testkit::TempDirTest;

// Marklet waits its 10 seconds for a lock that another holds, then ends with 253 and the log
// untouched; once the lock is free the same run succeeds.
TEST_F(WritersLock, MarkletGivesUpAfterItsDeadlineThenSucceedsWhenFree) {
    std::string log = path("shared.log");
    std::string initial = handEntry() + handEntry();
    writeFile(log, initial);
    LockHolder holder = holdWritersLock(log, -1, nullptr, nullptr);
    ASSERT_GT(holder.pid, 0);
    testkit::RunResult blocked;
    double waited = secondsOf([&] { blocked = runProgram(testkit::marklet(), {log, "blocked"}); });
    EXPECT_EQ(blocked.exitCode, 253);
    EXPECT_TRUE(blocked.out.ends_with("Could not write log entry\r\n")) << blocked.out;
    EXPECT_EQ(blocked.out.find("Message logged."), std::string::npos);
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 20.0);
    EXPECT_EQ(readFile(log), initial);
    EXPECT_EQ(release(&holder), 0);

    testkit::RunResult freed = runProgram(testkit::marklet(), {log, "freed"});
    EXPECT_EQ(freed.exitCode, 0) << freed.out;
    EXPECT_EQ(testkit::fileSize(log), static_cast<long long>(initial.size() + 331));
}

// A reader that reaches an entry while its writer still holds the lock waits, and once the
// writer has finished it translates the entry whole.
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
    testkit::RunResult run;
    double waited = secondsOf([&] { run = runProgram(testkit::fennix(), {log, output}); });
    EXPECT_EQ(release(&holder), 0);
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_TRUE(run.out.ends_with("Could not read input file\r\n")) << run.out;
    EXPECT_GE(waited, 9.5);
    EXPECT_EQ(readFile(output).size(), 2 * 336u);
}

} // namespace
