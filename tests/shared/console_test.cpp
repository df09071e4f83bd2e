// What the three built programs print and how they end when their parameters are missing or
// the key setting is refused.
#include "program_texts.h"
#include "testkit.h"

#include <string>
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

TEST_F(Console, ARefusedKeySettingEndsTheRunBeforeAnyFileIsTouched) {
    testkit::writeFile(path("bad.key"), "Hidden\xC8Word\n");
    // Each row is the environment of one run and needs at least one pair, as the message below
    // reads the first. An empty MARKLET_KEY_FILE counts as a refused setting, not as one left out.
    const std::vector<std::vector<std::pair<std::string, std::string>>> settings = {
        {{"MARKLET_KEY", ""}},
        {{"MARKLET_KEY", "Hidden\x01Word\xC8"}},
        {{"MARKLET_KEY_FILE", path("missing.key")}},
        {{"MARKLET_KEY_FILE", path("bad.key")}},
        {{"MARKLET_KEY_FILE", ""}},
    };
    for (const Program& program : programs()) {
        for (const auto& setting : settings) {
            RunOptions options;
            options.setEnv = setting;
            // The input log is missing: a translator that looked at it first would end with 3.
            testkit::RunResult run =
                runProgram(program.path, {path("apps.log"), path("report.txt")}, options);
            std::string what = std::string(program.name) + " " + setting[0].first;
            EXPECT_EQ(run.exitCode, program.keyExit) << what;
            EXPECT_EQ(run.out, program.banner + "Invalid cipher key setting\r\n") << what;
            // Every key text above starts with this word, so finding it would mean that the
            // program had printed part of a key.
            EXPECT_EQ(run.out.find("Hidden"), std::string::npos) << what;
            EXPECT_EQ(run.err.find("Hidden"), std::string::npos) << what;
            EXPECT_TRUE(entries().empty()) << what;
        }
    }
}

} // namespace
