// The program frame: splitting a command tail, the parameter store, capitals, console output,
// the bell and the fatal-error exit.
#include "platform_fixture.h"

#include "fileops.h"
#include "frame.h"
#include "platform.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using sharedtest::PlatformTest;

// Gives splitCommandTail a writable, zero-terminated copy of the tail and returns the stored
// parameters as strings. They are copied out before the local buffer goes, so no result depends on
// it. The full count comes back through count, apart from the list, because the two differ when a
// tail has more than maxParams parameters.
std::vector<std::string> split(const std::string& tail, int maxParams, int* count) {
    std::vector<char> copy(tail.begin(), tail.end());
    copy.push_back('\0');
    // One slot more than maxParams, set to null. The splitter is told of maxParams slots only, so
    // the last must still be null afterwards.
    std::vector<char*> starts(static_cast<std::size_t>(maxParams) + 1, nullptr);
    *count = splitCommandTail(copy.data(), starts.data(), maxParams);
    std::vector<std::string> params;
    // The count may exceed what was stored, so the loop stops at whichever limit comes first. With
    // 4 counted and maxParams 2, only starts[0] and starts[1] are read.
    for (int i = 0; i < *count && i < maxParams; ++i)
        params.push_back(starts[i]);
    EXPECT_EQ(starts[static_cast<std::size_t>(maxParams)], nullptr) << "wrote past maxParams";
    return params;
}

// A command tail and the exact parameters it must split into, empty ones included.
struct TailCase {
    const char* tail;
    std::vector<std::string> params;
};

TEST(SplitCommandTail, SplitsAtBlanksAndTabsAndHonoursDoubleQuotes) {
    // A quote opens a quoted parameter only at the start of a word: in ab"cd ef" it is an ordinary
    // character, and the blank still splits. A closing quote ends the parameter even with no blank
    // after it, so "quoted"after gives two. A quote never closed runs to the end of the tail and
    // keeps its trailing blanks, and a pair with nothing between gives an empty parameter, not
    // none.
    const std::vector<TailCase> cases = {
        {"", {}},
        {" \t  ", {}},
        {"  one\t\ttwo   three \t", {"one", "two", "three"}},
        {"f:\\logs\\apps.log \"User started major application\"",
         {"f:\\logs\\apps.log", "User started major application"}},
        {"log \"never closed  ", {"log", "never closed  "}},
        {"log \"", {"log", ""}},
        {"ab\"cd ef\"", {"ab\"cd", "ef\""}},
        {"\"quoted\"after next", {"quoted", "after", "next"}},
        {"\"a\"\"b\"", {"a", "b"}},
        {"log \"\" x", {"log", "", "x"}},
        {"\"\"", {""}},
        {"\"\t tab and blanks\t \"", {"\t tab and blanks\t "}},
    };
    for (const TailCase& c : cases) {
        int count = 0;
        EXPECT_EQ(split(c.tail, 63, &count), c.params) << "tail [" << c.tail << "]";
        EXPECT_EQ(count, static_cast<int>(c.params.size())) << "tail [" << c.tail << "]";
    }
}

TEST(SplitCommandTail, CountsEveryParameterButStoresOnlyMaxParams) {
    std::string tail;
    // Sixty-four one-character words, from '0' (48) to 'o' (111). That range holds no blank, tab
    // or double quote, so each character stays a parameter of its own.
    for (int i = 0; i < 64; ++i)
        tail += std::string(1, static_cast<char>('0' + i)) + " ";
    int count = 0;
    std::vector<std::string> params = split(tail, 63, &count);
    EXPECT_EQ(count, 64);
    ASSERT_EQ(params.size(), 63u);
    EXPECT_EQ(params[0], "0");
    EXPECT_EQ(params[62], std::string(1, static_cast<char>('0' + 62)));
    // A quoted parameter takes one slot like any other: with room for two, "a" and "b c" are
    // stored, while "d" and "e" are only counted, which gives 4.
    params = split("a \"b c\" d e", 2, &count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(params, (std::vector<std::string>{"a", "b c"}));
}

// Starts the frame with arguments chosen by the test and reads them back through the parameter
// calls. Each start replaces the arguments of the one before, so a test may start several frames.
class ParamStore : public PlatformTest {
  protected:
    // The strings are moved into the member first and the pointers taken afterwards, because argv
    // points into the characters of words. Both are members so that they outlive this call and are
    // still there when a test asks for a parameter.
    void start(std::vector<std::string> args) {
        words = std::move(args);
        argv.clear();
        for (std::string& word : words)
            argv.push_back(word.data());
        // A null follows the last argument, as C promises for the argv of main; it is not part of
        // the count passed on.
        argv.push_back(nullptr);
        startFrame(static_cast<int>(words.size()), argv.data());
    }
    // Fills the buffer with 'x' before the call, so an empty answer must have been written as one
    // and a missing zero byte would show as trailing x's in the result.
    std::string param(unsigned n) {
        char buffer[ParamTextSize];
        std::memset(buffer, 'x', sizeof buffer);
        return paramText(n, buffer);
    }
    std::vector<std::string> words;
    std::vector<char*> argv;
};

TEST_F(ParamStore, GivesEmptyTextBeyondTheCountAndThePathAsTyped) {
    start({"/usr/bin/Marklet"});
    EXPECT_EQ(paramCount(), 0);
    EXPECT_EQ(param(1), "");
    // The second start must replace the first: parameter 1 was empty a moment ago and now has
    // text. The count leaves out the program's path, which is parameter 0, and blanks within an
    // argument do not split it.
    start({"/usr/bin/Marklet", "my logs/apps.log", "a message"});
    EXPECT_EQ(paramCount(), 2);
    EXPECT_EQ(param(0), "/usr/bin/Marklet");
    EXPECT_EQ(param(1), "my logs/apps.log");
    EXPECT_EQ(param(2), "a message");
    EXPECT_EQ(param(3), "");
    // The largest 16-bit number, far beyond the count, must give an empty text just as the first
    // missing parameter does.
    EXPECT_EQ(param(65535), "");
}

TEST_F(ParamStore, CountsMoreThan63ParametersAndKeepsLongOnesWhole) {
    // The program's name takes index 0, so the name made in round i lands at args[i] and parameter
    // 63 is "p63".
    std::vector<std::string> args = {"fennix"};
    for (int i = 1; i <= 70; ++i) {
        // Appended, not "p" + the number: GCC 12 warns falsely (-Wrestrict) on an insert at 0.
        std::string name = "p";
        name += std::to_string(i);
        args.push_back(name);
    }
    args[1] = std::string(300, 'a'); // no 127-character limit here
    start(args);
    EXPECT_EQ(paramCount(), 70);
    EXPECT_EQ(param(1), std::string(300, 'a'));
    EXPECT_EQ(param(63), "p63");
    // Five bytes hold four characters and the zero byte, so the 300-character parameter is cut to
    // "aaaa" and still terminated.
    char small[5];
    EXPECT_STREQ(paramText(1, small, sizeof small), "aaaa");
}

TEST_F(ParamStore, GivesAPathParameterWholeBeyondAnyBufferSize) {
    // Three times the size of the buffer that param() uses, with a distinct ending, so a text cut
    // anywhere would differ from the one expected.
    const std::string longPath = std::string(3 * ParamTextSize, 'd') + "/log";
    start({"marklet", longPath, "msg"});
    EXPECT_EQ(std::string(paramWhole(1)), longPath);
    EXPECT_EQ(std::string(paramWhole(2)), "msg");
    EXPECT_EQ(std::string(paramWhole(3)), "");
}

TEST_F(ParamStore, AWholeParameterWithoutMemoryIsAnEmptyTextNeverACutOne) {
    const std::string longPath = std::string(2 * ParamTextSize, 'd') + "/log";
    start({"marklet", longPath});
    // From here each request for memory through the platform fails. The long parameter must then
    // come back empty, since a shortened path could name another file.
    platform.allocate = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(std::string(paramWhole(1)), "");
    // The native calls must be back before the next start, or the copy would fail again.
    platform = nativePlatform;
    start({"marklet", longPath}); // a new frame: the copy is had again
    EXPECT_EQ(std::string(paramWhole(1)), longPath);
}

TEST_F(ParamStore, SplitsARawCommandLineWhereThePlatformHandsOneOver) {
    // Stands in for a platform that hands over the command line as one raw text. It returns the
    // length without the zero byte, and the leading blank must not make an empty parameter.
    platform.commandTail = [](char* buffer, std::size_t size) -> std::int64_t {
        const char tail[] = " f:\\logs\\apps.log \"User started major application\" extra";
        std::strncpy(buffer, tail, size);
        return static_cast<std::int64_t>(std::strlen(tail));
    };
    // With a raw tail at hand, the words in argv after the first must be passed over: the three
    // parameters come from the tail, and only parameter 0 still comes from argv.
    start({"MARKLET.EXE", "ignored", "words"});
    EXPECT_EQ(paramCount(), 3);
    EXPECT_EQ(param(0), "MARKLET.EXE");
    EXPECT_EQ(param(1), "f:\\logs\\apps.log");
    EXPECT_EQ(param(2), "User started major application");
    EXPECT_EQ(param(3), "extra");
}

// Every byte's capital: a to z and the 25 letters of the table change, nothing else.
TEST(UpperCase, TableChangesOnlyAToZAndThe25AccentedLetters) {
    // The expected table is built in layers: every byte maps to itself, then a to z are
    // overwritten, then the accented pairs. A byte in none of the later layers must therefore stay
    // as it is.
    unsigned char expected[256];
    for (int c = 0; c < 256; ++c)
        expected[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c)
        expected[c] = static_cast<unsigned char>(c - 'a' + 'A');
    // Each pair is a byte and its capital. Several share one capital, as 0x82, 0x88, 0x89 and 0x8A
    // all become 0x45, a plain E, so the change cannot be undone.
    const unsigned char accented[][2] = {
        {0x81, 0x9A}, {0x82, 0x45}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41},
        {0x86, 0x8F}, {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45},
        {0x8B, 0x49}, {0x8C, 0x49}, {0x8D, 0x49}, {0x91, 0x92}, {0x93, 0x4F},
        {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55}, {0x97, 0x55}, {0x98, 0x59},
        {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55}, {0xA4, 0xA5}};
    static_assert(sizeof accented / sizeof accented[0] == 25);
    for (const auto& pair : accented)
        expected[pair[0]] = pair[1];
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(upperCaseTable[c], expected[c]) << "byte " << c;
        // Checks the function as well as the table, one byte at a time. For byte 0 the text is
        // empty and must stay so.
        char text[2] = {static_cast<char>(c), '\0'};
        upperCase(text);
        EXPECT_EQ(static_cast<unsigned char>(text[0]), expected[c]) << "byte " << c;
    }
}

TEST(UpperCase, ConvertsInPlaceOrIntoADestination) {
    // The last four bytes try both kinds: 0x82 becomes E and 0x84 becomes 0x8E, while 0x8E and
    // 0x90 have no entry of their own and stay.
    char path[] = "f:\\logs\\apps.log \x82\x84\x8E\x90";
    const std::string capitals = "F:\\LOGS\\APPS.LOG E\x8E\x8E\x90";
    char dest[sizeof path];
    std::memset(dest, 'x', sizeof dest);
    // With a destination the source must stay untouched, which is checked before the one-argument
    // call changes it in place. Both forms return the text they wrote.
    EXPECT_EQ(upperCase(path, dest), dest);
    EXPECT_EQ(std::string(dest), capitals);
    EXPECT_EQ(std::string(path), "f:\\logs\\apps.log \x82\x84\x8E\x90");
    EXPECT_EQ(upperCase(path), path);
    EXPECT_EQ(std::string(path), capitals);
}

// Letters beyond 127 stay as typed: the table would turn caf\x82 (café) into CAFE, another file.
TEST_F(PlatformTest, PathsTurnToCapitalsOnlyWhereNamesIgnoreCaseAndOnlyAToZ) {
    // A hex escape in a literal takes in every hex digit after it, so each one here is followed by
    // a character that is not one. A letter from a to f put there would change the byte.
    char path[] = "my logs/caf\x82 r\x82sum\x82\x84\xE9.log";
    pathForPlatform(path);
    EXPECT_STREQ(path, "my logs/caf\x82 r\x82sum\x82\x84\xE9.log");
    platform.namesIgnoreCase = [] { return true; };
    pathForPlatform(path);
    EXPECT_STREQ(path, "MY LOGS/CAF\x82 R\x82SUM\x82\x84\xE9.LOG");
}

// At namespace scope so that the replacement platform calls, which capture nothing, can reach it;
// SetUp empties it before each test.
std::string console;
int bells;

class Console : public PlatformTest {
  protected:
    // The base set-up runs first and the recording calls are put in after it. The write reports
    // all bytes as taken, so the printing code has nothing left to send again.
    void SetUp() override {
        PlatformTest::SetUp();
        console.clear();
        bells = 0;
        platform.consoleWrite = [](const char* bytes, std::size_t count) -> std::int64_t {
            console.append(bytes, count);
            return static_cast<std::int64_t>(count);
        };
        platform.ringBell = [] { ++bells; };
    }
};

TEST_F(Console, PrintsTextsInOrderWithLineEndsAndNullAsNull) {
    printText("one");
    printText(nullptr);
    printLine("two");
    printLine(nullptr);
    // In a list a null ends the arguments and is not printed as (NULL); an empty text prints
    // nothing but does not end the list, so "b" still comes out.
    printList("a\r\n", "", "b", nullptr);
    std::string longText(3000, 'q');
    printLine(longText.c_str());
    EXPECT_EQ(console, "one(NULL)two\r\n(NULL)\r\na\r\nb" + longText + "\r\n");
}

TEST_F(Console, BellRingsCountTimesAndNeverWritesToStandardOutput) {
    // Zero and negative counts ring nothing; the counter is reset in each round so that the rings
    // do not add up.
    for (int count : {0, -3, 1, 2}) {
        bells = 0;
        beep(count);
        EXPECT_EQ(bells, count > 0 ? count : 0) << count;
    }
    EXPECT_EQ(console, "");
}

// Every diagnostic line of every program goes through one writer; each write is one line.
std::vector<std::string> diagnostics;

// Records each diagnostic write as an element of its own, so the number of elements is the number
// of writes and a line sent in two parts can be told from one sent whole.
class DiagnosticLine : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        diagnostics.clear();
        platform.diagnosticWrite = [](const char* bytes, std::size_t count) -> std::int64_t {
            diagnostics.emplace_back(bytes, count);
            return static_cast<std::int64_t>(count);
        };
    }
    // The program's name is not part of the platform table, so it is cleared here, lest a name set
    // by one test show up in the lines of the next.
    void TearDown() override {
        setProgramName("");
        PlatformTest::TearDown();
    }
};

TEST_F(DiagnosticLine, EveryFormIsOneLineInOneWriteWithOutsideBytesEscaped) {
    const std::string longName(5000, 'a');
    const std::string hugeName(100000, 'h');
    const std::string longReason(20000, 'r');
    // A character of two bytes that ends past the writer's piece of 256 bytes, and a C1 control
    // (U+009B, a terminal's CSI) right after it: neither may be escaped as cut bytes.
    const std::string straddling = std::string(255, 'c') + "\xC3\xA9\xC2\x9B";
    // The call is held as a std::function because some cases capture the long names by reference.
    struct Case {
        const char* what;
        std::function<void()> say;
        std::string line;
    };
    // Bytes from names, reasons and formatted text are escaped as \x and two capital hex digits,
    // while the colour arguments pass through raw. Of the 100000-byte name, 65536 bytes are kept.
    // In the straddling name 0xC3 is byte 256 and 0xA9 byte 257; the pair stays readable, and only
    // the control after it is escaped.
    const std::vector<Case> cases = {
        {"program, file, reason", [] { sayOnStandardError("marklet", "r.log", "busy"); },
         "marklet: r.log: busy\n"},
        {"no reason", [] { sayOnStandardError("p", "no command given", nullptr); },
         "p: no command given\n"},
        {"colour around the whole line",
         [] { sayOnStandardError("p", "r.log", "damaged", "\x1b[31m", "\x1b[0m"); },
         "\x1b[31mp: r.log: damaged\x1b[0m\n"},
        {"control bytes of a name and a reason",
         [] { sayOnStandardError("p", "r\x1b[2J.log", "a\nb"); }, "p: r\\x1B[2J.log: a\\x0Ab\n"},
        {"a name longer than a path goes whole with its reason, the colour still ended",
         [&] { sayOnStandardError("p", longName.c_str(), "x", "", "\x1b[0m"); },
         "p: " + longName + ": x\x1b[0m\n"},
        {"a name beyond any path is cut with a word of its length, the reason whole",
         [&] { sayOnStandardError("p", hugeName.c_str(), "No such file or directory"); },
         "p: " + std::string(std::size_t{64} * 1024, 'h') +
             "... (the name cut: it is 100000 bytes long): No such file or directory\n"},
        {"a long reason goes whole",
         [&] { sayOnStandardError("p", longName.c_str(), longReason.c_str()); },
         "p: " + longName + ": " + longReason + "\n"},
        {"a character across the writer's pieces",
         [&] { sayOnStandardError("p", straddling.c_str(), "x"); },
         "p: " + std::string(255, 'c') + "\xC3\xA9\\xC2\\x9B: x\n"},
        {"complainFormatted with a reason longer than its room on the stack",
         [&] {
             setProgramName("tallyset");
             complainFormatted("r.log", "%s and %s", longReason.c_str(), longName.c_str());
         },
         "tallyset: r.log: " + longReason + " and " + longName + "\n"},
        {"complain names the program set",
         [] {
             setProgramName("tallyset");
             complain("r.log", "no such log file");
         },
         "tallyset: r.log: no such log file\n"},
        {"complainOfUsage",
         [] {
             setProgramName("tallyset");
             complainOfUsage("invalid option -- 'x'");
         },
         "tallyset: invalid option -- 'x'\n"},
        {"complainInColor",
         [] {
             setProgramName("tallyset");
             complainInColor("r.log", "damage", "<", ">");
         },
         "<tallyset: r.log: damage>\n"},
        {"complainFormatted",
         [] {
             setProgramName("tallyset");
             complainFormatted("r.log", "%d entries to %s", 3, "a\x7f");
         },
         "tallyset: r.log: 3 entries to a\\x7F\n"},
    };
    for (const Case& c : cases) {
        diagnostics.clear();
        c.say();
        // An assertion that ends the test, since the next line reads the first element and there
        // may be none.
        ASSERT_EQ(diagnostics.size(), 1U) << c.what;
        EXPECT_EQ(diagnostics[0], c.line) << c.what;
    }
}

// Where no memory is to be had for a long line's room, the line still goes out whole, in pieces.
TEST_F(DiagnosticLine, ALongLineWithoutMemoryGoesOutWholeInPieces) {
    platform.allocate = [](std::size_t) -> void* { return nullptr; };
    const std::string longName(9000, 'n');
    sayOnStandardError("p", longName.c_str(), "Permission denied");
    std::string joined;
    for (const std::string& piece : diagnostics)
        joined += piece;
    // How many pieces there are is left open; only their joined bytes are fixed.
    EXPECT_GT(diagnostics.size(), 1U);
    EXPECT_EQ(joined, "p: " + longName + ": Permission denied\n");
}

TEST(FatalExit, EndsWithTheLowByteOfTheStatus) {
    // A parent sees only the low eight bits of an exit status: -1 arrives as 255, -4 as 252 and
    // 261 as 5.
    for (auto [status, code] : {std::pair{-1, 255}, std::pair{-2, 254}, std::pair{3, 3},
                                std::pair{-4, 252}, std::pair{256 + 5, 5}})
        EXPECT_EXIT(fatalExit(status, "Stopped"), ::testing::ExitedWithCode(code), "") << status;
}

class FatalExitConsole : public PlatformTest {};

TEST_F(FatalExitConsole, PrintsItsLineAfterEarlierTextAndEndsWithItsStatus) {
    std::string consoleFile = path("console.txt");
    // The statement runs in a child process, whose memory the test cannot see afterwards, so the
    // console output is gathered in a file. The path is copied to a static variable because the
    // replacement write captures nothing.
    EXPECT_EXIT(
        {
            static std::string consolePath;
            consolePath = consoleFile;
            platform.consoleWrite = [](const char* bytes, std::size_t count) -> std::int64_t {
                // Writes the earlier content again with the new bytes at its end, so the file
                // keeps the order of the writes.
                testkit::writeFile(consolePath,
                                   testkit::readFile(consolePath) + std::string(bytes, count));
                return static_cast<std::int64_t>(count);
            };
            printText("before ");
            fatalExit(2, "Could not open/create log file");
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_EQ(testkit::readFile(consoleFile), "before Could not open/create log file\r\n");
}

} // namespace
