// Makes logs of several sizes, then times `cat log > copy`, fennix and fennixcd on each in
// interleaved rounds, their order turned from round to round, each output a new file deleted
// outside the timing. Reports for every size the median, min and max of each program's time,
// each translator's ratio to the copy's time in the same round (median, min, max), and each
// program's peak resident memory. Ends with 1 when a translator misses its goal at a size the
// goals name.
//
//   translate_bench [--rounds N] [--folder F] [entries ...]   (default 10 100000 1000000 4000000)
#include "cipher.h"
#include "logrecord.h"

#include "spread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long MaxPeakKiB = 16L * 1024;
constexpr int MinRounds = 11;

// The goal of each translator's median ratio to the copy at a size, 0 where none is set.
double goalFor(int program, long entries) {
    if (entries >= 1000000) return program == 1 ? 1.0 : 0.5;
    if (entries >= 100000) return program == 1 ? 1.5 : 1.0;
    if (entries <= 10) return 1.5;
    return 0;
}

struct Timing {
    double seconds;
    long peakKiB;
    int status;
};

struct Program {
    const char* name;
    const char* path;
    long long outputSize; // what a run must leave in its output
    std::vector<double> seconds;
    std::vector<double> ratios; // to the copy of the same round
    long peakKiB;
};

// Runs path with args; standard output goes to stdoutPath. Times the child from fork to exit
// and takes its peak resident size from its own resource usage.
Timing runChild(const char* path, const char* const* args, const char* stdoutPath) {
    Timing timing{0, 0, -1};
    double start = nowSeconds();
    pid_t child = fork();
    if (child < 0) return timing;
    if (child == 0) {
        int out = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
        execv(path, const_cast<char* const*>(args));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    timing.seconds = nowSeconds() - start;
    timing.peakKiB = usage.ru_maxrss;
    timing.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return timing;
}

long long sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Entries as marklet writes them, with messages of varied length, some holding commas and
// double quotes. Answers the size of fennixcd's output for them.
long long makeLog(const std::string& path, long entries) {
    static const char* messages[] = {
        "User started major application",
        "Backup finished",
        "Nightly job \"payroll\" ended, 3 warnings",
        "",
        "Disk F: is 97% full; please remove old reports from the shared folders before Friday",
    };
    static const char* logins[] = {"GUEST", "SUPERVISOR", "J_SMITH", "ACCOUNTS-PAYABLE-CLERK"};
    FILE* log = std::fopen(path.c_str(), "wb");
    if (log == nullptr) return -1;
    long long delimitedSize = 0;
    unsigned char entry[LogRecordSize];
    for (long i = 0; i < entries; ++i) {
        LogRecord record;
        record.version = LogRecordVersion;
        record.year = static_cast<std::uint16_t>(1995 + i % 30);
        record.month = static_cast<std::uint16_t>(1 + i % 12);
        record.day = static_cast<std::uint16_t>(1 + i % 28);
        record.hour = static_cast<std::uint16_t>(i % 24);
        record.minute = static_cast<std::uint16_t>(i % 60);
        record.second = static_cast<std::uint16_t>((i / 60) % 60);
        std::snprintf(record.nodeAddress, sizeof record.nodeAddress, "00001B%06lX",
                      static_cast<unsigned long>(i % 4096));
        const char* login = logins[i % 4];
        const char* message = messages[i % 5];
        std::snprintf(record.loginName, sizeof record.loginName, "%s", login);
        std::snprintf(record.message, sizeof record.message, "%s", message);
        encodeLogRecord(&record, cipherKey(), entry);
        if (std::fwrite(entry, 1, LogRecordSize, log) != LogRecordSize) {
            std::fclose(log);
            return -1;
        }
        long long quotes = 0;
        for (const char* c = message; *c != '\0'; ++c)
            quotes += *c == '"';
        // Five fields in double quotes, four commas, CR LF; date, time and node take 28.
        delimitedSize += 28 + 10 + 4 + 2 + static_cast<long long>(std::strlen(login)) +
                         static_cast<long long>(std::strlen(message)) + quotes;
    }
    return std::fclose(log) == 0 ? delimitedSize : -1;
}

// Runs the three programs on a log of entries, rounds times interleaved; prints their figures.
// Answers 0, 1 when a goal was missed, 2 when a run failed.
int benchSize(const std::string& work, long entries, int rounds) {
    std::string log = work + "/apps.log";
    std::string copy = work + "/copy.log";
    std::string output = work + "/out.txt";
    std::string console = work + "/console.txt";
    long long delimitedSize = makeLog(log, entries);
    if (delimitedSize < 0) {
        std::fprintf(stderr, "translate_bench: cannot write %s\n", log.c_str());
        return 2;
    }
    long long logSize = static_cast<long long>(entries) * static_cast<long long>(LogRecordSize);
    Program programs[] = {
        {"cat log > copy", "/bin/cat", logSize, {}, {}, 0},
        {"fennix", FENNIX_EXE, static_cast<long long>(entries) * 336, {}, {}, 0},
        {"fennixcd", FENNIXCD_EXE, delimitedSize, {}, {}, 0},
    };
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        // The order turns from round to round: a run that follows the deletion of a large
        // output is slower, and no program should be the one that always follows it.
        double seconds[3] = {0, 0, 0};
        for (int step = 0; step < 3 && !failed; ++step) {
            int which = (round + step) % 3;
            Program& program = programs[which];
            bool isCopy = which == 0;
            const std::string& target = isCopy ? copy : output;
            unlink(target.c_str());
            const char* catArgs[] = {"cat", log.c_str(), nullptr};
            const char* translateArgs[] = {program.name, log.c_str(), output.c_str(), nullptr};
            Timing timing = runChild(program.path, isCopy ? catArgs : translateArgs,
                                     isCopy ? copy.c_str() : console.c_str());
            long long written = sizeOf(target);
            // Removing the output at once keeps its pages from being written back meanwhile.
            unlink(target.c_str());
            if (timing.status != 0 || written != program.outputSize) {
                std::fprintf(stderr, "%s: status %d, output %lld bytes, expected %lld\n",
                             program.name, timing.status, written, program.outputSize);
                failed = true;
                break;
            }
            seconds[which] = timing.seconds;
            if (timing.peakKiB > program.peakKiB) program.peakKiB = timing.peakKiB;
        }
        for (int which = 0; which < 3 && !failed; ++which) {
            programs[which].seconds.push_back(seconds[which]);
            programs[which].ratios.push_back(seconds[which] / seconds[0]);
        }
    }
    unlink(console.c_str());
    unlink(log.c_str());
    if (failed) return 2;

    std::printf("\n%ld entries, %lld bytes, %d interleaved rounds\n", entries, logSize, rounds);
    std::printf("%-16s %26s %24s %10s\n", "program", "ms median (min-max)",
                "ratio median (min-max)", "peak KiB");
    bool missed = false;
    for (int i = 0; i < 3; ++i) {
        const Program& program = programs[i];
        Spread time = spreadOf(program.seconds);
        Spread ratio = spreadOf(program.ratios);
        double goal = i == 0 ? 0 : goalFor(i, entries);
        bool ok = i == 0 || ((goal == 0 || ratio.median <= goal) && program.peakKiB < MaxPeakKiB);
        missed = missed || !ok;
        char goalText[32] = "";
        if (goal > 0) std::snprintf(goalText, sizeof goalText, " goal %.1f", goal);
        std::printf("%-16s %10.1f (%6.1f-%6.1f) %8.2f (%5.2f-%5.2f) %10ld%s%s\n", program.name,
                    time.median * 1e3, time.min * 1e3, time.max * 1e3, ratio.median, ratio.min,
                    ratio.max, program.peakKiB, goalText,
                    i == 0 ? ""
                    : ok   ? "  ok"
                           : "  MISSED");
    }
    return missed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = MinRounds;
    std::string folder = "/tmp";
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            long entries = std::atol(argv[i]);
            if (entries <= 0) rounds = 0;
            sizes.push_back(entries);
        }
    }
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: translate_bench [--rounds N] [--folder F] [entries ...]\n");
        return 2;
    }
    if (sizes.empty()) sizes = {10, 100000, 1000000, 4000000};
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/translate-bench-XXXXXX", folder.c_str());
    if (mkdtemp(pattern) == nullptr) {
        std::perror("translate_bench: mkdtemp");
        return 2;
    }
    std::string work = pattern;
    std::printf("in %s; each ratio against the copy of the same round; goals are medians; peak "
                "under %ld KiB\n",
                work.c_str(), MaxPeakKiB);
    int result = 0;
    for (long entries : sizes) {
        int sized = benchSize(work, entries, rounds);
        if (sized > result) result = sized;
        if (sized == 2) break;
    }
    rmdir(work.c_str());
    return result;
}
