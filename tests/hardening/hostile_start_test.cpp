// The programs started as schedulers, scripts and shells start them: with standard descriptors
// closed, with a console that went away, with the key in a pipe or a FIFO, with a path longer
// than the system takes.
#include "testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testkit::fennix;
using testkit::fennixcd;
using testkit::marklet;
using testkit::readFile;
using testkit::writeFile;

const std::string DefaultKey = "A Velvet Lanterns Orchestra";
// The comma-delimited line of the hand-built entry.
const std::string DelimitedLine =
    "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"GUEST\",\"Backup finished\"\r\n";

struct RawRun {
    int exitCode = -1; // -1 when a signal ended it or it had to be killed
    int signal = 0;
    bool hung = false; // still running after the watchdog's time, then killed
};

// Runs program with args after prepare has set up the child's descriptors and environment;
// standard error goes to the null device unless prepare says otherwise. A run that takes more
// than five seconds is killed and reported as hung, so that a hang fails the test, not the suite.
RawRun runRaw(const std::string& program, const std::vector<std::string>& args,
              const std::function<void()>& prepare) {
    RawRun result;
    pid_t child = ::fork();
    if (child == 0) {
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) ::close(null);
        prepare();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0;; waited += 5) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (waited >= 5000) {
            result.hung = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return result;
        }
        ::usleep(5000);
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

class HostileStart : public testkit::TempDirTest {
  protected:
    // A log of one entry, then one whose version word is not 101: a translator writes one line,
    // then prints "Wrong version of FENNIX for this logfile" and ends with 4.
    std::string logWithWrongVersion() {
        testkit::HandEntry wrong;
        wrong.version = 100;
        std::string log = path("in.log");
        writeFile(log, testkit::handEntry() + testkit::handEntry(wrong));
        return log;
    }
};

struct ClosedCase {
    const char* what;
    std::vector<int> closed;
};

// With 0 and 1 closed, the input would be opened as 0 and the output as 1, and the banner and
// the wrong-version text would land in the output; with all three closed, the same one lower.
TEST_F(HostileStart, ClosedStandardDescriptorsNeverReceiveAFileAndTheRunStillWorks) {
    const std::vector<ClosedCase> cases = {{"0 and 1", {0, 1}}, {"0, 1 and 2", {0, 1, 2}}};
    const std::string in = logWithWrongVersion();
    const std::string reportLine = "19950314 09:05:07 00001B8A2C4F GUEST" + std::string(43, ' ') +
                                   "Backup finished" + std::string(240, ' ') + "\r\n";
    for (const ClosedCase& c : cases) {
        auto closeThem = [&c] {
            for (int fd : c.closed)
                ::close(fd);
        };
        std::string report = path(std::string("report ") + c.what);
        std::string delimited = path(std::string("delimited ") + c.what);
        std::string log = path(std::string("new ") + c.what + ".log");

        RawRun run = runRaw(fennix(), {in, report}, closeThem);
        EXPECT_EQ(run.exitCode, 4) << c.what;
        EXPECT_EQ(readFile(report), reportLine) << c.what;
        run = runRaw(fennixcd(), {in, delimited}, closeThem);
        EXPECT_EQ(run.exitCode, 4) << c.what;
        EXPECT_EQ(readFile(delimited), DelimitedLine) << c.what;
        run = runRaw(marklet(), {log, "started closed"}, closeThem);
        EXPECT_EQ(run.exitCode, 0) << c.what;
        std::string bytes = readFile(log);
        ASSERT_EQ(bytes.size(), 662u) << c.what;
        EXPECT_EQ(testkit::messageOf(bytes.substr(331)), "started closed") << c.what;
    }
}

// The console's reader is gone before the first write: the banner's write fails with EPIPE.
TEST_F(HostileStart, AConsoleThatWentAwayChangesNeitherTheWorkNorTheStatus) {
    const std::string in = logWithWrongVersion();
    auto deadConsole = [] {
        int ends[2];
        if (::pipe(ends) != 0) _exit(126);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
    };
    RawRun run = runRaw(marklet(), {path("app.log"), "console gone"}, deadConsole);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(testkit::messageOf(readFile(path("app.log")).substr(331)), "console gone");
    run = runRaw(fennixcd(), {in, path("out.csv")}, deadConsole);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(readFile(path("out.csv")), DelimitedLine);
}

// The key arrives on standard input, a pipe that cannot be read at an offset; the log written
// under it reads back under that key alone.
TEST_F(HostileStart, AKeyFileThatIsAPipeIsReadWhole) {
    const std::string key(5000, 'p'); // more than one read, and beyond the old 1,023 characters
    auto keyOnStandardInput = [&key] {
        int ends[2];
        if (::pipe(ends) != 0) _exit(126);
        std::string line = key + "\r\nnot the key\n";
        // Fits the pipe's buffer, so the writer is done before the program starts.
        if (::write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            _exit(126);
        ::close(ends[1]);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
        ::setenv("MARKLET_KEY_FILE", "/dev/stdin", 1);
    };
    RawRun run = runRaw(marklet(), {path("app.log"), "piped key"}, keyOnStandardInput);
    ASSERT_EQ(run.exitCode, 0);
    std::string bytes = readFile(path("app.log"));
    ASSERT_EQ(bytes.size(), 662u);
    EXPECT_EQ(testkit::messageOf(bytes.substr(331), key), "piped key");
    EXPECT_NE(testkit::messageOf(bytes.substr(331), DefaultKey), "piped key");
    run = runRaw(fennixcd(), {path("app.log"), path("out.csv")}, keyOnStandardInput);
    EXPECT_EQ(run.exitCode, 0);
    std::string lines = readFile(path("out.csv"));
    EXPECT_NE(lines.find(",\"piped key\"\r\n"), std::string::npos) << lines;
}

struct FifoCase {
    const char* program;
    std::vector<std::string> args;
    int status;
};

// Opening a FIFO that no one writes to would wait for ever; the run is refused at once with the
// key status instead, before any file is touched.
TEST_F(HostileStart, AKeyFifoWithoutAWriterIsRefusedAtOnce) {
    const std::string fifo = path("key.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string in = logWithWrongVersion();
    const std::vector<FifoCase> cases = {{marklet(), {path("new.log"), "msg"}, 252},
                                         {fennix(), {in, path("new.log")}, 5},
                                         {fennixcd(), {in, path("new.log")}, 5}};
    for (const FifoCase& c : cases) {
        RawRun run =
            runRaw(c.program, c.args, [&fifo] { ::setenv("MARKLET_KEY_FILE", fifo.c_str(), 1); });
        EXPECT_FALSE(run.hung) << c.program;
        EXPECT_EQ(run.exitCode, c.status) << c.program;
        EXPECT_FALSE(testkit::fileExists(path("new.log"))) << c.program;
    }
}

// A script that sends a program's standard output to the log it names ("marklet a.log text >>
// a.log") would have the banner and the answer land in the log as foreign bytes, after which
// every writer refuses it: the run is refused before any byte is written, through a link too.
TEST_F(HostileStart, StandardOutputThatIsTheLogItselfIsRefusedBeforeAByteLandsInIt) {
    const std::string in = logWithWrongVersion();
    const std::string log = readFile(in);
    ASSERT_EQ(::symlink(in.c_str(), path("link.log").c_str()), 0);
    const std::vector<FifoCase> cases = {{marklet(), {in, "msg"}, 254},
                                         {marklet(), {path("link.log"), "msg"}, 254},
                                         {fennix(), {in, path("out.txt")}, 2},
                                         {fennixcd(), {in, path("out.csv")}, 2}};
    for (const FifoCase& c : cases) {
        std::string err = path("err.txt");
        RawRun run = runRaw(c.program, c.args, [&in, &err] {
            int fd = ::open(in.c_str(), O_WRONLY | O_APPEND);
            int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || errFd < 0) _exit(126);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
        });
        EXPECT_EQ(run.exitCode, c.status) << c.program << " " << c.args[0];
        EXPECT_EQ(readFile(in), log) << c.program << " " << c.args[0];
        EXPECT_NE(readFile(err).find(": standard output is this log"), std::string::npos)
            << readFile(err);
        EXPECT_FALSE(testkit::fileExists(path("out.txt")));
    }
}

struct LongPathCase {
    const char* program;
    int input; // which parameter is the long path: 1 the log or input, 2 the output
    int status;
    const char* message;
};

// A path of 4,099 bytes beside a file named by its first 4,095: cut to the parameter buffer, it
// would name that file, which would be appended to while success was reported.
TEST_F(HostileStart, APathTooLongForTheSystemIsRefusedAndTheFileItsStartNamesIsLeftAlone) {
    // Folders of 200 bytes each, then a file name, to exactly 4,095 bytes.
    std::string existing = dir;
    while (existing.size() + 1 + 200 + 1 + 50 < 4095) {
        existing += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0) << existing.size();
    }
    existing += "/" + std::string(4095 - existing.size() - 1, 'f');
    ASSERT_EQ(existing.size(), 4095u);
    const std::string unrelated = testkit::handEntry();
    writeFile(existing, unrelated);
    const std::string tooLong = existing + ".log";
    const std::string in = logWithWrongVersion();

    const std::vector<LongPathCase> cases = {
        {marklet(), 1, 254, "Could not open/create log file"},
        {fennix(), 1, 3, "Could not locate input file"},
        {fennix(), 2, 2, "Could not open/create log file"},
        {fennixcd(), 1, 3, "Could not locate input file"},
        {fennixcd(), 2, 2, "Could not open/create log file"},
    };
    for (const LongPathCase& c : cases) {
        std::vector<std::string> args;
        if (c.program == std::string(marklet()))
            args = {tooLong, "msg"};
        else if (c.input == 1)
            args = {tooLong, path("out.txt")};
        else
            args = {in, tooLong};
        testkit::RunResult run = testkit::runProgram(c.program, args);
        std::string what = std::string(c.program) + " parameter " + std::to_string(c.input);
        EXPECT_EQ(run.exitCode, c.status) << what;
        EXPECT_NE(run.out.find(std::string(c.message) + "\r\n"), std::string::npos)
            << what << ": " << run.out;
        EXPECT_EQ(readFile(existing), unrelated) << what;
        EXPECT_FALSE(testkit::fileExists(path("out.txt"))) << what;
    }
}

} // namespace
