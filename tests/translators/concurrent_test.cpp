// Translations of a log while six processes append to it with the built marklet.
#include "testkit.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using testkit::runProgram;

constexpr int Writers = 6;
constexpr int EntriesPerWriter = 100;

const char* const header = "Tallyset created by Ostrane Software's Marklet 1.0";

// Every line must be one whole entry as marklet wrote it: its own date, time, node, login name
// and one of the messages of this test, in the columns or fields of the layout.
bool isWholeReportLine(const std::string& line) {
    static const std::regex pattern("[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9A-F]{12} .{47} "
                                    "(.*[^ ]) *");
    std::smatch match;
    if (line.size() != 334 || !std::regex_match(line, match, pattern)) return false;
    static const std::regex message("first|writer [0-5] entry [0-9]+");
    return match[1] == header || std::regex_match(match[1].str(), message);
}

bool isWholeDelimitedLine(const std::string& line) {
    static const std::regex pattern("\"[0-9]{8}\",\"[0-9]{2}:[0-9]{2}:[0-9]{2}\",\"[0-9A-F]{12}\","
                                    "\"[^\"]*\",\"(first|writer [0-5] entry [0-9]+|Tallyset "
                                    "created by Ostrane Software's Marklet 1\\.0)\"");
    return std::regex_match(line, pattern);
}

// The lines of text, each without its CR LF; false when the text does not end on a line end.
bool splitLines(const std::string& text, std::vector<std::string>* lines) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) return false;
        lines->push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return true;
}

// Ends the writers that are still running when a check fails half-way.
struct WriterGuard {
    std::vector<pid_t>* writers;
    ~WriterGuard() {
        for (pid_t writer : *writers) {
            if (writer <= 0) continue;
            ::kill(writer, SIGKILL);
            ::waitpid(writer, nullptr, 0);
        }
    }
};

class WritersAndReader : public testkit::TempDirTest {};

TEST_F(WritersAndReader, TranslationsWhileSixWritersAppendEndWith0AndHoldOnlyWholeEntries) {
    const std::string log = path("apps.log");
    const std::string out = path("out.txt");
    ASSERT_EQ(runProgram(testkit::marklet(), {log, "first"}).exitCode, 0);

    std::vector<pid_t> writers;
    WriterGuard guard{&writers};
    for (int w = 0; w < Writers; ++w) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < EntriesPerWriter; ++i) {
                std::string message = "writer " + std::to_string(w) + " entry " + std::to_string(i);
                if (runProgram(testkit::marklet(), {log, message}).exitCode != 0) _exit(1);
            }
            _exit(0);
        }
        writers.push_back(child);
    }

    int running = Writers;
    int failedWriters = 0;
    int runs = 0;
    while (running > 0 || runs < 4) {
        bool report = runs % 2 == 0;
        ::unlink(out.c_str());
        testkit::RunResult r =
            runProgram(report ? testkit::fennix() : testkit::fennixcd(), {log, out});
        ++runs;
        ASSERT_EQ(r.exitCode, 0) << "run " << runs << ": " << r.out;
        std::vector<std::string> lines;
        ASSERT_TRUE(splitLines(testkit::readFile(out), &lines)) << "run " << runs;
        ASSERT_GE(lines.size(), 2u);
        for (const std::string& line : lines)
            ASSERT_TRUE(report ? isWholeReportLine(line) : isWholeDelimitedLine(line))
                << "run " << runs << ": " << line;
        for (pid_t& writer : writers) {
            int status = 0;
            if (writer > 0 && ::waitpid(writer, &status, WNOHANG) == writer) {
                writer = 0;
                --running;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedWriters;
            }
        }
    }
    RecordProperty("translations", runs);
    EXPECT_EQ(failedWriters, 0);
    EXPECT_EQ(testkit::fileSize(log), 331LL * (2 + Writers * EntriesPerWriter));
    ::unlink(out.c_str());
    ASSERT_EQ(runProgram(testkit::fennixcd(), {log, out}).exitCode, 0);
    std::vector<std::string> lines;
    ASSERT_TRUE(splitLines(testkit::readFile(out), &lines));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 + Writers * EntriesPerWriter));
}

} // namespace
