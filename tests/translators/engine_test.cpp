// The chunked engine: every cut of the work into chunks and threads gives the bytes of the
// single-threaded run; failed writes, stop signals and short memory leave whole lines only.
#include "testkit.h"

#include "core.h"
#include "engine.h"
#include "fileops.h"
#include "layouts.h"
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testkit::readFile;
using testkit::writeFile;

// Entries with messages of several lengths, quotes and trailing blanks among them.
std::string makeLog(int entries) {
    // The login names and message lengths repeat in cycles of 3 and 7, but each message ends in
    // its own number, so a lost, doubled or swapped line changes the output. Entry 8, for example,
    // holds 30 x and then "n8" in quotes.
    std::string log;
    for (int i = 0; i < entries; ++i) {
        testkit::HandEntry entry;
        entry.second = static_cast<std::uint16_t>(i % 60);
        entry.loginName = i % 3 == 0 ? "J_SMITH  " : "GUEST";
        entry.message = std::string(static_cast<std::size_t>(i % 7) * 30, 'x') + "\"n" +
                        std::to_string(i) + "\"";
        log += testkit::handEntry(entry);
    }
    return log;
}

// Empty output counts as whole, since a run may fail before its first line is stored. A lone CR or
// LF at the end does not: both bytes must be there.
bool endsOnWholeLine(const std::string& text) {
    return text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
}

// When text is shorter than prefix, compare sees the shorter piece and answers non-zero, so the
// result is false. An empty prefix fits any text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

class Engine : public testkit::TempDirTest {
  protected:
    // engineSizes and platform are globals that the tests overwrite. Restoring them here covers a
    // test that a failed ASSERT ends before its own restore.
    void TearDown() override {
        engineSizes = DefaultEngineSizes;
        platform = nativePlatform;
        TempDirTest::TearDown();
    }

    // Translates log with sizes into a fresh output; answers the output, the end in *end.
    std::string translate(const std::string& log, EngineSizes sizes, FormEntryLine form,
                          TranslateEnd* end) {
        // Both files are rewritten on each call. The output handle appends, so without the empty
        // out.txt the lines of an earlier call would stand in front of the new ones.
        writeFile(path("in.log"), log);
        writeFile(path("out.txt"), "");
        // translateRecords takes no sizes as an argument, so they go in through the global before
        // the call and are put back to the defaults after it.
        engineSizes = sizes;
        FileHandle input = openFile(path("in.log").c_str(), sharedReadOnly);
        FileHandle output = openFile(path("out.txt").c_str(), sharedWriteOnly | appendAtEnd);
        *end = translateRecords(input, output, form);
        closeFile(input);
        closeFile(output);
        engineSizes = DefaultEngineSizes;
        return readFile(path("out.txt"));
    }

    // The reference run for the other tests. It passes 1 << 30 and 1 as the second and third
    // sizes, where the small-chunk runs pass 0 and up to 4.
    std::string singleThreaded(const std::string& log, FormEntryLine form, TranslateEnd* end) {
        return translate(
            log, {DefaultEngineSizes.chunkEntries, 1 << 30, 1, DefaultEngineSizes.readEntries},
            form, end);
    }
};

// Chunk and read sizes are chosen so that they do not line up: chunks of 3 with reads of 2, and 64
// with 5, end a read inside a chunk. The last row has both at 5, with 1 as its third size.
constexpr EngineSizes ManySmallChunks[] = {{1, 0, 4, 1}, {3, 0, 4, 2}, {64, 0, 3, 5}, {5, 0, 1, 5}};

TEST_F(Engine, ChunksAndThreadsGiveTheBytesOfTheSingleThreadedRun) {
    // The message begins at byte 75 of an entry, so 200 bytes keep the words, the address, the
    // login name and 125 bytes of message. Such a tail is still translated and the run still ends
    // as complete.
    const std::string torn = testkit::handEntry({.message = "torn"}).substr(0, 200);
    // The accepted version is 101. After 70 good entries the wrong one is the seventh entry of the
    // second chunk of 64, and the second entry of a chunk of 3. The 40 good entries behind it must
    // leave no line, even if another thread has formed them already.
    std::string wrong = testkit::handEntry({.version = 100});
    struct Case {
        const char* name;
        std::string log;
        TranslateEnd end;
    };
    // With chunks of 64, the 65 entries leave a last chunk of one; with chunks of 5 they divide
    // evenly into 13.
    const Case cases[] = {
        {"one entry", makeLog(1), TranslateEnd::complete},
        {"a chunk and one", makeLog(65), TranslateEnd::complete},
        {"many chunks", makeLog(1000), TranslateEnd::complete},
        {"a torn tail", makeLog(130) + torn, TranslateEnd::complete},
        {"a wrong version mid-way", makeLog(70) + wrong + makeLog(40), TranslateEnd::wrongVersion},
    };
    for (FormEntryLine form : {formReportLine, formDelimitedLine}) {
        for (const Case& c : cases) {
            TranslateEnd expectedEnd;
            std::string expected = singleThreaded(c.log, form, &expectedEnd);
            // The reference is checked against the end written in the table first. Otherwise a
            // mistake common to both ways of running would compare equal and pass.
            ASSERT_EQ(expectedEnd, c.end) << c.name;
            ASSERT_FALSE(expected.empty());
            for (const EngineSizes& sizes : ManySmallChunks) {
                TranslateEnd end;
                EXPECT_EQ(translate(c.log, sizes, form, &end), expected)
                    << c.name << ", chunks of " << sizes.chunkEntries;
                EXPECT_EQ(end, c.end) << c.name;
            }
        }
    }
}

// The n-th append writes only half its bytes, as a full disk or a signal leaves it.
int appendsBeforeFault = 0;
bool raiseOnFault = false;
// The counter is lowered before the test, so with 2 the first call passes through, the second
// reaches 0 and is halved, and later calls go negative and pass through again. The halved call
// answers the shorter count, as a real short write does.
std::int64_t halfAppend(OsFile file, const void* data, std::size_t count) {
    if (--appendsBeforeFault != 0) return nativePlatform.append(file, data, count);
    if (raiseOnFault) std::raise(SIGTERM);
    return nativePlatform.append(file, data, count / 2);
}

TEST_F(Engine, AWriteCutShortMidChunkIsCutBackToTheLastWholeLine) {
    std::string log = makeLog(600);
    TranslateEnd end;
    const std::string full = singleThreaded(log, formReportLine, &end);
    // The faults strike at the very first append, just after it, and later on. The 600 entries
    // make 15 chunks of 40, so chunks remain to be written behind the early faults.
    for (int fault : {1, 2, 5}) {
        appendsBeforeFault = fault;
        raiseOnFault = false;
        platform.append = halfAppend;
        std::string output = translate(log, {40, 0, 4, 16}, formReportLine, &end);
        // The native calls return before the checks, and the countdown is set afresh for the next
        // fault.
        platform = nativePlatform;
        EXPECT_EQ(end, TranslateEnd::writeFailed) << "fault at append " << fault;
        EXPECT_TRUE(endsOnWholeLine(output)) << "fault at append " << fault;
        // Being a prefix of the full output rules out gaps and wrong order as well as torn lines.
        // The size check after it makes sure that something is missing.
        EXPECT_TRUE(startsWith(full, output)) << "fault at append " << fault;
        EXPECT_LT(output.size(), full.size());
    }
}

// Memory that runs out after `allocationsLeft` allocations, and threads that never start.
int allocationsLeft = 0;
// The value is tested before it is lowered: with 2, the first two calls get memory and the third
// gets null. It then stays negative, so later calls fail too.
void* scarceAllocate(std::size_t size) {
    return allocationsLeft-- > 0 ? nativePlatform.allocate(size) : nullptr;
}
// Answers a negative error number and does not call the function it was given, so the work handed
// to it is left for the caller to do.
std::int64_t noThread(void (*)(void*), void*) {
    return -EAGAIN;
}

TEST_F(Engine, ShortMemoryOrNoThreadsGiveTheSameBytes) {
    // The tail of 100 bytes ends 25 bytes into the message, so the torn entry too must come
    // through when memory is short.
    std::string log = makeLog(500) + testkit::handEntry().substr(0, 100);
    for (FormEntryLine form : {formReportLine, formDelimitedLine}) {
        TranslateEnd end;
        const std::string expected = singleThreaded(log, form, &end);
        for (int allocations : {0, 1, 2}) {
            allocationsLeft = allocations;
            // Replaced after the reference run, which needs the native allocator, and reset at the
            // end of the round. With 0 even the first allocation fails; 1 and 2 let the engine get
            // part of the way.
            platform.allocate = scarceAllocate;
            EXPECT_EQ(translate(log, {16, 0, 4, 5}, form, &end), expected)
                << allocations << " allocations";
            EXPECT_EQ(end, TranslateEnd::complete);
            platform = nativePlatform;
        }
        // Here memory is plentiful and only the starting of threads fails, so the two shortages
        // are tried apart.
        platform.startThread = noThread;
        EXPECT_EQ(translate(log, {16, 0, 4, 5}, form, &end), expected) << "no threads";
        platform = nativePlatform;
    }
}

// Runs fennix or fennixcd in a child process with the engine cut small and a signal raised
// during its n-th append; answers the wait status.
int runSignalled(const TranslatorLayout* layout, const std::string& in, const std::string& out,
                 int signal, int fault, bool cutShort) {
    // The signal is meant to end the process, so it must be raised in a child. The sizes and the
    // append function changed there also leave the test process as it was.
    pid_t child = ::fork();
    if (child == 0) {
        engineSizes = {25, 0, 3, 7};
        appendsBeforeFault = fault;
        raiseOnFault = false;
        // Static variables can be used by the lambda without a capture, and a lambda without
        // captures still converts to a plain function pointer.
        static int toRaise;
        static int faultLeft;
        static bool shortWrite;
        toRaise = signal;
        faultLeft = fault;
        shortWrite = cutShort;
        platform.append = [](OsFile file, const void* data, std::size_t count) -> std::int64_t {
            if (--faultLeft != 0) return nativePlatform.append(file, data, count);
            // Raised ahead of the write: raise returns only after a handler has run, so the append
            // that follows takes place with the stop already asked for. With cutShort it stores a
            // third of the bytes and may end inside a line.
            std::raise(toRaise);
            return nativePlatform.append(file, data, shortWrite ? count / 3 : count);
        };
        // argv needs writable characters, so the strings are kept in an array that lives until the
        // child ends. _exit then skips the exit handlers and buffers copied from the test process.
        std::string args[] = {"fennix", in, out};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
        ::_exit(translateLog(3, argv, layout));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST_F(Engine, AStopSignalEndsTheRunOnAWholeLineAndByThatSignal) {
    std::string log = makeLog(700);
    writeFile(path("in.log"), log);
    for (const TranslatorLayout* layout : {&fennixLayout, &fennixcdLayout}) {
        TranslateEnd end;
        // This run rewrites in.log with the same bytes and uses out.txt, so it disturbs neither
        // the input nor the outputs of the signalled runs.
        const std::string full = singleThreaded(log, layout->formEntryLine, &end);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            for (bool cutShort : {false, true}) {
                // Translators append, so each combination needs a file of its own. SIGTERM cut
                // short under fennix, for instance, gives out-1-151.
                std::string out = path("out-" + std::to_string(layout == &fennixLayout) + "-" +
                                       std::to_string(signal) + std::to_string(cutShort));
                int status = runSignalled(layout, path("in.log"), out, signal, 3, cutShort);
                SCOPED_TRACE(std::string(layout->title) + " signal " + std::to_string(signal) +
                             (cutShort ? ", write cut short" : ""));
                // An ordinary exit, whatever its status, fails here. WTERMSIG has a meaning only
                // once WIFSIGNALED holds.
                ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
                EXPECT_EQ(WTERMSIG(status), signal);
                std::string output = readFile(out);
                EXPECT_TRUE(endsOnWholeLine(output));
                EXPECT_TRUE(startsWith(full, output));
                // The signal comes at the third append of a run of 28 chunks, so a full output
                // would mean that the stop was not heeded.
                EXPECT_LT(output.size(), full.size());
                // A rerun appends whole lines behind the whole lines left.
                testkit::RunResult rerun = testkit::runProgram(
                    layout == &fennixLayout ? testkit::fennix() : testkit::fennixcd(),
                    {path("in.log"), out});
                EXPECT_EQ(rerun.exitCode, 0);
                EXPECT_EQ(readFile(out), output + full);
            }
        }
    }
}

// A log big enough for several threads, shared by the tests of whole programs.
class Programs : public testkit::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // 110,000 entries of 331 bytes come to 36,410,000 bytes, about 34.7 MiB. That is more than
        // the 32 MiB limit used below, so a limited program cannot hold or map the whole log at
        // once.
        std::string hundred = makeLog(100);
        std::string log;
        log.reserve(hundred.size() * 1100);
        for (int i = 0; i < 1100; ++i)
            log += hundred;
        writeFile(path("big.log"), log);
    }
};

// Address and thread sanitizers reserve far more address space than the limit allows, so the
// limit cannot be tried on their builds.
constexpr bool Sanitized = testkit::SanitizedBuild;

// Runs program with args under an address-space limit; answers the wait status.
int runLimited(const char* program, const std::vector<std::string>& args, rlim_t bytes) {
    pid_t child = ::fork();
    if (child == 0) {
        // Set in the child, so the test process keeps its own limit. It survives execv and thus
        // binds the program from its start.
        struct rlimit limit = {bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
        // The pointers lead into name and copies, which must stay alive and unchanged until execv.
        // Exit status 127 tells that the program could not be started.
        std::vector<char*> argv;
        std::string name = program;
        argv.push_back(name.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST_F(Programs, AllThreeDoTheirWholeJobIn32MiBOfAddressSpace) {
    if (Sanitized) GTEST_SKIP() << "a sanitized build needs more address space than the limit";
    constexpr rlim_t Limit = 32u << 20;
    for (const char* translator : {testkit::fennix(), testkit::fennixcd()}) {
        std::string limited = path("limited.txt");
        std::string free = path("free.txt");
        ::unlink(limited.c_str());
        ::unlink(free.c_str());
        int status = runLimited(translator, {path("big.log"), limited}, Limit);
        ASSERT_TRUE(WIFEXITED(status)) << translator << " status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << translator;
        ASSERT_EQ(testkit::runProgram(translator, {path("big.log"), free}).exitCode, 0);
        // Compared inside EXPECT_TRUE so that a failure does not print two outputs of many
        // megabytes.
        EXPECT_TRUE(readFile(limited) == readFile(free)) << translator;
    }
    int status = runLimited(testkit::marklet(), {path("new.log"), "under a small limit"}, Limit);
    ASSERT_TRUE(WIFEXITED(status)) << "marklet status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    long long size = testkit::fileSize(path("new.log"));
    // An entry is 331 bytes, so any remainder would mean that marklet stored part of one.
    EXPECT_TRUE(size > 0 && size % 331 == 0) << size;
}

TEST_F(Programs, AnInterruptDuringARealRunLeavesWholeLines) {
    for (int signal : {SIGINT, SIGTERM}) {
        // A file left by the previous signal would end the wait below at once, and the new lines
        // would be appended to it.
        std::string out = path("out.txt");
        ::unlink(out.c_str());
        pid_t child = ::fork();
        if (child == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            std::string in = path("big.log");
            ::execl(testkit::fennix(), "fennix", in.c_str(), out.c_str(), nullptr);
            ::_exit(127);
        }
        // Sent once the output has begun, so the signal finds the run mid-way or at its end.
        int status = 0;
        pid_t ended = 0;
        // The size is looked at first, so the loop may end without asking for the child. A child
        // that ended unseen stays a zombie until it is waited for, so its pid is not reused and
        // the later kill reaches no other process.
        while (testkit::fileSize(out) <= 0 && (ended = ::waitpid(child, &status, WNOHANG)) == 0)
            ::usleep(200);
        if (ended == 0) {
            ::kill(child, signal);
            ::waitpid(child, &status, 0);
        }
        std::string output = readFile(out);
        EXPECT_TRUE(endsOnWholeLine(output)) << "signal " << signal;
        // Both ends are accepted, because a quick run may finish before the signal arrives. The
        // check for whole lines above holds in either case.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

} // namespace
