// Both translators as built, run end to end on logs made by hand, their output files, console
// texts and exit statuses compared byte for byte.
#include "program_texts.h"
#include "testkit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testkit::HandEntry;
using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
using testkit::writeFile;

// One translator as the tests see it. The line pointer also tells the two layouts apart: tests
// compare it with reportLine to choose an expected value that differs between them.
struct Translator {
    const char* name;
    const char* (*exe)();
    const char* banner;
    const char* usage;
    // The line that this translator writes for an entry's five texts as deciphered.
    std::string (*line)(const std::string& date, const std::string& time, const std::string& node,
                        const std::string& login, const std::string& message);
};

// Joins the five texts with single blanks and pads nothing itself. lineOf passes login name and
// message already filled to 47 and 255 bytes, while a cut entry passes empty texts, so its line
// shrinks to date, time and three blanks.
std::string reportLine(const std::string& date, const std::string& time, const std::string& node,
                       const std::string& login, const std::string& message) {
    return date + " " + time + " " + node + " " + login + " " + message + "\r\n";
}

// Trims before it adds the quotes, since afterwards the last byte is a quote and no trailing blank
// would be found. Inner quotes are doubled: say "hi" becomes "say ""hi""" in the output. An empty
// text gives a pair of quotes, so the field is still there.
std::string quoted(std::string text, bool trim) {
    if (trim)
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// Login name and message lose their trailing blanks here, so lineOf can hand the same filled texts
// to either layout. Date, time and node go in as they are.
std::string delimitedLine(const std::string& date, const std::string& time, const std::string& node,
                          const std::string& login, const std::string& message) {
    return quoted(date, false) + "," + quoted(time, false) + "," + quoted(node, false) + "," +
           quoted(login, true) + "," + quoted(message, true) + "\r\n";
}

// The exe member holds the function, not its result, so the program's path is asked for when a run
// starts.
const Translator fennix = {"fennix", testkit::fennix, testkit::fennixTexts.banner,
                           testkit::fennixTexts.usage, reportLine};

const Translator fennixcd = {"fennixcd", testkit::fennixcd, testkit::fennixcdTexts.banner,
                             testkit::fennixcdTexts.usage, delimitedLine};

// A translator shows in the tests' names and messages by its name, not by its bytes.
void PrintTo(const Translator& t, std::ostream* os) {
    *os << t.name;
}

// The texts of an entry as a writer stored them: login name and message filled with blanks.
std::string lineOf(const Translator& t, const HandEntry& e, const std::string& date,
                   const std::string& time) {
    // Date and time come in as finished texts, which keeps the expected values written by hand
    // instead of computed from the entry's words. The resize calls would also cut a login name
    // over 47 bytes or a message over 255.
    std::string login = e.loginName;
    std::string message = e.message;
    login.resize(47, ' ');
    message.resize(255, ' ');
    return t.line(date, time, e.nodeAddress, login, message);
}

// The line for an entry with the default values of HandEntry. The date and time given here must
// match those defaults, or the tests that use this line fail.
std::string exampleLine(const Translator& t) {
    return lineOf(t, {}, "19950314", "09:05:07");
}

// Each test of this fixture runs once per translator, with t() supplying the program, its texts
// and the line it should write. The files lie in the test's temporary folder.
class Translate : public testkit::TempDirTest, public ::testing::WithParamInterface<Translator> {
  protected:
    const Translator& t() const { return GetParam(); }
    testkit::RunResult run(const std::vector<std::string>& args,
                           const testkit::RunOptions& options = {}) {
        return runProgram(t().exe(), args, options);
    }
    // A run on in.log (holding log) into out.txt.
    testkit::RunResult translate(const std::string& log, const testkit::RunOptions& options = {}) {
        // Replaces in.log at each call but leaves out.txt alone, so a second call in one test
        // shows what a translator does with an output that already has lines. Tests that need a
        // fresh output unlink it first.
        writeFile(path("in.log"), log);
        return run({path("in.log"), path("out.txt")}, options);
    }
    std::string output() const { return readFile(path("out.txt")); }
    // Lets another user into the folder, for runs that drop root's rights.
    void openFolder(mode_t mode) const { ASSERT_EQ(::chmod(dir.c_str(), mode), 0); }
};

TEST_P(Translate, FewerThanTwoParametersPrintUsageAndEndWith1TouchingNothing) {
    writeFile(path("in.log"), handEntry());
    // No parameter at all, then the input without an output. The usage text and the complaint must
    // be the same for both.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{path("in.log")}}) {
        testkit::RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out,
                  std::string(t().banner) + t().usage + "Incorrect Number of Parameters\r\n");
    }
    EXPECT_EQ(readFile(path("in.log")), handEntry());
    EXPECT_FALSE(testkit::fileExists(path("out.txt")));
}

TEST_P(Translate, AThirdParameterIsIgnored) {
    writeFile(path("in.log"), handEntry());
    testkit::RunResult r = run({path("in.log"), path("out.txt"), path("third")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(output(), exampleLine(t()));
    EXPECT_FALSE(testkit::fileExists(path("third")));
}

// Each refusal keeps its DOS text and says why on standard error, naming the file.
TEST_P(Translate, MissingInputOrAFolderEndsWith3AndCreatesNoOutput) {
    // The folder exists, so a bare test for existence would accept it. It has to be refused with
    // the same console text as a missing file, and only standard error tells the two apart.
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    for (const auto& [input, reason] :
         {std::pair<const char*, const char*>{"missing.log", "no such file"},
          {"folder", "a folder, not a log file"}}) {
        SCOPED_TRACE(input);
        testkit::RunResult r = run({path(input), path("out.txt")});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, std::string(t().banner) + "Could not locate input file\r\n");
        EXPECT_EQ(r.err, std::string(t().name) + ": " + path(input) + ": " + reason + "\n");
        EXPECT_FALSE(testkit::fileExists(path("out.txt")));
    }
}

TEST_P(Translate, EmptyLogCreatesAnEmptyOutputOrLeavesOneUnchanged) {
    testkit::RunResult r = translate("");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, t().banner);
    ASSERT_TRUE(testkit::fileExists(path("out.txt")));
    EXPECT_EQ(output(), "");
    // The second half starts from an output with a line in it: an empty log must neither truncate
    // the file nor add to it.
    writeFile(path("out.txt"), "kept\r\n");
    EXPECT_EQ(translate("").exitCode, 0);
    EXPECT_EQ(output(), "kept\r\n");
}

TEST_P(Translate, ExampleEntryGivesItsLineByteForByte) {
    testkit::RunResult r = translate(handEntry());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, t().banner);
    // Spelled out here instead of taken from exampleLine, so that a mistake in the helpers cannot
    // hide the same mistake in a program. The 43 blanks are 42 that fill GUEST to 47 columns and
    // one separator; the 240 fill the 15 bytes of the message to 255.
    std::string expected =
        t().line == reportLine
            ? "19950314 09:05:07 00001B8A2C4F GUEST" + std::string(43, ' ') + "Backup finished" +
                  std::string(240, ' ') + "\r\n"
            : "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"GUEST\",\"Backup finished\"\r\n";
    EXPECT_EQ(output(), expected);
    // The report line is 8 + 12 + 8 + 47 + 255 bytes of fields, 4 separating blanks and CR LF, 336
    // in all. The delimited line has 48 bytes of text, 10 quotes, 4 commas and CR LF, 64 in all.
    EXPECT_EQ(output().size(), t().line == reportLine ? 336u : 64u);
}

TEST_P(Translate, OddDateAndTimeWordsStandAsTheirGroups) {
    struct Case {
        std::uint16_t year, month, day, hour, minute, second;
        const char* date;
        const char* time;
    };
    // Date groups are taken mod 256 and their tens digit is '0' plus the quotient, even past 9.
    // Month 100 gives tens 10, which is ':', hence ":0". Year 65535 gives 655 mod 256 = 143, hence
    // ">3", then 35; day 355 becomes 99. Time words are signed: 65535 is -1 and fits two places,
    // 65526 is -10 and turns into asterisks.
    const Case cases[] = {
        {2000, 1, 1, 0, 0, 0, "20000101", "00:00:00"},
        {0, 0, 0, 7, 99, 59, "00000000", "07:99:59"},
        {995, 13, 45, 100, 65535, 65526, "09951345", "**:-1:**"},
        {1995, 100, 31, 65527, 23, 9, "1995:031", "-9:23:09"},
        {65535, 256, 355, 32767, 32768, 10, ">3350099", "**:**:10"},
    };
    // The odd entries go into one log, so the comparison also shows that none of them ends the run
    // or disturbs the line after it.
    std::string log, expected;
    for (const Case& c : cases) {
        HandEntry e;
        e.year = c.year, e.month = c.month, e.day = c.day;
        e.hour = c.hour, e.minute = c.minute, e.second = c.second;
        log += handEntry(e);
        expected += lineOf(t(), e, c.date, c.time);
    }
    EXPECT_EQ(translate(log).exitCode, 0);
    EXPECT_EQ(output(), expected);
}

// An entry of another version ends the run with 4 and the fixed message, the lines before it
// written; standard error names the entry by its number and offset, and what reads past it. In a
// short log, in a torn last entry, and among many chunks of entries.
TEST_P(Translate, WrongVersionKeepsTheLinesBeforeAndNamesTheEntry) {
    // Any version word but the accepted one will do. The torn case gets its wrong version from a
    // single byte, 0x64, where CutLastEntry shows that 0x65 passes.
    HandEntry wrong;
    wrong.version = 102;
    struct Case {
        const char* what;
        std::size_t before; // whole entries before the wrong one
        std::string wrong;
    };
    const Case cases[] = {
        {"the third entry", 2, handEntry(wrong)},
        {"a torn last entry", 1, "\x64"},
        {"among many chunks", 9000, handEntry(wrong)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        for (std::size_t i = 0; i < c.before; ++i)
            log += handEntry();
        // A whole wrong entry gets a good one behind it, to prove that no line is written past the
        // damage. The torn one must stay last, because bytes behind it would complete it.
        log += c.wrong + (c.wrong.size() == 331 ? handEntry() : "");
        ::unlink(path("out.txt").c_str());
        testkit::RunResult r = translate(log);
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.out, std::string(t().banner) + "Wrong version of FENNIX for this logfile\r\n");
        // Entries are counted from 0 and are 331 bytes long, so the number equals the count of
        // whole entries before the wrong one. The third entry is reported as entry 2 at byte 662.
        EXPECT_EQ(r.err, std::string(t().name) + ": " + path("in.log") + ": entry " +
                             std::to_string(c.before) + " at byte " +
                             std::to_string(c.before * 331) +
                             " has a wrong version word: no line is written for it or for any "
                             "entry after it ('tallyset show' reads past damage)\n");
        std::string lines;
        for (std::size_t i = 0; i < c.before; ++i)
            lines += exampleLine(t());
        // Compared inside EXPECT_TRUE so that a failure prints a size: with 9000 entries the
        // report is 9000 * 336 = 3024000 bytes, too much to show as a difference.
        EXPECT_TRUE(output() == lines) << output().size() << " bytes of lines";
        EXPECT_EQ(readFile(path("in.log")), log);
    }
}

TEST_P(Translate, CutLastEntryGivesWhatRemainsOrEndsWith4) {
    struct Case {
        const char* what;
        std::string tail;
        int status;
        std::string lastLine; // empty: none
    };
    const std::string empty;
    // What the cut took away reads as zero or empty. Eight bytes hold the version word and the
    // three date words, so the date survives and the time is 00:00:00. With the single byte 0x65
    // the version still passes and the date is zeros too.
    const Case cases[] = {
        {"after 8 bytes", handEntry().substr(0, 8), 0,
         t().line("19950314", "00:00:00", empty, empty, empty)},
        {"after the byte 0x65", "\x65", 0, t().line("00000000", "00:00:00", empty, empty, empty)},
        {"after another byte", "\x64", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path("out.txt").c_str());
        testkit::RunResult r = translate(handEntry() + c.tail);
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_EQ(output(), exampleLine(t()) + c.lastLine);
    }
    // The expected lines above come from the helpers, so their form for empty texts is pinned here
    // by hand: the separators or empty quotes stay although the fields hold nothing.
    EXPECT_EQ(t().line("19950314", "00:00:00", empty, empty, empty),
              t().line == reportLine ? "19950314 00:00:00   \r\n"
                                     : "\"19950314\",\"00:00:00\",\"\",\"\",\"\"\r\n");
}

TEST_P(Translate, NewLinesFollowAnOutputWhoseLastLineLacksItsEnd) {
    writeFile(path("out.txt"), "earlier\r\nunended");
    EXPECT_EQ(translate(handEntry()).exitCode, 0);
    // The first new line is joined directly to "unended"; no line end is put in between to repair
    // the old text.
    EXPECT_EQ(output(), "earlier\r\nunended" + exampleLine(t()));
}

TEST_P(Translate, TranslatingTwiceIntoOneOutputDoublesEveryLine) {
    HandEntry second;
    second.message = "second";
    std::string log = handEntry() + handEntry(second);
    std::string once = exampleLine(t()) + lineOf(t(), second, "19950314", "09:05:07");
    EXPECT_EQ(translate(log).exitCode, 0);
    // This call writes the same in.log again and finds the out.txt of the first call, so the lines
    // of the second run must follow those of the first.
    EXPECT_EQ(translate(log).exitCode, 0);
    EXPECT_EQ(output(), once + once);
}

TEST_P(Translate, ReadOnlyOutputOrAFolderAsOutputEndsWith2) {
    // Mode 0755 lets the other user enter the folder but create nothing in it. That is enough,
    // because out.txt exists already and its own mode 0444 is what must stop the run.
    openFolder(0755);
    testkit::NobodyRun nobody = asNobody(t().exe());
    // Permission checks do not hold root back, so the run needs a user without its rights. An
    // empty program means that this could not be arranged, and the test is skipped with the
    // reason.
    if (nobody.program.empty()) GTEST_SKIP() << nobody.reason;
    writeFile(path("in.log"), handEntry());
    ::chmod(path("in.log").c_str(), 0644);
    writeFile(path("out.txt"), "kept\r\n");
    ::chmod(path("out.txt").c_str(), 0444);
    testkit::RunResult r =
        runProgram(nobody.program, {path("in.log"), path("out.txt")}, nobody.options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, std::string(t().banner) + "Could not open/create log file\r\n");
    EXPECT_EQ(r.err, std::string(t().name) + ": " + path("out.txt") + ": Permission denied\n");
    EXPECT_EQ(output(), "kept\r\n");

    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    r = run({path("in.log"), path("folder")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, std::string(t().banner) + "Could not open/create log file\r\n");
    // A search with rfind from position 0 can match only at the start, so this checks the prefix
    // alone. The reason that follows it is compared in
    // AnOutputThatIsNoFileIsRefusedNamingWhatHoldsIt.
    EXPECT_EQ(r.err.rfind(std::string(t().name) + ": " + path("folder") + ": ", 0), 0u) << r.err;
}

// An output that something other than a file holds is refused in the words of what holds it,
// never as "File exists", and nothing is written into it.
TEST_P(Translate, AnOutputThatIsNoFileIsRefusedNamingWhatHoldsIt) {
    writeFile(path("in.log"), handEntry());
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // Opening a FIFO just for writing normally waits for a reader, and there is none here, so a
    // plain open could hang the test. /dev/null would accept the lines and lose them, ending as if
    // they had been written.
    const struct {
        std::string output;
        const char* reason;
    } cases[] = {
        {path("folder"), "a folder, not a file that lines can be written to"},
        {path("fifo"), "a FIFO (named pipe), not a file that lines can be written to"},
        {"/dev/null", "a device, not a file that lines can be written to"},
    };
    for (const auto& c : cases) {
        testkit::RunResult r = run({path("in.log"), c.output});
        EXPECT_EQ(r.exitCode, 2) << c.output;
        EXPECT_EQ(r.out, std::string(t().banner) + "Could not open/create log file\r\n");
        EXPECT_EQ(r.err, std::string(t().name) + ": " + c.output + ": " + c.reason + "\n");
    }
}

TEST_P(Translate, ReadOnlyInputIsTranslated) {
    // Mode 0777 because the other user has to create out.txt in this folder.
    openFolder(0777);
    testkit::NobodyRun nobody = asNobody(t().exe());
    if (nobody.program.empty()) GTEST_SKIP() << nobody.reason;
    writeFile(path("in.log"), handEntry());
    ASSERT_EQ(::chmod(path("in.log").c_str(), 0444), 0);
    testkit::RunResult r =
        runProgram(nobody.program, {path("in.log"), path("out.txt")}, nobody.options);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(output(), exampleLine(t()));
}

TEST_P(Translate, InputThatCannotBeOpenedEndsWith3) {
    openFolder(0777);
    testkit::NobodyRun nobody = asNobody(t().exe());
    if (nobody.program.empty()) GTEST_SKIP() << nobody.reason;
    writeFile(path("in.log"), handEntry());
    // Mode 0200 gives read permission to nobody, yet the file can still be found. That is why the
    // console text is "Could not open" and not "Could not locate". The folder is open to writing,
    // so the missing output is due to the refused input.
    ASSERT_EQ(::chmod(path("in.log").c_str(), 0200), 0);
    testkit::RunResult r =
        runProgram(nobody.program, {path("in.log"), path("out.txt")}, nobody.options);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, std::string(t().banner) + "Could not open input file\r\n");
    EXPECT_EQ(r.err, std::string(t().name) + ": " + path("in.log") + ": Permission denied\n");
    EXPECT_FALSE(testkit::fileExists(path("out.txt")));
}

// Behind a folder the user may not enter, the exists test finds nothing; the reason says why.
TEST_P(Translate, InputBeyondAFolderTheUserMayNotEnterIsPermissionDenied) {
    openFolder(0777);
    testkit::NobodyRun nobody = asNobody(t().exe());
    if (nobody.program.empty()) GTEST_SKIP() << nobody.reason;
    // The test can write into the closed folder itself, while the other user cannot even look up a
    // name in it. The DOS text is therefore the one for a missing file, and standard error gives
    // the real cause.
    ASSERT_EQ(::mkdir(path("closed").c_str(), 0700), 0);
    writeFile(path("closed/in.log"), handEntry());
    testkit::RunResult r =
        runProgram(nobody.program, {path("closed/in.log"), path("out.txt")}, nobody.options);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, std::string(t().banner) + "Could not locate input file\r\n");
    EXPECT_EQ(r.err,
              std::string(t().name) + ": " + path("closed/in.log") + ": Permission denied\n");
}

TEST_P(Translate, SameFileAsInputAndOutputEndsWith2AndLeavesTheLogUnchanged) {
    const std::string log = handEntry() + handEntry();
    writeFile(path("in.log"), log);
    // Three names for one file. Comparing the paths as text would catch the first, and resolving
    // symbolic links the second, but the hard link shows itself only by the identity of the file.
    // An accepted run would append lines to the log it is reading.
    ASSERT_EQ(::symlink(path("in.log").c_str(), path("symlink.log").c_str()), 0);
    ASSERT_EQ(::link(path("in.log").c_str(), path("hardlink.log").c_str()), 0);
    for (const char* output : {"in.log", "symlink.log", "hardlink.log"}) {
        SCOPED_TRACE(output);
        testkit::RunResult r = run({path("in.log"), path(output)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, std::string(t().banner) + "Could not open/create log file\r\n");
        EXPECT_EQ(r.err,
                  std::string(t().name) + ": " + path(output) + ": the output is the input file\n");
        EXPECT_EQ(readFile(path("in.log")), log);
    }
}

TEST_P(Translate, ByteThatEncipheredToZeroReadsBackWholeInItsColumns) {
    // 0xE5 is the effective key byte of position 3 ('e' | 0x80), so it is stored as zero.
    HandEntry e;
    e.message = "abc\xE5 def";
    std::string entry = handEntry(e);
    // Makes sure the entry really tests what it should: the message starts at byte 75, and its
    // byte 3 is stored as zero. Code that took this zero for the end of the text would lose "
    // def".
    ASSERT_EQ(entry[75 + 3], '\0');
    EXPECT_EQ(translate(entry + handEntry()).exitCode, 0);
    std::string first = lineOf(t(), e, "19950314", "09:05:07");
    EXPECT_EQ(output(), first + exampleLine(t()));
    if (t().line == reportLine) {
        EXPECT_EQ(first.size(), 336u);
        // Column 79 is where the message starts in a report line: 8 + 1 + 8 + 1 + 12 + 1 + 47 + 1.
        EXPECT_EQ(first.substr(79, 8), "abc\xE5 def");
    }
}

TEST_P(Translate, FileSizeLimitOnTheOutputEndsWith6OnALineEnd) {
    std::string log;
    // Output of more than two 1 MiB blocks, so that a write fails while entries remain.
    for (int i = 0; i < 40000; ++i) {
        HandEntry e;
        e.message = "entry " + std::to_string(i);
        log += handEntry(e);
    }
    // A run without a limit gives the full text to compare with, and leaves in.log in place for
    // the limited runs below.
    EXPECT_EQ(translate(log).exitCode, 0);
    const std::string full = output();
    const long long size = static_cast<long long>(full.size());
    // The delimited layout decides how many entries are needed. Its lines here are 56 to 60 bytes,
    // 2388890 bytes in all, just above the 2097152 required; the report has 336 bytes a line and
    // is far beyond it.
    ASSERT_GT(size, 2LL << 20);
    // The limits fall near the start, in the middle, and one byte short of the full size, where
    // nothing but the last byte fails to fit.
    for (long long limit : {1000LL, size / 2, size - 1}) {
        SCOPED_TRACE(limit);
        ::unlink(path("out.txt").c_str());
        testkit::RunOptions options;
        options.fileSizeLimit = limit;
        testkit::RunResult r = run({path("in.log"), path("out.txt")}, options);
        EXPECT_EQ(r.exitCode, 6);
        EXPECT_EQ(r.out, std::string(t().banner) + "Could not write output file\r\n");
        std::string partial = output();
        // What is left must be a shorter, exact beginning of the full output. Together with the
        // check for CR LF below, this means whole lines and no piece of one.
        EXPECT_LT(partial.size(), full.size());
        EXPECT_EQ(full.compare(0, partial.size(), partial), 0);
        // A run may leave nothing at all under a small limit. For an empty text the size minus 2
        // would wrap round to a huge position and substr would throw.
        if (!partial.empty()) {
            EXPECT_EQ(partial.substr(partial.size() - 2), "\r\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Translate, ::testing::Values(fennix, fennixcd),
                         [](const ::testing::TestParamInfo<Translator>& info) {
                             // The name becomes the last part of the test's name, so it must
                             // differ between the translators and hold only letters, digits or
                             // underscores.
                             return std::string(info.param.name);
                         });

class Delimited : public testkit::TempDirTest {};

TEST_F(Delimited, CsvReaderReadsFiveFieldsFromQuotesAndCommas) {
    const char* python = "/usr/bin/python3";
    if (::access(python, X_OK) != 0) GTEST_SKIP() << "no python3 for its csv module";
    HandEntry e;
    // Commas and quotes inside the fields, two commas in a row and a quote as the last byte: a
    // reader that splits at commas, or a writer that does not double quotes, would not come out at
    // five fields with these texts.
    e.loginName = "O\"Brien, J";
    e.message = "said \"hi\", then \"bye\",,\"";
    writeFile(path("in.log"), handEntry(e));
    ASSERT_EQ(runProgram(testkit::fennixcd(), {path("in.log"), path("out.csv")}).exitCode, 0);
    // Each field on a line of its own, the count first.
    testkit::RunResult r = runProgram(
        python, {"-c",
                 "import csv, sys\n"
                 "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='latin-1')))\n"
                 "for row in rows:\n"
                 "    print(len(row))\n"
                 "    for field in row: print(field)\n",
                 path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "5\n19950314\n09:05:07\n00001B8A2C4F\nO\"Brien, J\nsaid \"hi\", then "
                     "\"bye\",,\"\n");
}

} // namespace
