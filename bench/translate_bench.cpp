// Makes a log of many entries, then times `cat log > copy`, fennix and fennixcd on it side by
// side, best of several rounds, and reports each translator's time as a ratio to the copy's and
// the peak memory of each run. Ends with 1 when a translator misses its target.
//
//   translate_bench [entries] [rounds] [folder]
#include "cipher.h"
#include "logrecord.h"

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

namespace {

constexpr double MaxRatio = 1.5;
constexpr long MaxPeakKiB = 16L * 1024;

struct Timing {
    double seconds;
    long peakKiB;
    int status;
};

struct Program {
    const char* name;
    const char* path;
    long long outputSize; // what a run must leave in its output
    double bestSeconds;
    long peakKiB;
};

double nowSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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

} // namespace

int main(int argc, char** argv) {
    long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string folder = argc > 3 ? argv[3] : "/tmp";
    if (entries <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: translate_bench [entries] [rounds] [folder]\n");
        return 2;
    }
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/translate-bench-XXXXXX", folder.c_str());
    if (mkdtemp(pattern) == nullptr) {
        std::perror("translate_bench: mkdtemp");
        return 2;
    }
    std::string work = pattern;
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
        {"cat log > copy", "/bin/cat", logSize, 1e9, 0},
        {"fennix", FENNIX_EXE, static_cast<long long>(entries) * 336, 1e9, 0},
        {"fennixcd", FENNIXCD_EXE, delimitedSize, 1e9, 0},
    };
    std::printf("log: %ld entries, %lld bytes, in %s; best of %d rounds\n", entries, logSize,
                work.c_str(), rounds);

    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        for (Program& program : programs) {
            bool isCopy = &program == &programs[0];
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
            if (timing.seconds < program.bestSeconds) program.bestSeconds = timing.seconds;
            if (timing.peakKiB > program.peakKiB) program.peakKiB = timing.peakKiB;
        }
    }
    unlink(console.c_str());
    unlink(log.c_str());
    rmdir(work.c_str());
    if (failed) return 2;

    double copySeconds = programs[0].bestSeconds;
    std::printf("%-16s %10s %8s %12s\n", "program", "best s", "ratio", "peak KiB");
    bool missed = false;
    for (const Program& program : programs) {
        double ratio = program.bestSeconds / copySeconds;
        bool isCopy = &program == &programs[0];
        bool ok = isCopy || (ratio <= MaxRatio && program.peakKiB < MaxPeakKiB);
        missed = missed || !ok;
        std::printf("%-16s %10.3f %8.2f %12ld%s\n", program.name, program.bestSeconds, ratio,
                    program.peakKiB,
                    isCopy ? ""
                    : ok   ? "  ok"
                           : "  MISSED");
    }
    std::printf("target: each translator at most %.1f x the copy's time, peak under %ld KiB\n",
                MaxRatio, MaxPeakKiB);
    return missed ? 1 : 0;
}
