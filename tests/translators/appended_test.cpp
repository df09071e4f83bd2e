// Entries appended while a translator runs are translated too: another writer appends at a
// chosen moment of the run, from inside the run itself, so that no race decides the outcome.
#include "testkit.h"

#include "child_main.h"
#include "core.h"
#include "engine.h"
#include "layouts.h"
#include "platform.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using testkit::readFile;
using testkit::writeFile;

std::string entries(int first, int count) {
    std::string bytes;
    for (int i = first; i < first + count; ++i) {
        testkit::HandEntry entry;
        entry.second = static_cast<std::uint16_t>(i % 60);
        entry.message = "entry " + std::to_string(i);
        bytes += testkit::handEntry(entry);
    }
    return bytes;
}

// What the other writer appends, where, and when: during the translator's n-th write of lines.
std::string appendPath;
std::string appendBytes;
int writesBeforeAppend = 0;

std::int64_t appendDuringWrite(OsFile file, const void* data, std::size_t count) {
    if (--writesBeforeAppend == 0) {
        int log = ::open(appendPath.c_str(), O_WRONLY | O_APPEND);
        if (log < 0 || ::write(log, appendBytes.data(), appendBytes.size()) !=
                           static_cast<ssize_t>(appendBytes.size()))
            std::_Exit(121);
        ::close(log);
    }
    return nativePlatform.append(file, data, count);
}

const TranslatorLayout* layoutOfRun = nullptr;
int translatorMain(int argc, char** argv) {
    return translateLog(argc, argv, layoutOfRun);
}

class AppendedWhileRunning : public testkit::TempDirTest {};

TEST_F(AppendedWhileRunning, EntriesAppendedDuringTheRunAreTranslatedToo) {
    const std::string torn = entries(10, 1).substr(0, 100);
    struct Case {
        const char* name;
        std::string before;   // the log when the run starts
        std::string appended; // what another writer appends during the run
        int atWrite;          // during which write of lines
        EngineSizes sizes;
    };
    const Case cases[] = {
        {"after the only write", entries(0, 10), entries(10, 5), 1, DefaultEngineSizes},
        {"after the first of one-line writes", entries(0, 5), entries(5, 3), 1, {1, 0, 1, 1}},
        {"among chunks on four threads", entries(0, 200), entries(200, 60), 3, {16, 0, 4, 5}},
        {"finishing a torn last entry", entries(0, 10) + torn,
         entries(10, 1).substr(100) + entries(11, 2), 1, DefaultEngineSizes},
    };
    for (const TranslatorLayout* layout : {&fennixLayout, &fennixcdLayout}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (layout == &fennixLayout ? ", fennix" : ", csv"));
            std::string log = path("apps.log");
            std::string out = path("out.txt");
            writeFile(log, c.before);
            ::unlink(out.c_str());
            testkit::ChildMainRun run =
                testkit::runMainInChild(translatorMain, {"fennix", log, out}, [&](int) {
                    layoutOfRun = layout;
                    engineSizes = c.sizes;
                    appendPath = log;
                    appendBytes = c.appended;
                    writesBeforeAppend = c.atWrite;
                    platform.append = appendDuringWrite;
                });
            ASSERT_EQ(run.exitCode, 0) << run.console;
            ASSERT_EQ(readFile(log), c.before + c.appended);
            // The same translator run afterwards over the whole log, nothing appended meanwhile.
            std::string whole = path("whole.txt");
            ::unlink(whole.c_str());
            testkit::RunResult again = testkit::runProgram(
                layout == &fennixLayout ? testkit::fennix() : testkit::fennixcd(), {log, whole});
            ASSERT_EQ(again.exitCode, 0);
            std::string expected = readFile(whole);
            EXPECT_EQ(readFile(out), expected);
            std::size_t lines = 0;
            for (std::size_t at = expected.find("\r\n"); at != std::string::npos;
                 at = expected.find("\r\n", at + 2))
                ++lines;
            EXPECT_EQ(lines, (c.before.size() + c.appended.size()) / 331);
        }
    }
}

} // namespace
