// A program's main run in a forked child of the test, so that a test can change the platform
// table (fake clocks, injected faults) for that one run and leave its own process as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testkit {

struct ChildMainRun {
    int exitCode = -1;   // the exit status, or -1 when a signal ended the child
    int signal = 0;      // the signal that ended it, or 0
    std::string console; // everything it wrote to standard output
    std::string report;  // everything it wrote to the report descriptor
};

// Runs programMain with args (the program's name first) in a child whose standard output is
// collected and whose key settings are removed. prepare runs in the child first, given the
// descriptor of a pipe whose bytes come back as report. The child ends through
// platform.exitProcess with main's status.
ChildMainRun runMainInChild(int (*programMain)(int, char**), std::vector<std::string> args,
                            const std::function<void(int reportFd)>& prepare);

} // namespace testkit
