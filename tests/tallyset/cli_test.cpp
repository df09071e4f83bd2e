// tallyset's command line as users of journalctl, tail and grep write it: options anywhere,
// several logs, standard input, the last entries, newest first, counts, expressions, and a
// follower that begins at the end and waits for a log that is not there yet.
#include "testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// The start of the local day n days from today, as tallyset names a time it read.
std::string dayStart(int n) {
    std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    local.tm_mday += n;
    local.tm_hour = 12; // away from a change of summer time
    std::mktime(&local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d 00:00:00", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    return text;
}

using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
using testkit::writeFile;

const char* tallyset() {
    return TALLYSET_EXE;
}

// Splits at newlines with getline, so the newline that ends the last line adds no empty element
// and empty text gives an empty vector. That lets size() stand for the number of entries written.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The number is what identifies an entry: it goes whole into the message, while minute and second
// wrap after 3600 entries (3661 gives minute 1, second 1, as 61 does). Multiples of 7, 0 among
// them, say "failed" and the others "done", which gives the filters something to choose by.
std::string entry(int number, const std::string& login = "alice") {
    testkit::HandEntry fields;
    fields.minute = static_cast<std::uint16_t>(number / 60 % 60);
    fields.second = static_cast<std::uint16_t>(number % 60);
    fields.loginName = login;
    fields.message = "job " + std::to_string(number) + (number % 7 == 0 ? " failed" : " done");
    return handEntry(fields);
}

// Half open, so entries(3, 6) holds jobs 3, 4 and 5. Logins go by the number and not by the place
// in the log: jobs 0, 3, 6 and so on are bob's. No header entry is put first, which is why check
// ends with 1 even on an undamaged log from here.
std::string entries(int from, int to) {
    std::string bytes;
    for (int i = from; i < to; ++i)
        bytes += entry(i, i % 3 == 0 ? "bob" : "alice");
    return bytes;
}

// Runs a shell command line with $T standing for tallyset.
testkit::RunResult shell(const std::string& line) {
    // With sh -c, the argument after the script becomes $0, so the program's path reaches T
    // without being quoted inside the script text. The line itself is pasted in as it is, so
    // callers must quote the paths they put in it.
    return runProgram("/bin/sh", {"-c", "T=\"$0\"; " + line, tallyset()});
}

// The byte of the second entry's version word, for damaging it in place.
constexpr std::size_t SecondVersionByte = 331;

class CliTest : public testkit::TempDirTest {};

TEST_F(CliTest, OptionsStandAnywhereAndTwoDashesEndThem) {
    std::string log = path("apps.log");
    writeFile(log, entries(0, 20));
    testkit::RunResult before =
        runProgram(tallyset(), {"show", "--format", "json", "-n", "3", log});
    testkit::RunResult after = runProgram(tallyset(), {"show", log, "--format", "json", "-n", "3"});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    EXPECT_EQ(linesOf(before.out).size(), 3u);
    EXPECT_EQ(after.out, before.out);
    testkit::RunResult check = runProgram(tallyset(), {"check", log, "--json"});
    EXPECT_EQ(check.exitCode, 1) << check.err; // no header entry first
    // rfind with position 0 can match only at the very start, so this is a test for a prefix; what
    // follows the entry count is left open.
    EXPECT_EQ(check.out.rfind("{\"entries\":20,", 0), 0u) << check.out;
    // After --, "-n" is a log's name.
    testkit::RunResult dashed = runProgram(tallyset(), {"show", "--", "-n"});
    // Status 3 shows that "-n" was looked up as a file. Taken as an option without its number, it
    // would be a usage error, which ends with 2.
    EXPECT_EQ(dashed.exitCode, 3);
    EXPECT_EQ(dashed.out, "");
    EXPECT_NE(dashed.err.find("-n: no such log file"), std::string::npos) << dashed.err;
}

// A refused option is named in the same words on every platform (the GNU C library's), whatever
// getopt_long the build has, and the program as tallyset, never by the path it was started as;
// the command's hint follows and nothing is read.
TEST_F(CliTest, RefusedOptionsAreNamedInOneSetOfWords) {
    std::string log = path("apps.log");
    writeFile(log, entries(0, 3));
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"show", "--bogus", log}, "unrecognized option '--bogus'"},
        {{"show", "--bogus=3", log}, "unrecognized option '--bogus=3'"},
        {{"show", "-x", log}, "invalid option -- 'x'"},
        {{"show", "-rx", log}, "invalid option -- 'x'"},
        {{"show", log, "-n"}, "option requires an argument -- 'n'"},
        {{"show", log, "--format"}, "option '--format' requires an argument"},
        {{"show", log, "--form"}, "option '--format' requires an argument"},
        {{"show", "--reverse=yes", log}, "option '--reverse' doesn't allow an argument"},
        {{"show", "--rev=yes", log}, "option '--reverse' doesn't allow an argument"},
        {{"show", "--fo", "csv", log},
         "option '--fo' is ambiguous; possibilities: '--format' '--follow'"},
        {{"check", "--help=3", log}, "option '--help' doesn't allow an argument"},
        {{"stats", log, "--top"}, "option '--top' requires an argument"},
        {{"stats", log, "-o"}, "option requires an argument -- 'o'"},
        {{"rotate", "-q", log, log + ".old"}, "invalid option -- 'q'"},
    };
    for (const Case& c : cases) {
        testkit::RunResult run = runProgram("/bin/bash", [&] {
            std::vector<std::string> args = {"-c", "exec -a ./bin/renamed \"$0\" \"$@\"",
                                             tallyset()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            return args;
        }());
        EXPECT_EQ(run.exitCode, 2) << c.said;
        EXPECT_EQ(run.out, "") << c.said;
        EXPECT_EQ(run.err, "tallyset: " + c.said + "\ntallyset: try 'tallyset " + c.args[0] +
                               " --help' for more information\n")
            << c.said;
    }
}

// What each command says to its --help and -V and to every command line it refuses, byte for
// byte and with its status: the help texts as the files beside this test hold them, and every
// refusal in the order the command looks (an option's own complaint before the logs are looked
// at, a log given twice as - before the key is read).
TEST_F(CliTest, HelpAndEveryRefusalOfEachCommandStayWordForWord) {
    std::string log = path("apps.log");
    writeFile(log, entries(0, 3));
    const std::string version = "tallyset from marklet-kit 1.01\n";
    auto hint = [](const std::string& command) {
        return "tallyset: try 'tallyset " + command + (command.empty() ? "" : " ") +
               "--help' for more information\n";
    };
    auto help = [](const std::string& name) { return readFile(HELP_DIR "/" + name + ".txt"); };
    const std::string notATime =
        "' is not a time; the forms are YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS] (or with T for the "
        "blank; the hour may have one digit), HH:MM[:SS] (today), now, today, yesterday, "
        "tomorrow, one of those three days with a time (yesterday 09:00), a relative time such "
        "as -1h, -30min, -2d or +1h (units s, sec, m, min, h, d, w, and their words), the same "
        "back from now as 1 hour ago or 2 days ago, @EPOCH (seconds since 1970-01-01 UTC); a "
        "time of day may end in Z or +HH:MM/-HH:MM to name its zone\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    std::vector<Case> cases = {
        {{}, 2, "", "tallyset: no command given\n" + hint("")},
        {{"bogus"}, 2, "", "tallyset: bogus: unknown command\n" + hint("")},
        {{"--help"}, 0, help("tallyset"), ""},
        {{"-V"}, 0, version, ""},
        // show
        {{"show", "--help"}, 0, help("show"), ""},
        {{"show", "-h", "--bogus"}, 0, help("show"), ""},
        {{"show", "-V"}, 0, version, ""},
        {{"show", "--version", log}, 0, version, ""},
        {{"show"}, 2, "", "tallyset: show: no log given\n" + hint("show")},
        {{"show", "--"}, 2, "", "tallyset: show: no log given\n" + hint("show")},
        {{"show", "-g", "("}, 2, "", "tallyset: show: no log given\n" + hint("show")},
        {{"show", "--bogus", "-h"},
         2,
         "",
         "tallyset: unrecognized option '--bogus'\n" + hint("show")},
        {{"show", "-n", "x", log},
         2,
         "",
         "tallyset: x: not a number of entries for --lines (a number, or all)\n"},
        {{"show", "-o", "x", log},
         2,
         "",
         "tallyset: x: unknown format (short, report, csv or json)\n"},
        {{"show", "--color=x", log},
         2,
         "",
         "tallyset: x: not a colour choice (auto, always or never)\n"},
        {{"show", "-S", "x", log}, 2, "", "tallyset: --since: 'x" + notATime},
        {{"show", "-U", "x", log}, 2, "", "tallyset: --until: 'x" + notATime},
        {{"show", "-S", "2026-02-30", log},
         2,
         "",
         "tallyset: --since: '2026-02-30': no such date\n"},
        {{"show", "-U", "today 24:00", log},
         2,
         "",
         "tallyset: --until: 'today 24:00': no such time of day\n"},
        {{"show", "-S", "@99999999999999999999", log},
         2,
         "",
         "tallyset: --since: '@99999999999999999999': beyond the times that can be told (years 1 "
         "to 9999)\n"},
        {{"show", "-S", "2026-12-21 9:00", "-U", "2026-12-21 08:59:59", log},
         2,
         "",
         "tallyset: show: --since (2026-12-21 09:00:00) is after --until (2026-12-21 08:59:59): "
         "no entry could be chosen\n" +
             hint("show")},
        {{"show", "--node", "x", log},
         2,
         "",
         "tallyset: x: not a node address: 12 hexadecimal digits, as 00001b8a2c4f, "
         "00:00:1b:8a:2c:4f, 00-00-1b-8a-2c-4f or 0000.1b8a.2c4f\n"},
        {{"show", "-g", "(", log},
         2,
         "",
         "tallyset: (: not an extended regular expression: an unmatched (\n"},
        {{"show", "-f", log, log},
         2,
         "",
         "tallyset: show: --follow follows one log\n" + hint("show")},
        {{"show", "-f", "-"},
         2,
         "",
         "tallyset: show: --follow cannot follow standard input, which has no end to wait at\n" +
             hint("show")},
        {{"show", "-f", "-r", log},
         2,
         "",
         "tallyset: show: --follow writes entries as they come: not with --reverse or --count\n" +
             hint("show")},
        {{"show", "-f", "--count", log},
         2,
         "",
         "tallyset: show: --follow writes entries as they come: not with --reverse or --count\n" +
             hint("show")},
        {{"show", "-v", log},
         2,
         "",
         "tallyset: show: --invert-match needs a --grep\n" + hint("show")},
        {{"show", "-", "-"},
         2,
         "",
         "tallyset: show: standard input (-) can be read once only\n" + hint("show")},
        {{"show", "--cursor-file", "c", "-"},
         2,
         "",
         "tallyset: show: --cursor-file keeps the place of a log, not of standard input\n" +
             hint("show")},
        {{"show", "--cursor-file", "c", log, log},
         2,
         "",
         "tallyset: show: a cursor follows one log\n" + hint("show")},
        {{"show", "--cursor-file", "c", "-r", log},
         2,
         "",
         "tallyset: show: --cursor-file ships entries in order: not with --reverse or --count\n" +
             hint("show")},
        {{"show", "--cursor-file", "c", "--count", log},
         2,
         "",
         "tallyset: show: --cursor-file ships entries in order: not with --reverse or --count\n" +
             hint("show")},
        {{"show", "--c", log},
         2,
         "",
         "tallyset: option '--c' is ambiguous; possibilities: '--count' '--cursor-file' "
         "'--color'\n" +
             hint("show")},
        {{"show", "--u", "x", log},
         2,
         "",
         "tallyset: option '--u' is ambiguous; possibilities: '--until' '--user'\n" + hint("show")},
        {{"show", "--i", log},
         2,
         "",
         "tallyset: option '--i' is ambiguous; possibilities: '--ignore-case' '--invert-match'\n" +
             hint("show")},
        {{"show", "--f", log},
         2,
         "",
         "tallyset: option '--f' is ambiguous; possibilities: '--fixed-strings' '--format' "
         "'--follow'\n" +
             hint("show")},
        // check
        {{"check", "--help"}, 0, help("check"), ""},
        {{"check", "-h", "-x"}, 0, help("check"), ""},
        {{"check", "-V"}, 0, version, ""},
        {{"check"}, 2, "", "tallyset: check: no log given\n" + hint("check")},
        {{"check", "-x", log}, 2, "", "tallyset: invalid option -- 'x'\n" + hint("check")},
        {{"check", "-", "-"},
         2,
         "",
         "tallyset: check: standard input (-) can be read once only\n" + hint("check")},
        {{"check", "-r", "-"},
         2,
         "",
         "tallyset: check: --repair mends a log in place, not standard input\n" + hint("check")},
        // stats
        {{"stats", "--help"}, 0, help("stats"), ""},
        {{"stats", "-h", "-o", "x"}, 0, help("stats"), ""},
        {{"stats", "-V"}, 0, version, ""},
        {{"stats"}, 2, "", "tallyset: stats: no log given\n" + hint("stats")},
        {{"stats", "--bogus", log},
         2,
         "",
         "tallyset: unrecognized option '--bogus'\n" + hint("stats")},
        {{"stats", "-g", "("},
         2,
         "",
         "tallyset: (: not an extended regular expression: an unmatched (\n"},
        {{"stats", "-o", "x", log}, 2, "", "tallyset: x: unknown format (text, json or html)\n"},
        {{"stats", "--by", "x", log},
         2,
         "",
         "tallyset: x: unknown table (day, hour, user, node or message)\n"},
        {{"stats", "--top", "0", log},
         2,
         "",
         "tallyset: 0: not a number of rows from 1 to 100000\n"},
        {{"stats", "-S", "x", log}, 2, "", "tallyset: --since: 'x" + notATime},
        {{"stats", "-U", "yesterday", "-S", "today", log},
         2,
         "",
         "tallyset: stats: --since (" + dayStart(0) + ") is after --until (" + dayStart(-1) +
             "): no entry could be chosen\n" + hint("stats")},
        {{"stats", "--node", "x", log},
         2,
         "",
         "tallyset: x: not a node address: 12 hexadecimal digits, as 00001b8a2c4f, "
         "00:00:1b:8a:2c:4f, 00-00-1b-8a-2c-4f or 0000.1b8a.2c4f\n"},
        {{"stats", "--output", log, log},
         2,
         "",
         "tallyset: " + log + ": the output is the log " + log + " itself\n"},
        {{"stats", "--f", log},
         2,
         "",
         "tallyset: option '--f' is ambiguous; possibilities: '--fixed-strings' '--format'\n" +
             hint("stats")},
        {{"stats", "--u", "x", log},
         2,
         "",
         "tallyset: option '--u' is ambiguous; possibilities: '--until' '--user'\n" +
             hint("stats")},
        // rotate
        {{"rotate", "--help"}, 0, help("rotate"), ""},
        {{"rotate", "-h", "-q"}, 0, help("rotate"), ""},
        {{"rotate", "-V"}, 0, version, ""},
        {{"rotate"},
         2,
         "",
         "tallyset: rotate: a log and at most one archive are needed\n" + hint("rotate")},
        {{"rotate", log, "b", "c"},
         2,
         "",
         "tallyset: rotate: a log and at most one archive are needed\n" + hint("rotate")},
        {{"rotate", "--keep", "0", log},
         2,
         "",
         "tallyset: 0: --keep 0 would remove every archive; keep 1 or more\n"},
        {{"rotate", "--keep", "3k", log},
         2,
         "",
         "tallyset: 3k: --keep takes a number of archives\n"},
        {{"rotate", "--max-age", "3q", log},
         2,
         "",
         "tallyset: 3q: --max-age takes a length of time such as 30d, 12h or 2w (units s, min, h, "
         "d, w)\n"},
        {{"rotate", "--min-size", "10X", log},
         2,
         "",
         "tallyset: 10X: --min-size takes a size such as 4096, 100k, 10M or 1G\n"},
        {{"rotate", "--bogus"},
         2,
         "",
         "tallyset: unrecognized option '--bogus'\n" + hint("rotate")},
        {{"rotate", log, log},
         2,
         "",
         "tallyset: " + log + ": the archive is the log itself; nothing rotated\n"},
        // seal and verify
        {{"seal", "--help"}, 0, help("seal"), ""},
        {{"seal", "-V"}, 0, version, ""},
        {{"seal"}, 2, "", "tallyset: seal: one log is needed\n" + hint("seal")},
        {{"seal", log, log}, 2, "", "tallyset: seal: one log is needed\n" + hint("seal")},
        {{"seal", "--interval", "1h", log},
         2,
         "",
         "tallyset: seal: --interval and --lifetime go with --setup\n" + hint("seal")},
        {{"seal", "--setup", "--follow", log},
         2,
         "",
         "tallyset: seal: --setup and --follow are two runs\n" + hint("seal")},
        {{"seal", "--setup", "--interval", "0", log},
         2,
         "",
         "tallyset: 0: --interval takes a length of time such as 15m, 1h or 30s (units s, min, "
         "h, d, w)\n"},
        {{"seal", "--setup", "--lifetime", "10y", log},
         2,
         "",
         "tallyset: 10y: --lifetime takes a length of time such as 520w or 3650d (units s, min, "
         "h, d, w)\n"},
        {{"seal", "--setup", "--interval", "1s", "--lifetime", "365d", log},
         2,
         "",
         "tallyset: seal: --lifetime over --interval makes 31536000 intervals; at most "
         "16777216\n" +
             hint("seal")},
        {{"verify", "--help"}, 0, help("verify"), ""},
        {{"verify", log}, 2, "", "tallyset: verify: --verify-key is needed\n" + hint("verify")},
        {{"verify", "--verify-key", "tallyset-seal-1:00"},
         2,
         "",
         "tallyset: verify: no log given\n" + hint("verify")},
        {{"verify", "--verify-key", "tallyset-seal-1:00", log},
         5,
         "",
         "tallyset: --verify-key: is no verification key (cut short or mistyped?)\n"},
        {{"verify", "--require-sealed-within", "soon", "--verify-key", "x", log},
         2,
         "",
         "tallyset: soon: --require-sealed-within takes a length of time such as 1h, 30min or 2d "
         "(units s, min, h, d, w)\n"},
        // ship
        {{"ship", "--help"}, 0, help("ship"), ""},
        {{"ship", "-V"}, 0, version, ""},
        {{"ship", log},
         2,
         "",
         "tallyset: ship: --to names the collector (host:port)\n" + hint("ship")},
        {{"ship", "--to", "a:1", "--cursor-file", "c"},
         2,
         "",
         "tallyset: ship: ship follows one log\n" + hint("ship")},
        {{"ship", "--to", "a:1", "--cursor-file", "c", log, log},
         2,
         "",
         "tallyset: ship: ship follows one log\n" + hint("ship")},
        {{"ship", "--to", "a:1", log},
         2,
         "",
         "tallyset: ship: --cursor-file is needed: it keeps what the collector acknowledged\n" +
             hint("ship")},
        {{"ship", "--to", "a:1", "--cursor-file", "c", "-"},
         2,
         "",
         "tallyset: ship: ship follows a log file, not standard input\n" + hint("ship")},
    };
    const std::string badTarget =
        "tallyset: ship: --to takes host:port, [address]:port for IPv6, the port 1 to 65535\n" +
        hint("ship");
    for (const char* to : {"a", "a:", ":1", "a:0", "a:65536", "a:1x", "::1:514", "[::1]514"})
        cases.push_back({{"ship", "--to", to, "--cursor-file", "c", log}, 2, "", badTarget});
    cases.push_back({{"ship", "--to", "[::1]:514", "--cursor-file", "c", "--window", "0", log},
                     2,
                     "",
                     "tallyset: 0: not a window of 1 to 100000 entries\n"});
    const std::vector<std::pair<std::vector<std::string>, std::string>> shipRefusals = {
        {{"--ca", "ca.pem"}, "ship: --ca, --cert and --key go with --tls"},
        {{"--tls"}, "ship: --tls needs --ca, the certificates the collector's must lead to"},
        {{"--tls", "--ca", "ca.pem", "--cert", "c.pem"}, "ship: --cert and --key go together"},
        {{"--from-start", "-n", "5"}, "ship: --from-start or --lines, not both"},
        {{"-v"}, "ship: --invert-match needs a --grep"},
    };
    for (const auto& [more, said] : shipRefusals) {
        std::vector<std::string> args = {"ship", "--to", "a:1", "--cursor-file", "c"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(log);
        cases.push_back({args, 2, "", "tallyset: " + said + "\n" + hint("ship")});
    }
    for (const auto& [option, said] : std::vector<std::pair<std::string, std::string>>{
             {"--facility=x", "x: not a syslog facility (user, daemon, local0 to local7, ...)"},
             {"--priority=x", "x: not a syslog priority (emerg, alert, crit, err, warning, "
                              "notice, info or debug)"},
             {"--ack-timeout=0", "0: not a timeout of 1 to 3600 seconds"},
             {"--lines=x", "x: not a number of entries for --lines"}})
        cases.push_back({{"ship", "--to", "a:1", "--cursor-file", "c", option, log},
                         2,
                         "",
                         "tallyset: " + said + "\n"});
    for (const Case& c : cases) {
        testkit::RunResult run = runProgram(tallyset(), c.args);
        EXPECT_EQ(run.exitCode, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(readFile(log), entries(0, 3)); // nothing was rotated or mended
}

// Help and the version that a full standard output does not take end with its status, as every
// other output of a command does, never with success.
TEST_F(CliTest, HelpOrVersionOnAFullStandardOutputIsAnOutputFailure) {
    // So does rotate's one line that a log below --min-size is left.
    std::string log = path("apps.log");
    writeFile(log, entries(0, 3));
    std::string small = "rotate --min-size 1M '" + log + "'";
    for (const char* line : {"show -h", "check --help", "stats --version", "rotate -V", "--help",
                             "-V", small.c_str()}) {
        testkit::RunResult run = shell(std::string("exec \"$T\" ") + line + " >/dev/full");
        EXPECT_EQ(run.exitCode, 6) << line;
        EXPECT_NE(run.err.find("tallyset: standard output: "), std::string::npos)
            << line << run.err;
    }
    EXPECT_EQ(readFile(log), entries(0, 3));
}

TEST_F(CliTest, SeveralLogsGoOutInTheirOrderAndTheWorstStatusWins) {
    std::string first = path("first.log");
    std::string second = path("second.log");
    writeFile(first, entries(0, 3));
    std::string damaged = entries(3, 6);
    damaged[SecondVersionByte] = 7; // the second entry's version word
    writeFile(second, damaged);
    // The damaged log is given first, so its status 4 has to outlast the clean log read after it.
    // Jobs 3 and 5 come out, job 4 is lost with its version word, then jobs 0, 1 and 2 follow:
    // five lines, in the order of the arguments and not of the entries' times.
    testkit::RunResult both = runProgram(tallyset(), {"show", "-o", "csv", second, first});
    EXPECT_EQ(both.exitCode, 4); // damage met in the second log given
    std::vector<std::string> lines = linesOf(both.out);
    ASSERT_EQ(lines.size(), 5u) << both.out;
    EXPECT_NE(lines[0].find("job 3 "), std::string::npos);
    EXPECT_NE(lines[1].find("job 5 "), std::string::npos);
    EXPECT_NE(lines[2].find("job 0 "), std::string::npos);
    EXPECT_NE(lines[4].find("job 2 "), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The worst status is not the highest number. A log that cannot be read (3) outranks damage in
    // show (4), as the last row shows, and outranks what check finds wrong (1), wherever the
    // missing log stands among the arguments.
    const Case cases[] = {
        {{"check", first, second}, 1},
        {{"check", first, path("missing.log"), second}, 3},
        {{"show", first, path("missing.log")}, 3},
        {{"show", path("missing.log"), second}, 3},
    };
    for (const Case& c : cases) {
        testkit::RunResult run = runProgram(tallyset(), c.args);
        EXPECT_EQ(run.exitCode, c.status) << ::testing::PrintToString(c.args) << run.err;
    }
    // Every log is read, even after one that could not be.
    testkit::RunResult checked = runProgram(tallyset(), {"check", path("missing.log"), first});
    EXPECT_NE(checked.out.find(first + ": 3 entries"), std::string::npos) << checked.out;
}

TEST_F(CliTest, StandardInputIsReadAsALog) {
    std::string log = path("apps.log");
    writeFile(log, entries(0, 40));
    testkit::RunResult direct = runProgram(tallyset(), {"show", "-o", "csv", log});
    testkit::RunResult piped = shell("cat '" + log + "' | \"$T\" show - -o csv");
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, direct.out);
    // Of jobs 0 to 39 the last two are 38 and 39, and -r turns them round, so the first line must
    // be job 39. A pipe cannot be read backwards, so this takes another way of finding the end
    // than a file allows.
    testkit::RunResult tail = shell("cat '" + log + "' | \"$T\" show -n 2 -r -");
    EXPECT_EQ(linesOf(tail.out).size(), 2u);
    EXPECT_NE(linesOf(tail.out)[0].find("job 39 "), std::string::npos) << tail.out;
    testkit::RunResult checked = shell("cat '" + log + "' | \"$T\" check -");
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(checked.out.rfind("standard input: 40 entries\n", 0), 0u) << checked.out;
    // Nothing is left behind in the scratch folder.
    std::string scratch = path("scratch");
    ::mkdir(scratch.c_str(), 0700);
    // TMPDIR points at an empty folder of the test's own, so a temporary file that outlived the
    // run would be seen there. ls -A lists hidden names too, without the . and .. entries that
    // would keep its output from being empty.
    testkit::RunOptions inScratch;
    inScratch.setEnv = {{"TMPDIR", scratch}};
    testkit::RunResult spooled = runProgram(
        "/bin/sh", {"-c", "cat \"$1\" | \"$0\" show --count -", tallyset(), log}, inScratch);
    EXPECT_EQ(spooled.out, "40\n") << spooled.err;
    EXPECT_EQ(shell("ls -A '" + scratch + "'").out, "");

    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each row is a usage error, status 2, and must say why. The last row names the same log
    // twice: a follower counts the arguments, not the different files.
    const Case refused[] = {
        {{"show", "--follow", "-"}, "standard input"},
        {{"show", "-", "-"}, "once only"},
        {{"check", "--repair", "-"}, "not standard input"},
        {{"show", "--follow", log, log}, "one log"},
    };
    for (const Case& c : refused) {
        testkit::RunResult run = runProgram(tallyset(), c.args);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(c.args);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// What the readers answer of a setting or a scratch folder they cannot use is named by the
// command, in the same words for every command: the code page setting refused (status 2), a
// scratch folder for standard input that is not there or whose name leaves no room (status 3).
TEST_F(CliTest, ASettingOrScratchFolderThatCannotBeUsedIsNamed) {
    const std::string missing = path("missing");
    const std::string longFolder(4090, 'a'); // no room for a scratch file's name after it
    struct Case {
        std::vector<std::string> args;
        std::pair<std::string, std::string> setting;
        int status;
        std::string begins; // standard error's start
        std::string ends;   // and its end
    };
    const Case cases[] = {
        {{"show", "-"},
         {"MARKLET_CODEPAGE", "999"},
         2,
         "tallyset: MARKLET_CODEPAGE: 999 is not a code page that tallyset reads (437, 850, 852, "
         "858, 865 or 866)\n",
         ""},
        {{"check", "-"},
         {"TMPDIR", missing},
         3,
         "tallyset: " + missing + "/tallyset-stdin-",
         ": No such file or directory\n"},
        {{"stats", "-"},
         {"TMPDIR", longFolder},
         3,
         "tallyset: " + longFolder + ": folder name too long for a scratch file\n",
         ""},
    };
    for (const Case& c : cases) {
        testkit::RunOptions options;
        options.setEnv = {c.setting};
        testkit::RunResult run = runProgram(tallyset(), c.args, options);
        EXPECT_EQ(run.exitCode, c.status) << c.setting.first << run.err;
        EXPECT_EQ(run.err.rfind(c.begins, 0), 0u) << run.err;
        EXPECT_TRUE(run.err.size() >= c.ends.size() &&
                    run.err.compare(run.err.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(CliTest, WhatIsNoLogIsNamedForWhatItIs) {
    std::string folder = path("folder");
    std::string fifo = path("fifo");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {folder, ": a folder, not a log file"},
        {fifo, ": a FIFO (named pipe), not a log file"}, // never opened, so never waited on
        {"/dev/null", ": a device, not a log file"},
        {path("missing.log"), ": no such log file"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"show", "check", "rotate"}) {
            std::vector<std::string> args = {command, c.path};
            // rotate needs a second argument, the archive's name. Without it the run would fail
            // over its arguments before the kind of the first path came into question.
            if (std::string(command) == "rotate") args.push_back(path("archive.log"));
            testkit::RunResult run = runProgram(tallyset(), args);
            EXPECT_EQ(run.exitCode, 3) << command << " " << c.path;
            // The whole of standard error is compared, so each path gets exactly one line and no
            // further message. Only the FIFO's line goes on with the hint about standard input.
            EXPECT_EQ(
                run.err,
                "tallyset: " + c.path + c.says +
                    (c.path == fifo
                         ? "; to read a log from it, give - and redirect it to standard input\n"
                         : "\n"))
                << command;
        }
    }
}

// The last entries, newest first and counted, are the ones that the whole walk chooses: the
// oracle is show over the whole log with the same filter.
TEST_F(CliTest, LastEntriesReverseAndCountAgreeWithTheWholeWalk) {
    const std::string clean = entries(0, 9000); // more than a walk in parts takes
    std::string outOfStep = entries(0, 200);
    outOfStep.insert(std::size_t{331} * 150 + 5,
                     "xyz"); // bytes inserted: the entries after it out of step
    std::string wrongWord = entries(0, 50);
    wrongWord[std::size_t{331} * 48] =
        9; // an entry in step, near the end, with a wrong version word
    std::string torn = entries(0, 30) + entry(30).substr(0, 100);
    // An entry cut short, and later bytes of another kind that bring the entries after them back
    // in step with the log's end: read back from the end in steps of entries, the entries
    // between stand out of step, and only the walk from the start finds them.
    std::string backInStep = entries(0, 40);
    backInStep.erase(std::size_t{331} * 20 + 231, 100);
    backInStep.insert(std::size_t{331} * 30 - 100, std::string(100, 'x'));
    struct Log {
        const char* name;
        std::string bytes;
    };
    const Log logs[] = {{"clean", clean},
                        {"out of step", outOfStep},
                        {"wrong word", wrongWord},
                        {"torn", torn},
                        {"back in step", backInStep}};
    const std::vector<std::vector<std::string>> filters = {{},
                                                           {"--user", "bob"},
                                                           {"-g", "failed$"},
                                                           {"-g", "^job 1", "-g", "^job 2"},
                                                           {"-g", "failed", "-v"},
                                                           {"-F", "-g", "job 4"},
                                                           {"-i", "-g", "JOB [0-9]+5 "}};
    for (const Log& log : logs) {
        std::string file = path("apps.log");
        writeFile(file, log.bytes);
        for (const auto& filter : filters) {
            auto run = [&](std::vector<std::string> options) {
                std::vector<std::string> args = {"show", "-o", "csv"};
                args.insert(args.end(), filter.begin(), filter.end());
                args.insert(args.end(), options.begin(), options.end());
                args.push_back(file);
                return runProgram(tallyset(), args);
            };
            std::string what = std::string(log.name) + " " + ::testing::PrintToString(filter);
            testkit::RunResult whole = run({});
            ASSERT_NE(whole.exitCode, 3) << what << whole.err;
            std::vector<std::string> all = linesOf(whole.out);
            // Counts beyond 2^48 and beyond any integer's range are more than the log holds.
            const std::pair<std::string, std::size_t> counts[] = {
                {"0", 0},
                {"1", 1},
                {"3", 3},
                {"15", 15},
                {"40", 40},
                {"100000", 100000},
                {"281474976710657", SIZE_MAX},
                {"99999999999999999999999999", SIZE_MAX}};
            for (const auto& [text, n] : counts) {
                std::vector<std::string> last(
                    all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
                testkit::RunResult tail = run({"-n", text});
                EXPECT_EQ(linesOf(tail.out), last) << what << " -n " << text << tail.err;
                std::reverse(last.begin(), last.end());
                testkit::RunResult newest = run({"-r", "-n", text});
                EXPECT_EQ(linesOf(newest.out), last) << what << " -r -n " << text << newest.err;
            }
            std::vector<std::string> reversed(all.rbegin(), all.rend());
            EXPECT_EQ(linesOf(run({"-r"}).out), reversed) << what;
            EXPECT_EQ(linesOf(run({"-n", "all"}).out), all) << what;
            EXPECT_EQ(run({"--count"}).out, std::to_string(all.size()) + "\n") << what;
        }
    }
}

TEST_F(CliTest, GrepMatchesTheMessageAsJsonShowsIt) {
    std::string log = path("apps.log");
    std::string bytes;
    // A tab sends the message the long way, deciphered byte by byte; the last fills its field
    // (255 characters) to the terminator, with no blank after it.
    const std::string full = std::string(255 - 4, 'w') + "edge";
    for (const std::string& message :
         {std::string("disk full"), std::string("Disk full on /var"), std::string("ends in a dot."),
          std::string("a+b"), std::string(), std::string("tip\tend   "), full}) {
        testkit::HandEntry fields;
        fields.message = message;
        bytes += handEntry(fields);
    }
    writeFile(log, bytes);
    struct Case {
        std::vector<std::string> options;
        std::string count;
    };
    // The counts are out of the seven messages above. "disk" or "dot" matches two of them, so -v
    // leaves 5, and x{0}y* matches the empty string, so all 7 count, the empty message included.
    const Case cases[] = {
        {{"-g", "full$"}, "1"}, // $ at the last character, not the fill blanks
        {{"-g", "^disk"}, "1"},
        {{"-i", "-g", "^disk"}, "2"},
        {{"-g", "dot\\.$"}, "1"},
        {{"-g", "a+b"}, "0"},       // an expression: one or more a, then b
        {{"-F", "-g", "a+b"}, "1"}, // fixed text
        {{"-g", "a\\+b"}, "1"},
        {{"-g", "^$"}, "1"}, // the empty message
        {{"-g", "(disk|dot)"}, "2"},
        {{"-g", "disk", "-g", "dot"}, "2"}, // any of several
        {{"-v", "-g", "disk", "-g", "dot"}, "5"},
        {{"-g", "x{0}y*"}, "7"},
        {{"-g", "tip.end$"}, "1"}, // the long way trims its blanks too
        {{"-F", "-g", "\tend"}, "1"},
        {{"-g", "wedge$"}, "1"},
        {{"-g", "^w+edge$"}, "1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"show", "--count"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(log);
        testkit::RunResult run = runProgram(tallyset(), args);
        // Unlike grep, which ends with 1 when nothing matches, show ends with 0 here even for the
        // row whose count is 0.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.count + "\n") << ::testing::PrintToString(c.options);
    }
    // Only the first list names its type; the element type of the whole is deduced from it. The
    // rows hold expressions that do not compile, a -v with no -g to turn round, and values for -n
    // that are no count. Each must be refused with 2 before a single entry is written.
    for (std::vector<std::string> wrong : {std::vector<std::string>{"-g", "a("},
                                           {"-g", "[z-a]"},
                                           {"-v", log},
                                           {"-n", "-1"},
                                           {"-n", "ten"},
                                           {"--node", "0000AABBCCDD", "-N"}}) {
        std::vector<std::string> args = {"show"};
        args.insert(args.end(), wrong.begin(), wrong.end());
        args.push_back(log);
        testkit::RunResult run = runProgram(tallyset(), args);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(wrong);
        EXPECT_EQ(run.out, "");
    }
}

} // namespace

// --grep and --user read characters in a UTF-8 locale and bytes in the C locale (or in a locale
// that is not installed), as grep does; a field that is not UTF-8 is matched as the characters
// of code page 437 that JSON shows. show and stats choose alike.
TEST_F(CliTest, GrepAndUserMatchCharactersInAUtf8LocaleAndBytesInTheCLocale) {
    std::string log = path("apps.log");
    struct Field {
        const char* login;
        const char* message;
    };
    const Field fields[] = {
        {"jürgen", "Café order"},
        {"alice", "CAFÉ ORDER"},
        {"J\x9A"
         "RGEN",
         "Caf\x82 order"}, // code page 437: Ü and é
        {"bob", "plain cafe order"},
        {"S\x9B"
         "ren",
         "S\x9B"
         "ren's job"}, // code page 850: ø (437: ¢)
    };
    std::string bytes;
    for (const Field& field : fields) {
        testkit::HandEntry entry;
        entry.loginName = field.login;
        entry.message = field.message;
        bytes += handEntry(entry);
    }
    writeFile(log, bytes);
    struct Case {
        std::vector<std::string> options;
        std::string utf8; // the entries chosen under C.UTF-8, by number
        std::string c;    // under C
    };
    const Case cases[] = {
        {{"-g", "Caf. order"}, "02", "2"}, // code page 437's é is one byte
        {{"-g", "[é]"}, "02", "01"},
        {{"-g", "[[:alpha:]]+é"}, "02", "0"},
        {{"-g", "^.{4} "}, "012", "2"},
        {{"-i", "-g", "café"}, "012", "0"},
        {{"-i", "-g", "^CAF[É]"}, "012", "01"},
        {{"-g", "é"}, "02", "0"}, // fixed text beyond ASCII
        {{"-i", "-F", "-g", "CAFÉ"}, "012", "1"},
        {{"-F", "-g", "Caf\x82"}, "", "2"},      // its bytes, only where bytes are matched
        {{"-i", "-g", "order"}, "0123", "0123"}, // ASCII the fast way, alike in both
        {{"-l", "JÜRGEN"}, "02", ""},
        {{"-l", "jürgen"}, "02", "0"},
        {{"-l", "ALICE"}, "1", "1"},
    };
    auto chosen = [&](const std::vector<std::string>& options, const char* locale,
                      const char* codePage = nullptr) {
        std::vector<std::string> args = {"show", "-o", "json"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(log);
        testkit::RunOptions run;
        run.setEnv = {{"LC_ALL", locale}};
        if (codePage != nullptr) run.setEnv.emplace_back("MARKLET_CODEPAGE", codePage);
        testkit::RunResult shown = runProgram(tallyset(), args, run);
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        std::string numbers;
        for (const std::string& line : linesOf(shown.out))
            numbers += std::to_string(std::stoll(line.substr(line.find(':') + 1)) / 331);
        args = {"stats", "-o", "json"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(log);
        testkit::RunResult counted = runProgram(tallyset(), args, run);
        EXPECT_NE(
            counted.out.find("\"totals\":{\"entries\":" + std::to_string(numbers.size()) + ","),
            std::string::npos)
            << locale << " " << ::testing::PrintToString(options) << counted.out;
        return numbers;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chosen(c.options, "C.UTF-8"), c.utf8) << ::testing::PrintToString(c.options);
        EXPECT_EQ(chosen(c.options, "C"), c.c) << ::testing::PrintToString(c.options);
    }
    // A field that is not UTF-8 is matched in the code page the readers are set to.
    EXPECT_EQ(chosen({"-g", "Søren"}, "C.UTF-8", "850"), "4");
    EXPECT_EQ(chosen({"-l", "SØREN"}, "C.UTF-8", "850"), "4");
    EXPECT_EQ(chosen({"-g", "S¢ren"}, "C.UTF-8"), "4");
    // A UTF-8 locale that is not installed is the C locale, for grep too.
    EXPECT_EQ(chosen({"-g", "Caf. order"}, "xx_NO.UTF-8"), "2");
}

// An expression nested deeper than any stack holds is refused, as grep refuses it, not left to
// crash the run.
TEST_F(CliTest, AnExpressionTooDeepIsRefusedWithStatus2) {
    std::string log = path("apps.log");
    writeFile(log, entries(0, 3));
    std::string deep = std::string(20000, '(') + "job" + std::string(20000, ')');
    for (const char* command : {"show", "stats"}) {
        testkit::RunResult run = runProgram(tallyset(), {command, "-g", deep, log});
        EXPECT_EQ(run.exitCode, 2) << command << " " << run.signal;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_NE(run.err.find("nest too deep"), std::string::npos) << command;
        EXPECT_LT(run.err.size(), 1000u) << command; // the expression is not written back whole
    }
}
