// Helpers the tests share: a temporary folder per test, runs of the built programs with their
// console output and exit status, whole-file reads and writes, and an entry built by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// Whether the tests were built with the address or thread sanitizer, which reserve far more
// memory and address space than the kit's own limits allow, so that a limit cannot be tried.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SanitizedBuild = true;
#else
constexpr bool SanitizedBuild = false;
#endif
#else
constexpr bool SanitizedBuild = false;
#endif

// Whether the tests were built with the thread sanitizer, which starts no thread in a child
// forked from a process that has threads (it ends that child instead).
#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool ThreadSanitizedBuild = true;
#else
constexpr bool ThreadSanitizedBuild = false;
#endif
#else
constexpr bool ThreadSanitizedBuild = false;
#endif

struct RunOptions;

// A run as the user nobody, so that permissions bite even for root: a copy of the program in a
// folder that every user can enter, wherever the build lies, and the options that drop to
// nobody. program is empty when such a run cannot be had; reason then says why.
struct NobodyRun;

// A fresh folder for one test, removed with everything in it afterwards.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The path of name inside the folder.
    std::string path(const std::string& name) const;
    // Prepares a run of program as nobody in the test's folder, whose mode the test has opened
    // to others first. The copy is removed with the folder.
    NobodyRun asNobody(const std::string& program);
    std::string dir;
    std::string publicDir; // the folder of the program's copy, if any
};

struct RunOptions {
    std::string workingDir;                                  // empty: the current folder
    std::vector<std::pair<std::string, std::string>> setEnv; // set before the run
    std::vector<std::string> unsetEnv;                       // removed before the run
    long long fileSizeLimit = -1;                            // RLIMIT_FSIZE in bytes, -1: none
    int runAsUser = -1; // run under this user and group id, so that permissions bite; -1: as is
    int runAsGroup = -1;
};

struct NobodyRun {
    std::string program;
    RunOptions options;
    std::string reason;
};

struct RunResult {
    int exitCode = -1; // the exit status, or -1 when a signal ended the process
    int signal = 0;    // the signal that ended it, or 0
    std::string out;   // everything written to standard output
    std::string err;   // everything written to standard error
};

// Runs program with args (not counting the program's name); standard input is empty. The key
// settings MARKLET_KEY and MARKLET_KEY_FILE are removed unless options set them.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Real gzip as PATH finds it ("" when it is not there), for the compressions and checks that a
// compressed archive must pass; and the bytes that gzip -c -n at level makes of file (empty when
// gzip failed).
std::string gzipProgram();
std::string gzipped(const std::string& file, int level = 6);

// The lines of text, split at LF, a CR before the LF dropped.
std::vector<std::string> splitLines(const std::string& text);
// The message of a comma-delimited line (its last quoted field), or "" when it has none; and
// those of every line of out.
std::string csvMessage(const std::string& line);
std::vector<std::string> csvMessages(const std::string& out);

// A rotation journal as another system writes it for the same files: every identity one that
// means nothing here (a Windows volume serial and file index, read on Linux; a device number of
// another machine's mount of the share), and, as an older journal, perhaps no content lines.
std::string journalWrittenElsewhere(const std::string& journal, bool withContent);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
long long fileSize(const std::string& path); // -1 when there is no file

// The fields of an entry, for building its 331 bytes by hand.
struct HandEntry {
    std::uint16_t version = 101;
    std::uint16_t year = 1995, month = 3, day = 14;
    std::uint16_t hour = 9, minute = 5, second = 7;
    std::string nodeAddress = "00001B8A2C4F";
    std::string loginName = "GUEST";
    std::string message = "Backup finished";
    std::string key = "A Velvet Lanterns Orchestra";
};

// The 331 bytes of an entry, built field by field without the kit's own encoder.
std::string handEntry(const HandEntry& entry = {});

// The message of a stored entry, deciphered by hand under key and without its fill blanks.
std::string messageOf(const std::string& entry,
                      const std::string& key = "A Velvet Lanterns Orchestra");

// The kit's programs as built.
inline const char* marklet() {
    return MARKLET_EXE;
}
inline const char* fennix() {
    return FENNIX_EXE;
}
inline const char* fennixcd() {
    return FENNIXCD_EXE;
}

} // namespace testkit
