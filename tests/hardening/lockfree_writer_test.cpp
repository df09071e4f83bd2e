// Writers that take no lock beside the kit's own: a script or a station still running the DOS
// program appends at the moment that hurts most. marklet counts its entry only where it landed
// in step and appends again when another writer's bytes came first; a translator whose write
// came up short never cuts away bytes that another writer put after its own. Each case runs the
// program's main in a forked child with one call of the seam hooked.
#include "child_main.h"
#include "engine.h"
#include "layouts.h"
#include "marklet.h"
#include "platform.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testkit::handEntry;
using testkit::readFile;
using testkit::writeFile;

constexpr std::size_t EntrySize = 331;

// The file the other writer appends to, and whether it has.
std::string otherTarget;
bool otherDone = false;
std::string otherBytes;

void appendAsTheOtherWriter() {
    int fd = ::open(otherTarget.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, otherBytes.data(), otherBytes.size()) !=
                      static_cast<ssize_t>(otherBytes.size()))
        std::_Exit(99);
    ::close(fd);
}

// The other writer's append lands between marklet's settled size and its own append.
std::int64_t otherAppendsFirst(OsFile file, const void* data, std::size_t count) {
    if (!otherDone) {
        otherDone = true;
        appendAsTheOtherWriter();
    }
    return nativePlatform.append(file, data, count);
}

// The translator's write comes up short, a few bytes into its second line, and the other writer
// appends right after it.
std::int64_t shortThenOtherAppends(OsFile file, const void* data, std::size_t count) {
    if (otherDone) return nativePlatform.append(file, data, count);
    otherDone = true;
    std::int64_t n = nativePlatform.append(file, data, count / 2 + 5);
    appendAsTheOtherWriter();
    return n;
}

int fennixcdMain(int argc, char** argv) {
    return translateLog(argc, argv, &fennixcdLayout);
}

testkit::ChildMainRun runWithAppendHook(int (*programMain)(int, char**),
                                        const std::vector<std::string>& args,
                                        const std::string& target, const std::string& bytes,
                                        std::int64_t (*hook)(OsFile, const void*, std::size_t)) {
    return testkit::runMainInChild(programMain, args, [&](int) {
        otherTarget = target;
        otherBytes = bytes;
        otherDone = false;
        platform.append = hook;
    });
}

using LockFreeWriter = testkit::TempDirTest;

// The log's tail is the first part of another writer's entry, which that writer finishes after
// marklet has settled the size and before marklet appends. The bytes marklet wrote to pad that
// tail then land after a whole entry and put its entry out of step: it takes them back and
// appends again, so that every entry stays whole and in step.
TEST_F(LockFreeWriter, MarkletAppendsAgainWhenAnotherEntryEndedFirst) {
    const std::string log = path("apps.log");
    const std::string whole = handEntry({.message = "first"}) + handEntry({.message = "second"});
    const std::string other = handEntry({.message = "lock-free"});
    writeFile(log, whole + other.substr(0, 100));
    testkit::ChildMainRun run = runWithAppendHook(markletMain, {"marklet", log, "nightly backup"},
                                                  log, other.substr(100), otherAppendsFirst);
    EXPECT_EQ(run.exitCode, 0) << run.console;
    std::string after = readFile(log);
    ASSERT_EQ(after.size(), 4 * EntrySize);
    EXPECT_TRUE(after.substr(0, 3 * EntrySize) == whole + other);
    EXPECT_EQ(testkit::messageOf(after.substr(3 * EntrySize)), "nightly backup");
}

// A translator's write to its output comes up short, and a writer that takes no lock appends
// to the same output right after: the translator ends with 6 and cuts nothing, since the end of
// the file is no longer its own.
TEST_F(LockFreeWriter, ATranslatorNeverCutsAnotherWritersBytes) {
    const std::string log = path("apps.log");
    const std::string out = path("apps.csv");
    writeFile(log, handEntry({.message = "first"}) + handEntry({.message = "second"}));
    writeFile(out, "\"kept\"\r\n");
    const std::string other = "\"another writer's line\"\r\n";
    testkit::ChildMainRun run =
        runWithAppendHook(fennixcdMain, {"fennixcd", log, out}, out, other, shortThenOtherAppends);
    EXPECT_EQ(run.exitCode, 6) << run.console;
    std::string after = readFile(out);
    EXPECT_EQ(after.substr(0, 8), "\"kept\"\r\n");
    EXPECT_EQ(after.find(other), after.size() - other.size()) << after;
    ASSERT_GE(after.size(), other.size());
    EXPECT_EQ(after.substr(after.size() - other.size()), other) << after;
}

} // namespace
