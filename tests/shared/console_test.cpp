// What the three built programs print and how they end when their parameters are missing or
// the key setting is refused.
#include "program_texts.h"
#include "testkit.h"

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using testkit::RunOptions;
using testkit::runProgram;

// The two exit codes are for too few parameters and for a refused key setting. They differ from
// program to program, so each row carries its own.
struct Program {
    const char* name;
    const char* path;
    std::string banner;
    std::string usage;
    int usageExit;
    int keyExit;
};

// Built when a test calls it, after static initialisation, so the texts copied from testkit are
// ready whichever file defines them.
std::vector<Program> programs() {
    return {
        {"marklet", testkit::marklet(), testkit::markletTexts.banner, testkit::markletTexts.usage,
         255, 252},
        {"fennix", testkit::fennix(), testkit::fennixTexts.banner, testkit::fennixTexts.usage, 1,
         5},
        {"fennixcd", testkit::fennixcd(), testkit::fennixcdTexts.banner,
         testkit::fennixcdTexts.usage, 1, 5},
    };
}

class Console : public testkit::TempDirTest {
  protected:
    // Lists the folder's entries, to show that a run touched no file.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // Only these names are looked for, so a test that lets a program write elsewhere must add
        // that name here. The key file bad.key is left out on purpose: a test creates it itself
        // and still expects an empty list.
        for (const char* name : {"apps.log", "report.txt", "key.txt"})
            if (testkit::fileExists(path(name))) names.push_back(name);
        return names;
    }
};

TEST_F(Console, TooFewParametersPrintBannerAndUsageByteForByte) {
    // One parameter is still too few for each program. The log it names must not be created
    // either.
    for (const Program& program : programs()) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{path("apps.log")}}) {
            // A bad key setting is not looked at before the parameters are.
            for (bool badKey : {false, true}) {
                RunOptions options;
                // An empty key is refused when it is looked at, so getting the usage exit code
                // here proves the order of the checks.
                if (badKey) options.setEnv = {{"MARKLET_KEY", ""}};
                testkit::RunResult run = runProgram(program.path, args, options);
                EXPECT_EQ(run.exitCode, program.usageExit) << program.name;
                EXPECT_EQ(run.out,
                          program.banner + program.usage + "Incorrect Number of Parameters\r\n")
                    << program.name;
                // No bell character may sound along with the message.
                EXPECT_EQ(run.out.find('\a'), std::string::npos) << program.name;
                EXPECT_EQ(run.err, "") << program.name;
                EXPECT_TRUE(entries().empty()) << program.name;
            }
        }
    }
}

// The DOS text on standard output stays as it was; standard error says which setting was
// refused and why, the key file named (its control characters escaped) and the key never shown.
TEST_F(Console, ARefusedKeySettingEndsTheRunBeforeAnyFileIsTouched) {
    testkit::writeFile(path("bad.key"), "Hidden\xC8Word\n");
    testkit::writeFile(path("empty.key"), "\r\nHidden\n");
    const std::string escaped = path("title\x1b]0;owned\x07.key");
    struct Case {
        std::pair<std::string, std::string> setting;
        std::string subject; // as standard error names it
        std::string reason;
    };
    const std::string file = "the key file that MARKLET_KEY_FILE names";
    const Case cases[] = {
        {{"MARKLET_KEY", ""}, "MARKLET_KEY", "the key is empty"},
        {{"MARKLET_KEY", "Hidden\x01Word\xC8"},
         "MARKLET_KEY",
         "the key holds a character outside 1 to 127"},
        {{"MARKLET_KEY_FILE", path("missing.key")},
         path("missing.key"),
         file + " cannot be opened: No such file or directory"},
        {{"MARKLET_KEY_FILE", path("bad.key")},
         path("bad.key"),
         "the first line of " + file + " holds a character outside 1 to 127"},
        {{"MARKLET_KEY_FILE", path("empty.key")},
         path("empty.key"),
         "the first line of " + file + " is empty"},
        {{"MARKLET_KEY_FILE", dir}, dir, file + " cannot be read: Is a directory"},
        {{"MARKLET_KEY_FILE", escaped},
         path("title\\x1B]0;owned\\x07.key"),
         file + " cannot be opened: No such file or directory"},
        {{"MARKLET_KEY_FILE", ""}, "MARKLET_KEY_FILE", "names no file: it is empty"},
    };
    for (const Program& program : programs()) {
        for (const Case& c : cases) {
            RunOptions options;
            options.setEnv = {c.setting};
            // The input log is missing: a translator that looked at it first would end with 3.
            testkit::RunResult run =
                runProgram(program.path, {path("apps.log"), path("report.txt")}, options);
            std::string what = std::string(program.name) + " " + c.subject;
            EXPECT_EQ(run.exitCode, program.keyExit) << what;
            EXPECT_EQ(run.out, program.banner + "Invalid cipher key setting\r\n") << what;
            EXPECT_EQ(run.err,
                      std::string(program.name) + ": " + c.subject + ": " + c.reason + "\n")
                << what;
            EXPECT_EQ(run.out.find("Hidden"), std::string::npos) << what;
            EXPECT_EQ(run.err.find("Hidden"), std::string::npos) << what;
            EXPECT_TRUE(entries().empty()) << what;
        }
    }
}

// A key file that the user may not read is named with the system's reason.
TEST_F(Console, AKeyFileTheUserMayNotReadIsNamedWithTheReason) {
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    testkit::writeFile(path("secret.key"), "Hidden\n");
    ASSERT_EQ(::chmod(path("secret.key").c_str(), 0600), 0);
    for (const Program& program : programs()) {
        testkit::NobodyRun nobody = asNobody(program.path);
        if (nobody.program.empty()) GTEST_SKIP() << nobody.reason;
        nobody.options.setEnv = {{"MARKLET_KEY_FILE", path("secret.key")}};
        testkit::RunResult run =
            runProgram(nobody.program, {path("apps.log"), path("report.txt")}, nobody.options);
        EXPECT_EQ(run.exitCode, program.keyExit) << program.name;
        EXPECT_EQ(run.err, std::string(program.name) + ": " + path("secret.key") +
                               ": the key file that MARKLET_KEY_FILE names cannot be opened: "
                               "Permission denied\n");
        EXPECT_FALSE(testkit::fileExists(path("apps.log"))) << program.name;
    }
}

} // namespace
