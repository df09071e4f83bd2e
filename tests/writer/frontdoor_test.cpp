// The DOS programs' front door: --help and --version as the only parameter answer with status 0
// and create nothing, a log of either name is still reached as ./--help, and marklet says on
// standard error why a log was not written.
#include "program_texts.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using testkit::runProgram;

// Each test gets a temporary folder from the base class, and the helpers here run a program inside
// it and list what it left there.
class FrontDoor : public testkit::TempDirTest {
  protected:
    // A folder that cannot be opened gives the same empty list as one that holds nothing.
    std::vector<std::string> namesInFolder() const {
        std::vector<std::string> names;
        DIR* folder = ::opendir(dir.c_str());
        if (folder == nullptr) return names;
        while (dirent* entry = ::readdir(folder)) {
            std::string name = entry->d_name;
            // readdir also returns the folder itself and its parent, so without this test no
            // folder would count as empty.
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(folder);
        return names;
    }

    // With the temporary folder as working directory, a relative name such as ./--help lands
    // there, and a file made by mistake shows up in namesInFolder().
    testkit::RunResult runHere(const char* program, const std::vector<std::string>& args) {
        testkit::RunOptions options;
        options.workingDir = dir;
        return runProgram(program, args, options);
    }
};

TEST_F(FrontDoor, HelpAndVersionAnswerWithStatus0AndCreateNothing) {
    struct Program {
        const char* exe;
        testkit::ProgramTexts texts;
    };
    const Program programs[] = {{testkit::marklet(), testkit::markletTexts},
                                {testkit::fennix(), testkit::fennixTexts},
                                {testkit::fennixcd(), testkit::fennixcdTexts}};
    for (const Program& p : programs) {
        testkit::RunResult version = runHere(p.exe, {"--version"});
        EXPECT_EQ(version.exitCode, 0) << p.exe;
        EXPECT_EQ(version.out, p.texts.banner) << p.exe;
        EXPECT_EQ(version.err, "") << p.exe;
        testkit::RunResult help = runHere(p.exe, {"--help"});
        EXPECT_EQ(help.exitCode, 0) << p.exe;
        // rfind with position 0 can match only at the very start, so this is a prefix test: banner
        // and usage come first, and more text may follow.
        EXPECT_EQ(help.out.rfind(std::string(p.texts.banner) + p.texts.usage, 0), 0u)
            << p.exe << ": " << help.out;
        EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "") << p.exe;
        // The three programs share one folder, so a file left by one also fails this check for
        // those after it.
        EXPECT_TRUE(namesInFolder().empty()) << p.exe;
        // Beside another parameter, or as a path, the option is a file name as it always was.
        testkit::RunResult usage = runHere(p.exe, {"--help-me"});
        // A program that matched only the beginning of the parameter would take --help-me for
        // --help and end with 0 here.
        EXPECT_NE(usage.exitCode, 0) << p.exe;
    }
}

TEST_F(FrontDoor, ALogNamedLikeAnOptionIsReachedAsAPath) {
    testkit::RunResult logged = runHere(testkit::marklet(), {"./--help", "Backup finished"});
    EXPECT_EQ(logged.exitCode, 0) << logged.out;
    EXPECT_GT(testkit::fileSize(path("--help")), 0);
    // This reads the log that the marklet run above has just written, so the order of the two runs
    // matters.
    testkit::RunResult translated = runHere(testkit::fennixcd(), {"./--help", "./--version"});
    EXPECT_EQ(translated.exitCode, 0) << translated.out;
    EXPECT_NE(testkit::readFile(path("--version")).find("Backup finished"), std::string::npos);
}

TEST_F(FrontDoor, MarkletSaysWhyTheLogWasNotWritten) {
    // The run as nobody has to pass through this folder to reach locked, whose mode 0555 lets it
    // be entered but not written to.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(path("locked").c_str(), 0555), 0);
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    // Standard output is the same for all the causes below; only standard error tells them apart.
    const std::string openFailed =
        std::string(testkit::markletTexts.banner) + "Could not open/create log file\r\n";
    struct Case {
        std::string log;
        std::string reason;
        bool asNobody;
    };
    const Case cases[] = {
        {path("locked/apps.log"), "Permission denied", true},
        {path("missing/apps.log"), "No such file or directory", false},
        {path("folder"), "not a file that a log can be written to", false},
    };
    for (const Case& c : cases) {
        testkit::RunResult run;
        // Mode bits do not stop root, so the permission case needs an account without privileges.
        // Where that cannot be arranged, this case alone is skipped, with its reason printed.
        if (c.asNobody) {
            testkit::NobodyRun nobody = asNobody(testkit::marklet());
            if (nobody.program.empty()) {
                std::printf("skipped the run as nobody: %s\n", nobody.reason.c_str());
                continue;
            }
            run = runProgram(nobody.program, {c.log, "x"}, nobody.options);
        } else {
            run = runProgram(testkit::marklet(), {c.log, "x"});
        }
        EXPECT_EQ(run.exitCode, 254) << c.log;
        EXPECT_EQ(run.out, openFailed) << c.log;
        EXPECT_EQ(run.err, "marklet: " + c.log + ": " + c.reason + "\n");
    }
    // A name longer than any path still comes with its reason: whole up to 64 KiB, beyond that
    // its start and its length.
    for (std::size_t length : {std::size_t{5000}, std::size_t{100000}}) {
        const std::string log = path("missing/") + std::string(length, 'n');
        // The limit counts the whole path, folder included. With 5000 letters the path is expected
        // unchanged; with 100000 its first 65536 bytes are expected, followed by the length of the
        // uncut path.
        const std::string name = log.size() <= 65536
                                     ? log
                                     : log.substr(0, 65536) + "... (the name cut: it is " +
                                           std::to_string(log.size()) + " bytes long)";
        testkit::RunResult run = runProgram(testkit::marklet(), {log, "x"});
        EXPECT_EQ(run.exitCode, 254) << length;
        EXPECT_EQ(run.out, openFailed) << length;
        // The reason expected is the missing folder, not the length of the name.
        EXPECT_EQ(run.err, "marklet: " + name + ": No such file or directory\n") << length;
    }
    // A write that fails says so in the system's words as well.
    testkit::RunOptions limited;
    // A new log takes 662 bytes, two entries of 331, so not even the first fits in 100. The file
    // can be opened but not filled, hence 253 rather than the 254 above.
    limited.fileSizeLimit = 100;
    testkit::RunResult tooLarge = runProgram(testkit::marklet(), {path("new.log"), "x"}, limited);
    EXPECT_EQ(tooLarge.exitCode, 253);
    EXPECT_EQ(tooLarge.out,
              std::string(testkit::markletTexts.banner) + "Could not write log entry\r\n");
    EXPECT_EQ(tooLarge.err, "marklet: " + path("new.log") + ": File too large\n");
    // A run that logs says nothing on standard error.
    testkit::RunResult fine = runProgram(testkit::marklet(), {path("apps.log"), "x"});
    EXPECT_EQ(fine.exitCode, 0);
    EXPECT_EQ(fine.err, "");
}

} // namespace
