// Times marklet against the bare writer (open, wait for the lock, one write, sync, unlock,
// close) side by side: in every round, writers concurrent processes that each run one program
// entries times on one log, then runs of it one after another on a quiet log; the programs'
// order alternates from round to round, and the logs are made and deleted outside the timing.
// Reports the median, min and max over the rounds of each program's entries per second, of a
// run's time, and of marklet's ratio to the bare writer in the same round. Ends with 1 when
// marklet misses its goals: at least 0.8 times the bare writer's entries per second, a run
// within 1.3 times the bare writer's.
//
//   writer_bench [rounds] [writers] [entries] [folder]
#include "spread.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double MinThroughputRatio = 0.8;
constexpr double MaxRunRatio = 1.3;
constexpr int SerialRuns = 50;

// One run of program on log, its console to the null device; true when it ended with 0.
bool runOnce(const char* program, const std::string& log, const std::string& message) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execl(program, program, log.c_str(), message.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A log holding one entry, so that every run appends to an existing log.
bool makeLog(const std::string& log) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    unsigned char entry[331] = {101};
    bool ok = write(fd, entry, sizeof entry) == static_cast<ssize_t>(sizeof entry);
    return close(fd) == 0 && ok;
}

// Seconds for writers processes to run program entries times each on one log; -1 on failure.
double timeConcurrent(const char* program, const std::string& log, int writers, int entries) {
    if (!makeLog(log)) return -1;
    double start = nowSeconds();
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t child = fork();
        if (child == 0) {
            for (int e = 0; e < entries; ++e)
                if (!runOnce(program, log, "writer " + std::to_string(w))) _exit(1);
            _exit(0);
        }
        children.push_back(child);
    }
    bool ok = true;
    for (pid_t child : children) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    double seconds = nowSeconds() - start;
    unlink(log.c_str());
    return ok ? seconds : -1;
}

// Mean seconds of one run of program, one run after another on a quiet log; -1 on failure.
double timeOneRun(const char* program, const std::string& log) {
    if (!makeLog(log)) return -1;
    double start = nowSeconds();
    for (int i = 0; i < SerialRuns; ++i)
        if (!runOnce(program, log, "alone")) return -1;
    double seconds = (nowSeconds() - start) / SerialRuns;
    unlink(log.c_str());
    return seconds;
}

void report(const char* what, const std::vector<double>& values, const char* unit) {
    Spread s = spreadOf(values);
    std::printf("  %-34s median %9.3f  min %9.3f  max %9.3f %s\n", what, s.median, s.min, s.max,
                unit);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
    int writers = argc > 2 ? std::atoi(argv[2]) : 16;
    int entries = argc > 3 ? std::atoi(argv[3]) : 100;
    std::string folder = argc > 4 ? argv[4] : ".";
    if (rounds < 1 || writers < 1 || entries < 1) {
        std::fprintf(stderr, "usage: writer_bench [rounds] [writers] [entries] [folder]\n");
        return 2;
    }
    const char* programs[2] = {MARKLET_EXE, BARE_WRITER_EXE};
    const std::string log = folder + "/writer_bench.log";
    std::vector<double> rate[2], run[2], rateRatio, runRatio;
    for (int round = 0; round < rounds; ++round) {
        double seconds[2], one[2];
        for (int k = 0; k < 2; ++k) {
            int p = (round + k) % 2; // the order alternates from round to round
            seconds[p] = timeConcurrent(programs[p], log, writers, entries);
            one[p] = timeOneRun(programs[p], log);
            if (seconds[p] < 0 || one[p] < 0) {
                std::fprintf(stderr, "writer_bench: a run of %s failed\n", programs[p]);
                return 2;
            }
        }
        for (int p = 0; p < 2; ++p) {
            rate[p].push_back(writers * entries / seconds[p]);
            run[p].push_back(one[p] * 1000);
        }
        rateRatio.push_back(rate[0].back() / rate[1].back());
        runRatio.push_back(one[0] / one[1]);
    }
    std::printf("%d writers x %d entries on one log, %d interleaved rounds, in %s\n", writers,
                entries, rounds, folder.c_str());
    report("marklet entries/s", rate[0], "");
    report("bare writer entries/s", rate[1], "");
    report("marklet / bare writer entries/s", rateRatio, "x");
    report("marklet one run", run[0], "ms");
    report("bare writer one run", run[1], "ms");
    report("marklet / bare writer one run", runRatio, "x");
    double throughput = spreadOf(rateRatio).median;
    double oneRun = spreadOf(runRatio).median;
    bool met = throughput >= MinThroughputRatio && oneRun <= MaxRunRatio;
    std::printf("goals: entries/s >= %.1fx (%s), one run <= %.1fx (%s)\n", MinThroughputRatio,
                throughput >= MinThroughputRatio ? "met" : "missed", MaxRunRatio,
                oneRun <= MaxRunRatio ? "met" : "missed");
    return met ? 0 : 1;
}
