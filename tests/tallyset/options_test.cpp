// The one parse of every command's line, in-process over command lines of the test's own: options
// anywhere and -- ending them, -h and -V, an option refused by getopt_long, by the command or
// not taken by it, the filter's options, the step after the options, and the logs wanted, with
// the platform's wildcards put in the seam.
#include "filteroptions.h"
#include "frame.h"
#include "options.h"
#include "platform.h"
#include "status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string standardOutput;
std::string standardError;

std::int64_t keptOutput(const char* bytes, std::size_t count) {
    standardOutput.append(bytes, count);
    return static_cast<std::int64_t>(count);
}

std::int64_t keptError(const char* bytes, std::size_t count) {
    standardError.append(bytes, count);
    return static_cast<std::int64_t>(count);
}

// The platform's wildcards: *.log names two logs, locked/* a folder that cannot be read.
std::int64_t fakeMatchNames(const char* pattern, void (*onName)(const char*, void*),
                            void* context) {
    if (std::strcmp(pattern, "*.log") == 0) {
        onName("a.log", context);
        onName("b.log", context);
        return 2;
    }
    if (std::strcmp(pattern, "locked/*") == 0) return -EACCES;
    return 0;
}

// What the test's command took, in order.
struct Taken {
    std::string options;
    int afterOptions = StatusOk; // what its step after the options answers
    bool stepped = false;
};

// -a; -b <text>, refused when the text is "bad"; -z, in the tables but taken by no one.
OptionTake takeOwn(void* context, int option, const char* argument) {
    auto* taken = static_cast<Taken*>(context);
    if (option == 'a') {
        taken->options += "a;";
        return OptionTake::taken;
    }
    if (option != 'b') return OptionTake::unknown;
    if (std::strcmp(argument, "bad") == 0) return refuseArgument(argument, "not a b");
    taken->options += std::string("b=") + argument + ";";
    return OptionTake::taken;
}

int stepAfterOptions(void* context) {
    auto* taken = static_cast<Taken*>(context);
    taken->stepped = true;
    if (taken->afterOptions != StatusOk) complain("step", "refused");
    return taken->afterOptions;
}

constexpr struct option OwnRows[] = {
    {"all", no_argument, nullptr, 'a'},     {"bee", required_argument, nullptr, 'b'},
    {"zed", no_argument, nullptr, 'z'},     {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
};
constexpr auto OwnOptions = joinOptions(OwnRows, FilterOptionRows);
constexpr auto OwnLetters = joinTexts("ab:zhV", FilterShortOptions);
constexpr auto Usage = joinTexts("Usage: try\n", FilterHelp, "end\n");

constexpr CommandLine Logs = {.name = "try",
                              .usage = Usage.text,
                              .shortOptions = OwnLetters.text,
                              .longOptions = OwnOptions.data(),
                              .take = takeOwn};
constexpr CommandLine Filtered = {.name = "try",
                                  .usage = Usage.text,
                                  .shortOptions = OwnLetters.text,
                                  .longOptions = OwnOptions.data(),
                                  .take = takeOwn,
                                  .takesFilter = true,
                                  .optionsTaken = stepAfterOptions};
constexpr CommandLine Pair = {.name = "try",
                              .usage = Usage.text,
                              .shortOptions = OwnLetters.text,
                              .longOptions = OwnOptions.data(),
                              .namesNeeded = 2,
                              .wrongNames = "try: two names are needed"};

class OptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setProgramName(ProgramName);
        standardOutput.clear();
        standardError.clear();
        platform.consoleWrite = keptOutput;
        platform.diagnosticWrite = keptError;
        platform.matchNames = fakeMatchNames;
    }
    void TearDown() override { platform = nativePlatform; }
};

TEST_F(OptionsTest, EachCommandLineEndsAsItsRowAndItsOptionsSay) {
    const std::string hint = "tallyset: try 'tallyset try --help' for more information\n";
    const std::string usage = Usage.text;
    struct Case {
        const CommandLine* line;
        std::vector<std::string> args; // after the command's name
        int afterOptions;              // what the step after the options answers
        int status;                    // -1: the logs are answered
        std::string logs;              // the logs answered, each followed by ;
        std::string taken;             // the options taken, in order
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        // Options anywhere among the logs, in their order; -- ends them.
        {&Logs,
         {"x.log", "-a", "y.log", "--bee", "1", "-b2"},
         0,
         -1,
         "x.log;y.log;",
         "a;b=1;b=2;",
         "",
         ""},
        {&Logs, {"-a", "--", "-b", "x.log"}, 0, -1, "-b;x.log;", "a;", "", ""},
        {&Logs, {"--al", "x.log"}, 0, -1, "x.log;", "a;", "", ""},
        // -h and -V end the parse where they stand; a refusal before them ends it first.
        {&Logs, {"-a", "-h", "-b", "bad"}, 0, StatusOk, "", "a;", usage, ""},
        {&Logs, {"--version", "--bogus"}, 0, StatusOk, "", "", VersionLine, ""},
        {&Logs,
         {"--bogus", "-h"},
         0,
         StatusUsage,
         "",
         "",
         "",
         "tallyset: unrecognized option '--bogus'\n" + hint},
        // A wrong argument is the command's own refusal, without the hint; an option in the
        // tables that the command does not take is refused as one it does not know.
        {&Logs, {"-b", "bad", "x.log"}, 0, StatusUsage, "", "", "", "tallyset: bad: not a b\n"},
        {&Logs, {"-z", "x.log"}, 0, StatusUsage, "", "", "", hint},
        {&Pair, {"-a", "x.log", "y.log"}, 0, StatusUsage, "", "", "", hint},
        {&Logs, {"-S", "2026-01-01", "x.log"}, 0, StatusUsage, "", "", "", hint},
        // The logs: one at least, the platform's wildcards expanded; a folder that cannot be
        // read named; a command of a number of names takes them as given.
        {&Logs, {"-a"}, 0, StatusUsage, "", "a;", "", "tallyset: try: no log given\n" + hint},
        {&Logs, {"*.log", "c.log"}, 0, -1, "a.log;b.log;c.log;", "", "", ""},
        {&Logs,
         {"locked/*"},
         0,
         StatusUnreadable,
         "",
         "",
         "",
         "tallyset: locked/*: " + std::string(std::strerror(EACCES)) + "\n"},
        {&Pair, {"*.log", "new.log"}, 0, -1, "*.log;new.log;", "", "", ""},
        {&Pair,
         {"x.log"},
         0,
         StatusUsage,
         "",
         "",
         "",
         "tallyset: try: two names are needed\n" + hint},
        {&Pair, {}, 0, StatusUsage, "", "", "", "tallyset: try: two names are needed\n" + hint},
        // The filter's options go to the filter; its refusals are its own. The step after the
        // options comes before the logs are looked at.
        {&Filtered,
         {"-l", "bob", "x.log", "--user=eve", "-i", "-a"},
         0,
         -1,
         "x.log;",
         "a;",
         "",
         ""},
        {&Filtered,
         {"--node", "12", "x.log"},
         0,
         StatusUsage,
         "",
         "",
         "",
         "tallyset: 12: not a node address: 12 hexadecimal digits, as 00001b8a2c4f, "
         "00:00:1b:8a:2c:4f, 00-00-1b-8a-2c-4f or 0000.1b8a.2c4f\n"},
        {&Filtered,
         {"locked/*"},
         StatusUsage,
         StatusUsage,
         "",
         "",
         "",
         "tallyset: step: refused\n"},
        {&Filtered, {}, StatusUsage, StatusUsage, "", "", "", "tallyset: step: refused\n"},
    };
    for (const Case& c : cases) {
        std::string said = ::testing::PrintToString(c.args);
        std::vector<std::string> words = {"try"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const char* users[8] = {};
        ShowFilter filter{};
        filter.users = users;
        Taken taken;
        taken.afterOptions = c.afterOptions;
        ParsedLine parsed{};
        standardOutput.clear();
        standardError.clear();
        optind = 0;
        OptionsEnd end = parseCommandLine(c.line, static_cast<int>(words.size()), argv.data(),
                                          &taken, &filter, &parsed);
        ASSERT_EQ(end == OptionsEnd::logs, c.status == -1) << said << standardError;
        EXPECT_EQ(end == OptionsEnd::ended ? parsed.status : -1, c.status) << said;
        std::string logs;
        for (int i = 0; end == OptionsEnd::logs && i < parsed.logCount; ++i)
            logs += std::string(parsed.logs[i]) + ";";
        EXPECT_EQ(logs, c.logs) << said;
        EXPECT_EQ(taken.options, c.taken) << said;
        EXPECT_EQ(standardOutput, c.out) << said;
        EXPECT_EQ(standardError, c.err) << said;
        if (c.line == &Filtered && c.status == -1) {
            EXPECT_TRUE(taken.stepped);
            ASSERT_EQ(filter.userCount, 2u);
            EXPECT_STREQ(filter.users[0], "bob");
            EXPECT_STREQ(filter.users[1], "eve");
            EXPECT_TRUE(filter.ignoreCase);
        }
    }
}

// Help or the version that standard output does not take is a failure of the output, told in
// the system's words, but quietly where the reader has gone, as at a pipeline's end.
std::int64_t refusedWrite;

std::int64_t refusingOutput(const char*, std::size_t count) {
    return refusedWrite < 0 ? refusedWrite : static_cast<std::int64_t>(count) - 1;
}

TEST_F(OptionsTest, HelpOrVersionThatStandardOutputDoesNotTakeFailsAsOutput) {
    platform.consoleWrite = refusingOutput;
    struct Case {
        const char* option;
        std::int64_t write; // what the write answers: a negated error, or 0 for one byte short
        std::string err;
    };
    const Case cases[] = {
        {"--help", -ENOSPC,
         "tallyset: standard output: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {"-V", -ENOSPC, "tallyset: standard output: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {"-h", 0, "tallyset: standard output: " + std::string(std::strerror(osError.io)) + "\n"},
        {"--version", -EPIPE, ""},
    };
    for (const Case& c : cases) {
        refusedWrite = c.write;
        standardError.clear();
        std::string name = "try";
        std::string option = c.option;
        char* argv[] = {name.data(), option.data(), nullptr};
        ParsedLine parsed{};
        Taken taken;
        optind = 0;
        EXPECT_EQ(parseCommandLine(&Logs, 2, argv, &taken, nullptr, &parsed), OptionsEnd::ended);
        EXPECT_EQ(parsed.status, StatusOutput) << c.option;
        EXPECT_EQ(standardError, c.err) << c.option;
    }
}

// A joined text is its pieces whole and in order, one terminator at its end; a joined table the
// rows of both in order, then the row of nulls that ends it.
TEST(JoinedConstants, HoldTheirPiecesInOrder) {
    constexpr auto text = joinTexts("ab", "", "c\n");
    static_assert(sizeof text.text == 5);
    EXPECT_STREQ(text.text, "abc\n");
    EXPECT_EQ(std::string(Usage.text), std::string("Usage: try\n") + FilterHelp + "end\n");
    std::string names;
    for (const struct option& row : OwnOptions)
        names += std::string(row.name != nullptr ? row.name : "(end)") + " ";
    EXPECT_EQ(names, "all bee zed help version since until user node grep fixed-strings "
                     "ignore-case (end) ");
    EXPECT_EQ(OwnOptions.back().val, 0);
}

} // namespace
