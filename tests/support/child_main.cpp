/*
 * Calls a program's main function in a forked copy of the test process and brings its results back
 * through two pipes, one for standard output and one for prepare's report. The parent reads both
 * to their ends, then waits for the child.
 */
#include "child_main.h"

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

namespace {

// Reads fd to its end and closes it.
std::string readAll(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

ChildMainRun runMainInChild(int (*programMain)(int, char**), std::vector<std::string> args,
                            const std::function<void(int reportFd)>& prepare) {
    ChildMainRun run;
    int out[2], report[2];
    if (::pipe(out) != 0) return run;
    if (::pipe(report) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    // Pending stdio text would be copied into the child by fork and come out again in its
    // collected output.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::close(report[0]);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[1]);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        if (prepare) prepare(report[1]);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        platform.exitProcess(programMain(static_cast<int>(args.size()), argv.data()));
        // Keeps the child from running on into the parent's code if exitProcess returns.
        std::_Exit(120);
    }
    ::close(out[1]);
    ::close(report[1]);
    run.console = readAll(out[0]);
    run.report = readAll(report[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // After a failed fork child is -1: both pipes read as empty and the run keeps its defaults.
    if (child > 0 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (child > 0 && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

} // namespace testkit
