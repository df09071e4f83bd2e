// tallyset show on an output that fills up: standard output that is a regular file ends on a
// whole line when the file cannot grow.
#include "testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testkit::HandEntry;
using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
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

struct FileRun {
    int exitCode = -1;
    std::string err;
};

// Runs tallyset with standard output a regular file at out (appended to when append, else
// emptied first) under a file-size limit of limit bytes.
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
        ::setrlimit(RLIMIT_FSIZE, &size);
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

// Standard output a regular file that cannot grow past a limit: show ends with 6 and says so,
// and the file holds what it held before, then the first lines of the clean run, ending on a
// line end. A short log goes out in one block; a long one in the parts' blocks.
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
        std::string written = readFile(out);
        ASSERT_TRUE(written.starts_with(before)) << name;
        written.erase(0, before.size());
        EXPECT_LT(written.size(), clean.out.size()) << name;
        EXPECT_GT(written.size(), 0u) << name;
        EXPECT_EQ(clean.out.compare(0, written.size(), written), 0) << name;
        EXPECT_TRUE(written.empty() || written.back() == '\n') << name << ": " << written.size();
    }
}

} // namespace
