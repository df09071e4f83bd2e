// tallyset show's short lines, its default: the line of each kind of entry, hostile bytes in
// every text field, and colour on a terminal (a pseudo-terminal), in a pipe and under NO_COLOR.
#include "testkit.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testkit::HandEntry;
using testkit::handEntry;
using testkit::runProgram;
using testkit::writeFile;

// Strings at namespace scope are initialised in the order they stand, so Esc has to come before
// the four that are built from it.
const std::string Esc = "\x1b";
const std::string Time = Esc + "[32m";
const std::string Node = Esc + "[33m";
const std::string Login = Esc + "[1m";
const std::string Reset = Esc + "[0m";

// The other fields keep HandEntry's defaults. The expected lines rest on them: 1995-03-14
// 09:05:07, node 00001B8A2C4F, login GUEST.
HandEntry withMessage(const std::string& message) {
    HandEntry entry;
    entry.message = message;
    return entry;
}

// Both ends of a run on a pseudo-terminal: what it wrote there, and its exit status.
struct TerminalRun {
    std::string out;
    // Stays -1 when no terminal could be opened, and is -1 for a child ended by a signal, so
    // neither passes for a real exit status.
    int exitCode = -1;
};

class ShortLines : public testkit::TempDirTest {
  protected:
    // The entries are written one after another with nothing between them. The path is the same on
    // each call, so a test works with one log at a time.
    std::string logOf(const std::vector<HandEntry>& entries) {
        std::string bytes;
        for (const HandEntry& entry : entries)
            bytes += handEntry(entry);
        std::string log = path("short.log");
        writeFile(log, bytes);
        return log;
    }

    // Runs tallyset with args, standard output (and, with errorToo, standard error) on a raw
    // pseudo-terminal, NO_COLOR set to noColor unless it is null.
    TerminalRun onTerminal(const std::vector<std::string>& args, const char* noColor,
                           bool errorToo = false) {
        TerminalRun result;
        int master = -1;
        int slave = -1;
        struct termios raw {};
        // Raw mode leaves output unprocessed: a "\n" arrives as "\n", not as "\r\n", and the texts
        // can be compared byte for byte.
        cfmakeraw(&raw);
        if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
            // ASSERT_ macros need a function that returns void, so the failure is recorded here
            // and the empty result returned.
            ADD_FAILURE() << "no pseudo-terminal";
            return result;
        }
        pid_t pid = fork();
        if (pid == 0) {
            dup2(slave, STDOUT_FILENO);
            // Otherwise standard error stays the test's own, and out holds standard output alone.
            if (errorToo) dup2(slave, STDERR_FILENO);
            // The standard descriptors now hold the terminal; these two would otherwise stay open
            // in tallyset across execv.
            close(slave);
            close(master);
            unsetenv("MARKLET_KEY");
            unsetenv("MARKLET_KEY_FILE");
            // The terminal itself, not a pager, shows what these runs write.
            setenv("PAGER", "cat", 1);
            // Null and "" differ: "" sets the variable to an empty value, which the colour cases
            // expect to leave colour on.
            if (noColor != nullptr)
                setenv("NO_COLOR", noColor, 1);
            else
                unsetenv("NO_COLOR");
            std::vector<char*> argv = {const_cast<char*>(TALLYSET_EXE)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(TALLYSET_EXE, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 comes out as exitCode.
            _exit(127);
        }
        // The parent's own copy counts as a holder too: left open, it would keep the read loop
        // below from ending.
        close(slave);
        char buffer[4096];
        // On Linux the read after the last holder has closed fails with EIO instead of giving 0;
        // the loop's test for more than 0 ends on either.
        ssize_t n;
        // The terminal's master end reads until every holder of the slave end has closed it.
        while ((n = read(master, buffer, sizeof buffer)) > 0)
            result.out.append(buffer, static_cast<std::size_t>(n));
        close(master);
        int status = 0;
        // Waited for only after the output is drained, as a child with more to write than the
        // terminal buffers would block and never exit.
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
};

TEST_F(ShortLines, EachEntryGivesItsLine) {
    HandEntry padded = withMessage("trailing blanks   ");
    padded.loginName = "root  ";
    HandEntry oddDate;
    oddDate.month = 13;
    HandEntry hostileLogin;
    hostileLogin.loginName = "ro\x1b[2Jot";
    HandEntry hostileNode;
    // The literal is split because a hex escape takes in every hex digit after it, and 1B8A2C are
    // all hex digits.
    hostileNode.nodeAddress = "0000\x1b"
                              "1B8A2C";
    HandEntry emptyLogin;
    emptyLogin.loginName = "";
    struct Case {
        const char* what;
        HandEntry entry;
        std::string line; // after the date and time, or the whole line when it starts so
    };
    // Each control character becomes one blank, and blanks at the end are cut: "end\r\n" gives
    // "end", and an empty message loses even the blank after the colon. The two bytes C2 9B are
    // one control character, so one blank. Text that is not valid UTF-8 is taken as code page 437,
    // where 82 is é and 9B is ¢.
    const Case cases[] = {
        {"plain", withMessage("Backup finished"), "00001B8A2C4F GUEST: Backup finished"},
        {"trailing blanks", padded, "00001B8A2C4F root: trailing blanks"},
        {"empty message", withMessage(""), "00001B8A2C4F GUEST:"},
        {"only blanks", withMessage("    "), "00001B8A2C4F GUEST:"},
        {"empty login", emptyLogin, "00001B8A2C4F : Backup finished"},
        {"terminal title", withMessage("a\x1b]0;owned\x07z"), "00001B8A2C4F GUEST: a ]0;owned z"},
        {"carriage return", withMessage("shown\rhidden"), "00001B8A2C4F GUEST: shown hidden"},
        {"tab and DEL",
         withMessage("a\tb\x7f"
                     "c"),
         "00001B8A2C4F GUEST: a b c"},
        {"control at the end", withMessage("end\r\n"), "00001B8A2C4F GUEST: end"},
        {"C1 control in UTF-8",
         withMessage("h\xc3\xa9 \xc2\x9b"
                     "2J"),
         "00001B8A2C4F GUEST: h\xc3\xa9  2J"},
        {"UTF-8", withMessage("\xe2\x82\xac 5"), "00001B8A2C4F GUEST: \xe2\x82\xac 5"},
        {"code page 437", withMessage("caf\x82 \x9b"), "00001B8A2C4F GUEST: caf\xc3\xa9 \xc2\xa2"},
        {"hostile login", hostileLogin, "00001B8A2C4F ro [2Jot: Backup finished"},
        {"hostile node", hostileNode, "0000 1B8A2C GUEST: Backup finished"},
    };
    std::vector<HandEntry> entries;
    for (const Case& c : cases)
        entries.push_back(c.entry);
    HandEntry oddTime; // after a valid entry of the same day
    oddTime.hour = 25;
    // These three stay last, in this order: the report's lines for them are found below by
    // counting back from the end.
    entries.push_back(oddDate);
    entries.push_back(HandEntry());
    entries.push_back(oddTime);
    std::string log = logOf(entries);
    testkit::RunResult run = runProgram(TALLYSET_EXE, {"show", log});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    testkit::RunResult report = runProgram(TALLYSET_EXE, {"show", "--format", "report", log});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    std::string expected;
    for (const Case& c : cases)
        expected += "1995-03-14 09:05:07 " + c.line + "\n";
    // A date or a time that is none shows as the report shows it.
    std::vector<std::string> reportLines;
    for (std::size_t at = 0; at < report.out.size();) {
        std::size_t end = report.out.find("\r\n", at);
        reportLines.push_back(report.out.substr(at, end - at));
        // Steps over the CR and LF that end a report line.
        at = end + 2;
    }
    // Fatal, because the indexes below count on one report line for each entry.
    ASSERT_EQ(reportLines.size(), entries.size());
    const std::string rest = " 00001B8A2C4F GUEST: Backup finished\n";
    // 17 characters are the report's date and time, 8 + 1 + 8, as in "19950314 25:05:07"; a valid
    // pair takes 19 in a short line.
    expected += reportLines[entries.size() - 3].substr(0, 17) + rest;
    expected += "1995-03-14 09:05:07" + rest;
    expected += reportLines[entries.size() - 1].substr(0, 17) + rest;
    // Pins the text itself, as the comparison with the report would also pass if both were wrong
    // alike.
    EXPECT_EQ(reportLines[entries.size() - 1].substr(0, 17), "19950314 25:05:07");
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(runProgram(TALLYSET_EXE, {"show", "--format", "short", log}).out, run.out);
}

TEST_F(ShortLines, ColourSetsApartTimeNodeAndLoginAndNoOtherEscapeGetsThrough) {
    std::string log = logOf({withMessage("x\x1b]0;title\x07\x1b[31mred\x9b"
                                         "2J")});
    // BEL and the ESC after it give two blanks. The lone 9B makes the message invalid UTF-8, so it
    // shows as ¢, bytes C2 A2.
    const std::string plain = "1995-03-14 09:05:07 00001B8A2C4F GUEST: x ]0;title  [31mred\xc2\xa2"
                              "2J\n";
    // Each colour is reset before the separator, so the blanks, the colon and the message stay
    // uncoloured.
    const std::string colored = Time + "1995-03-14 09:05:07" + Reset + " " + Node + "00001B8A2C4F" +
                                Reset + " " + Login + "GUEST" + Reset +
                                ": x ]0;title  [31mred\xc2\xa2"
                                "2J\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool terminal;
        // Read for terminal cases only; a run in a pipe has NO_COLOR removed.
        const char* noColor;
        std::string out;
    };
    // An explicit --color= decides first, then a non-empty NO_COLOR, then whether output is a
    // terminal. CSV takes no colour even with always, and keeps the byte 9B as it is while
    // blanking ESC and BEL.
    const Case cases[] = {
        {"auto on a terminal", {"show", log}, true, nullptr, colored},
        {"auto in a pipe", {"show", log}, false, nullptr, plain},
        {"NO_COLOR", {"show", log}, true, "1", plain},
        {"NO_COLOR empty", {"show", log}, true, "", colored},
        {"always beats NO_COLOR", {"show", "--color=always", log}, true, "1", colored},
        {"always in a pipe", {"show", "--color=always", log}, false, nullptr, colored},
        {"bare --color", {"show", "--color", log}, false, nullptr, colored},
        {"never", {"show", "--color=never", log}, true, nullptr, plain},
        {"not short",
         {"show", "--color=always", "--format", "csv", log},
         true,
         nullptr,
         "\"19950314\",\"09:05:07\",\"00001B8A2C4F\",\"GUEST\",\"x ]0;title  [31mred\x9b"
         "2J\"\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        if (c.terminal) {
            TerminalRun run = onTerminal(c.args, c.noColor);
            EXPECT_EQ(run.exitCode, 0) << c.what;
            out = run.out;
        } else {
            testkit::RunOptions options;
            // With NO_COLOR inherited, the plain output in a pipe would prove nothing about the
            // pipe.
            options.unsetEnv = {"NO_COLOR"};
            testkit::RunResult run = runProgram(TALLYSET_EXE, c.args, options);
            EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
            out = run.out;
        }
        EXPECT_EQ(out, c.out) << c.what;
    }
    testkit::RunResult refused = runProgram(TALLYSET_EXE, {"show", "--color=sometimes", log});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("sometimes"), std::string::npos) << refused.err;
}

TEST_F(ShortLines, DamageIsNamedInRedOnATerminalOnly) {
    HandEntry damaged;
    damaged.version = 7;
    std::string log = logOf({HandEntry(), damaged, HandEntry()});
    // Damage is named on standard error, so that has to be the terminal as well.
    TerminalRun run = onTerminal({"show", log}, nullptr, true);
    EXPECT_EQ(run.exitCode, 4);
    // The colour starts before the program's name; where it ends is not checked.
    std::string red = Esc + "[31mtallyset: " + log + ": wrong version word 7";
    EXPECT_NE(run.out.find(red), std::string::npos) << run.out;
    TerminalRun never = onTerminal({"show", "--color=never", log}, nullptr, true);
    EXPECT_EQ(never.out.find(Esc + "[31m"), std::string::npos) << never.out;
    testkit::RunOptions options;
    options.unsetEnv = {"NO_COLOR"};
    // Here always colours standard output, yet the damage named on a piped standard error must
    // carry no escape.
    testkit::RunResult piped = runProgram(TALLYSET_EXE, {"show", "--color=always", log}, options);
    EXPECT_EQ(piped.exitCode, 4);
    EXPECT_EQ(piped.err.find('\x1b'), std::string::npos) << piped.err;
}

} // namespace
