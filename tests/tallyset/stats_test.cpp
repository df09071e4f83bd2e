// tallyset stats: the figures of its JSON against logs built by hand, the terminal's tables and
// their bars, the filters, several logs, damage, texts of the log that try to be markup or to
// talk to the terminal, and counts kept in bounded memory however many distinct texts there are.
#include "logrecord.h"
#include "tally.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using testkit::HandEntry;
using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
using testkit::writeFile;

class Stats : public testkit::TempDirTest {
  protected:
    std::string logOf(const std::string& name, const std::vector<HandEntry>& entries) {
        std::string bytes;
        for (const HandEntry& entry : entries)
            bytes += handEntry(entry);
        std::string log = path(name);
        writeFile(log, bytes);
        return log;
    }

    // Runs tallyset with args under an address-space limit of bytes, standard output to
    // limited.txt and standard error to limited.err in the test's folder; answers the wait status.
    int runUnderAddressLimit(const std::vector<std::string>& args, rlim_t bytes) {
        std::string out = path("limited.txt");
        std::string err = path("limited.err");
        std::vector<std::string> all = {TALLYSET_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv(all.size() + 1, nullptr);
        for (std::size_t i = 0; i < all.size(); ++i)
            argv[i] = all[i].data();
        pid_t child = ::fork();
        if (child == 0) {
            struct rlimit limit = {bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
            int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(outFd, STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
            ::execv(TALLYSET_EXE, argv.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    // The value of a Python expression over the JSON of stats (d), one line each.
    std::string jsonFigure(const std::vector<std::string>& args, const std::string& expression,
                           int status = 0) {
        std::vector<std::string> all = {"stats", "--format", "json"};
        all.insert(all.end(), args.begin(), args.end());
        testkit::RunResult run = runProgram(TALLYSET_EXE, all);
        EXPECT_EQ(run.exitCode, status) << run.err;
        std::string out = path("stats.json");
        writeFile(out, run.out);
        testkit::RunResult python =
            runProgram("/usr/bin/env",
                       {PYTHON_EXE, "-c",
                        "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                        "print(" +
                            expression + ")",
                        out});
        EXPECT_EQ(python.exitCode, 0) << python.err << run.out;
        std::string value = python.out;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
};

HandEntry at(int day, int hour, const std::string& login, const std::string& message,
             const std::string& node = "00001B8A2C4F") {
    HandEntry entry;
    entry.year = 2025;
    entry.month = 6;
    entry.day = static_cast<std::uint16_t>(day);
    entry.hour = static_cast<std::uint16_t>(hour);
    entry.loginName = login;
    entry.message = message;
    entry.nodeAddress = node;
    return entry;
}

std::vector<HandEntry> sample() {
    return {at(1, 8, "alice", "login"),
            at(1, 8, "alice", "backup finished  "),
            at(1, 9, "bob", "login", "0000AAAAAAAA"),
            at(2, 23, "ALICE", "login"),
            at(3, 0, "carol", "logout"),
            at(3, 0, "bob", "login", "0000AAAAAAAA")};
}

TEST_F(Stats, JsonFiguresOfEachTable) {
    std::string log = logOf("a.log", sample());
    struct Case {
        std::vector<std::string> options;
        std::string expression;
        std::string expected;
    } cases[] = {
        {{}, "d['totals']['entries'], d['totals']['damaged'], d['totals']['users']", "6 0 4"},
        {{},
         "d['totals']['first'], d['totals']['last']",
         "2025-06-01T08:05:07 2025-06-03T00:05:07"},
        {{},
         "[(r['day'], r['count']) for r in d['days']['rows']]",
         "[('2025-06-01', 3), ('2025-06-02', 1), ('2025-06-03', 2)]"},
        {{},
         "d['days']['rows'][0]['hours'][8], d['hours'][8], d['hours'][0], d['hours'][23]",
         "2 2 2 1"},
        // Login names are counted as written; ranked by count, then by their bytes.
        {{},
         "[(r['login'], r['count']) for r in d['users']['rows']]",
         "[('alice', 2), ('bob', 2), ('ALICE', 1), ('carol', 1)]"},
        // Messages whole, their trailing blanks trimmed.
        {{"--top", "2"},
         "[(r['message'], r['count']) for r in d['messages']['rows']]",
         "[('login', 4), ('backup finished', 1)]"},
        {{},
         "[(r['node'], r['count']) for r in d['stations']['rows']]",
         "[('00001B8A2C4F', 4), ('0000AAAAAAAA', 2)]"},
        {{}, "d['users']['exact'], d['users']['max_error']", "True 0"},
        // The filters, as show takes them.
        {{"--user", "alice"}, "d['totals']['entries']", "3"},
        {{"--node", "0000aaaaaaaa"}, "d['totals']['entries']", "2"},
        {{"-g", "LOG", "-i"}, "d['totals']['entries']", "5"},
        {{"-g", "LOG"}, "d['totals']['entries']", "0"},
        {{"-S", "2025-06-02", "-U", "2025-06-03"}, "d['totals']['entries']", "1"},
        {{"--grep", "nothing"}, "d['totals']['first'], d['days']['rows']", "None []"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(log);
        EXPECT_EQ(jsonFigure(args, c.expression), c.expected) << c.expression;
    }
}

TEST_F(Stats, HeaderEntryAndSeveralLogsCountTogether) {
    std::string first = path("first.log");
    testkit::RunResult marklet = runProgram(testkit::marklet(), {first, "from marklet"});
    ASSERT_EQ(marklet.exitCode, 0) << marklet.err;
    std::string second = logOf("b.log", sample());
    // marklet made the log with its header entry before the entry of the message.
    EXPECT_EQ(jsonFigure({first}, "d['totals']['entries']"), "2");
    EXPECT_EQ(jsonFigure({first, second}, "d['totals']['entries'], d['logs'][1][-5:]"), "8 b.log");
}

TEST_F(Stats, DamageIsCountedNamedAndPassed) {
    std::string bytes = handEntry(at(1, 8, "alice", "before"));
    HandEntry wrong = at(1, 9, "bob", "wrong version");
    wrong.version = 7;
    bytes += handEntry(wrong) + handEntry(wrong) + handEntry(at(2, 9, "carol", "after"));
    std::string log = path("damaged.log");
    writeFile(log, bytes);
    EXPECT_EQ(jsonFigure({log}, "d['totals']['entries'], d['totals']['damaged']", 4), "2 2");
    testkit::RunResult run = runProgram(TALLYSET_EXE, {"stats", "--ascii", log});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("2 damaged entries in a row from byte 331"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("  damaged   2"), std::string::npos) << run.out;
}

// A log of - is standard input, read as a log among the others (named so in JSON and in the
// damage it holds); -v counts the entries whose message matches no --grep, and needs one; two
// logs of - are refused, as standard input can be read once only.
TEST_F(Stats, StandardInputAndInvertedMatch) {
    std::string log = logOf("a.log", sample());
    HandEntry wrong = at(1, 9, "bob", "wrong version");
    wrong.version = 7;
    writeFile(path("damaged.log"), handEntry(at(1, 8, "dave", "before")) + handEntry(wrong));
    testkit::RunOptions here;
    here.workingDir = dir;
    const std::string figures =
        "import json, sys\nd = json.load(sys.stdin)\nt = d['totals']\n"
        "print(d['logs'], t['entries'], t['damaged'], sorted(r['message'] for r in "
        "d['messages']['rows']))\n";
    struct Case {
        const char* line; // after "$0" stats -o json
        int status;
        const char* out; // the figures, or what standard error holds
    } cases[] = {
        {"- < a.log", 0, "['(standard input)'] 6 0 ['backup finished', 'login', 'logout']\n"},
        {"a.log - < a.log", 0,
         "['a.log', '(standard input)'] 12 0 ['backup finished', 'login', 'logout']\n"},
        {"-v -g login - < a.log", 0, "['(standard input)'] 2 0 ['backup finished', 'logout']\n"},
        {"--invert-match --grep LOGIN -i a.log", 0,
         "['a.log'] 2 0 ['backup finished', 'logout']\n"},
        {"- < damaged.log", 4, "standard input: "},
        {"-v a.log", 2, "stats: --invert-match needs a --grep"},
        {"- a.log - < a.log", 2, "stats: standard input (-) can be read once only"},
    };
    for (const Case& c : cases) {
        std::string line = std::string("\"$0\" stats -o json ") + c.line;
        testkit::RunResult run = runProgram("/bin/sh", {"-c", line, TALLYSET_EXE}, here);
        EXPECT_EQ(run.exitCode, c.status) << c.line << ' ' << run.err;
        if (c.status == 2 || c.status == 4) {
            EXPECT_NE(run.err.find(c.out), std::string::npos) << c.line << ' ' << run.err;
            if (c.status == 2) {
                EXPECT_EQ(run.out, "") << c.line;
            }
            continue;
        }
        writeFile(path("stats.json"), run.out);
        testkit::RunResult python = runProgram(
            "/bin/sh", {"-c", "\"$0\" -c \"$1\" < stats.json", PYTHON_EXE, figures}, here);
        EXPECT_EQ(python.out, c.out) << c.line << ' ' << python.err;
    }
}

// Damage far into a long log, at a part's start, within an entry and as the torn last one:
// every sound entry around it counts as it does in the log without the damaged entries, after
// each the walk goes on on the runner's threads, and each is named and counted once.
TEST_F(Stats, DamageFarIntoALongLogLeavesTheFiguresOfTheSoundEntries) {
    std::string log = path("year.log");
    testkit::RunResult made =
        runProgram("/usr/bin/env", {PYTHON_EXE, STATS_LOG_PY, log, "60000", "year"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string bytes = readFile(log);
    std::size_t entries = bytes.size() / LogRecordSize;
    ASSERT_GT(entries, 40000u);
    // Two entries without the sign of one (in a row), one at a part's start, one of a login name
    // of zeros, and the last entry torn.
    std::string damaged = bytes;
    for (std::size_t at : {std::size_t{100}, std::size_t{101}, std::size_t{16384}})
        damaged[at * LogRecordSize] = 'X';
    damaged.replace(30000 * LogRecordSize + LoginNameOffset, LoginNameWidth, LoginNameWidth, '\0');
    damaged.resize(damaged.size() - 100);
    std::string sound;
    for (std::size_t i = 0; i < entries; ++i)
        if (i != 100 && i != 101 && i != 16384 && i != 30000 && i != entries - 1)
            sound += bytes.substr(i * LogRecordSize, LogRecordSize);
    writeFile(path("damaged.log"), damaged);
    writeFile(path("sound.log"), sound);
    const std::string figures =
        "d['totals']['entries'], d['days']['rows'], d['hours'], d['users'], d['messages'], "
        "d['totals']['first'], d['totals']['last']";
    EXPECT_EQ(jsonFigure({path("damaged.log")}, figures, 4),
              jsonFigure({path("sound.log")}, figures));
    EXPECT_EQ(jsonFigure({path("damaged.log")}, "d['totals']['damaged']", 4), "5");
    testkit::RunResult run = runProgram(TALLYSET_EXE, {"stats", path("damaged.log")});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(testkit::splitLines(run.err).size(), 4u) << run.err;
}

// A compressed log cut short is counted as far as it inflates, as show counts it, its figures
// written and the status 4, as for damage; so is a log after it.
TEST_F(Stats, ACompressedLogCutShortIsCountedAsFarAsItInflates) {
    std::string log = path("year.log");
    testkit::RunResult made =
        runProgram("/usr/bin/env", {PYTHON_EXE, STATS_LOG_PY, log, "5000", "year"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    testkit::RunOptions here;
    here.workingDir = dir;
    ASSERT_EQ(runProgram("/bin/sh", {"-c", "gzip -n < year.log | head -c 20000 > cut.log.gz"}, here)
                  .exitCode,
              0);
    testkit::RunResult count = runProgram(TALLYSET_EXE, {"show", "--count", path("cut.log.gz")});
    EXPECT_EQ(count.exitCode, 4);
    std::string entries = count.out.substr(0, count.out.find('\n'));
    ASSERT_GT(std::stoll(entries), 0);
    EXPECT_EQ(jsonFigure({path("cut.log.gz")}, "d['totals']['entries']", 4), entries);
    testkit::RunResult whole = runProgram(TALLYSET_EXE, {"show", "--count", log});
    EXPECT_EQ(jsonFigure({path("cut.log.gz"), log}, "d['totals']['entries']", 4),
              std::to_string(std::stoll(entries) + std::stoll(whole.out)));
}

// A part whose first messages are each its own stops looking its messages up: the repeated
// ones after are still counted apart and exactly.
TEST_F(Stats, MessagesAfterAPartStopsLookingThemUpCountApart) {
    std::vector<HandEntry> entries;
    entries.reserve(8192);
    for (int i = 0; i < 8192; ++i)
        entries.push_back(at(1 + i % 28, i % 24, "alice",
                             i < 2048 ? "own " + std::to_string(i)
                             : i % 2  ? "again"
                                      : "anew"));
    std::string log = logOf("own.log", entries);
    EXPECT_EQ(jsonFigure({"--top", "3", log},
                         "d['messages']['exact'], [(r['message'], r['count']) for r in "
                         "d['messages']['rows']][:2], d['totals']['messages']"),
              "True [('again', 3072), ('anew', 3072)] 2050");
}

// An entry whose minute makes no valid time is undated, though its day and hour are those of the
// entries beside it, and the dated entries after it still count into their day.
TEST_F(Stats, UndatedEntryBesideEntriesOfItsHour) {
    HandEntry undated = at(1, 8, "alice", "login");
    undated.minute = 60;
    std::string log = logOf(
        "undated.log", {at(1, 8, "alice", "login"), undated, undated, at(1, 8, "alice", "login")});
    EXPECT_EQ(jsonFigure({log}, "d['totals']['entries'], d['totals']['undated'], "
                                "[(r['day'], r['count']) for r in d['days']['rows']]"),
              "4 2 [('2025-06-01', 2)]");
}

// The terminal's tables: bars scaled to COLUMNS, blocks in a UTF-8 locale, '#' elsewhere or with
// --ascii, one table with --by; no text of the log reaches the terminal as a control character.
TEST_F(Stats, TerminalTables) {
    std::vector<HandEntry> entries = sample();
    entries.push_back(at(4, 12, "eve\x1b]0;owned\x07", "clear\x1b[2J"));
    std::string log = logOf("a.log", entries);
    testkit::RunOptions utf8;
    utf8.setEnv = {{"LANG", "C.UTF-8"}, {"COLUMNS", "60"}};
    utf8.unsetEnv = {"LC_ALL", "LC_CTYPE"};
    testkit::RunResult run = runProgram(TALLYSET_EXE, {"stats", log}, utf8);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x07'), std::string::npos);
    EXPECT_NE(run.out.find("  entries   7\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Top messages"), std::string::npos);
    // The longest bar fills the line to the width, and no line is wider; the isolates around
    // a log's text take no column.
    std::istringstream lines(run.out);
    std::string line;
    bool full = false;
    while (std::getline(lines, line)) {
        std::size_t columns = 0;
        for (unsigned char c : line)
            columns += (c & 0xC0) != 0x80;
        for (std::size_t at = line.find("\xE2\x81"); at != std::string::npos;
             at = line.find("\xE2\x81", at + 1))
            columns -= at + 2 < line.size() && (line[at + 2] == '\xA8' || line[at + 2] == '\xA9');
        EXPECT_LE(columns, 60u) << line;
        full |= columns >= 58 && line.find("\xE2\x96\x88") != std::string::npos;
    }
    EXPECT_TRUE(full) << run.out;

    testkit::RunOptions plain;
    plain.setEnv = {{"LANG", "C"}, {"COLUMNS", "60"}};
    plain.unsetEnv = {"LC_ALL", "LC_CTYPE"};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stats", "--by", "user", log},
          std::vector<std::string>{"stats", "--by", "user", "--ascii", log}}) {
        run = runProgram(TALLYSET_EXE, args, args.size() == 4 ? plain : utf8);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.find("Totals"), std::string::npos);
        EXPECT_EQ(run.out.find("\xE2\x96"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("  alice         2 ####"), std::string::npos) << run.out;
    }
    run = runProgram(TALLYSET_EXE, {"stats", "--by", "week", log});
    EXPECT_EQ(run.exitCode, 2);
    run = runProgram(TALLYSET_EXE, {"stats", "--top", "0", log});
    EXPECT_EQ(run.exitCode, 2);
    run = runProgram(TALLYSET_EXE, {"stats"});
    EXPECT_EQ(run.exitCode, 2);
    run = runProgram(TALLYSET_EXE, {"stats", path("missing.log")});
    EXPECT_EQ(run.exitCode, 3);
}

// The page holds every text of the log escaped, and forbids scripts and outside loads.
TEST_F(Stats, PageEscapesTheLogsTexts) {
    std::string log =
        logOf("<b>odd&.log",
              {at(1, 8, "<img src=x onerror=alert(3)>", "</title><script>alert(1)</script>"),
               at(1, 9, "bob\"'", "<img src=x onerror=alert(2)>")});
    std::string page = path("report.html");
    testkit::RunResult run =
        runProgram(TALLYSET_EXE, {"stats", "--format", "html", "--output", page, log});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string html = testkit::readFile(page);
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                        "'none'; style-src 'unsafe-inline'; img-src data:; script-src 'none';"),
              std::string::npos);
    for (const char* raw : {"<script", "<img", "<b>", "bob\"'"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    EXPECT_NE(html.find("&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;odd&amp;.log"), std::string::npos);
    // Run again over the page it wrote: the page is replaced whole.
    run = runProgram(TALLYSET_EXE, {"stats", "--format", "html", "--output", page, log});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testkit::readFile(page), html);
}

// The page names this machine's offsets from UTC over the period of its entries, not the one
// of the day it is made: a June made in January is of summer time.
TEST_F(Stats, PageNamesTheOffsetsOfItsPeriod) {
    HandEntry january = at(1, 8, "alice", "login");
    january.month = 1;
    const struct {
        const char* name;
        std::vector<HandEntry> entries;
        const char* zone;
    } cases[] = {
        {"june.log",
         {at(1, 8, "alice", "login"), at(30, 9, "bob", "logout")},
         "(this machine: UTC+02:00)"},
        {"january.log", {january}, "(this machine: UTC+01:00)"},
        {"both.log",
         {january, at(1, 8, "alice", "login")},
         "(this machine: UTC+01:00 and UTC+02:00 in the period)"},
    };
    testkit::RunOptions berlin;
    berlin.setEnv = {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}};
    for (const auto& c : cases) {
        testkit::RunResult run = runProgram(
            TALLYSET_EXE, {"stats", "--format", "html", logOf(c.name, c.entries)}, berlin);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("local time ") + c.zone + "</span>"), std::string::npos)
            << c.name << ": " << run.out.substr(run.out.find("<span id=\"zone\">"), 120);
    }
}

// A log's texts in the page and the terminal's tables are isolated (FSI ... PDI), so that a
// right-to-left override in them never turns the program's own text after them, and a PDI of
// the text that closes nothing of its own cannot end the isolate early; C1 control characters
// (a NEL, a one-byte CSI) are blanked on the page as in the terminal.
TEST_F(Stats, LogTextsAreIsolatedAndControlsBlanked) {
    const std::string rlo = "\xE2\x80\xAE", fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9";
    const std::string fffd = "\xEF\xBF\xBD";
    std::string login = "eve" + rlo + "live";
    std::string message = "pay " + pdi + rlo +
                          "0001 \xC2\x85\xC2\x9B"
                          "31m";
    std::string log = logOf("bidi.log", {at(1, 8, login, message), at(1, 9, login, message)});
    testkit::RunResult page = runProgram(TALLYSET_EXE, {"stats", "--format", "html", log});
    ASSERT_EQ(page.exitCode, 0) << page.err;
    for (unsigned char c = 0x80; c < 0xA0; ++c)
        EXPECT_EQ(page.out.find(std::string("\xC2") + static_cast<char>(c)), std::string::npos)
            << "C1 " << static_cast<int>(c);
    // Each cell's text and its tooltip.
    std::string shown = fsi + "pay " + fffd + rlo + "0001 " + fffd + fffd + "31m" + pdi;
    EXPECT_NE(page.out.find("title=\"" + shown + "\">" + shown + "</td>"), std::string::npos);
    EXPECT_NE(page.out.find("title=\"" + fsi + login + pdi + "\">" + fsi + login + pdi + "</td>"),
              std::string::npos);
    EXPECT_NE(page.out.find("<title>Activity of " + fsi), std::string::npos);

    testkit::RunOptions utf8;
    utf8.setEnv = {{"LANG", "C.UTF-8"}, {"COLUMNS", "80"}};
    utf8.unsetEnv = {"LC_ALL", "LC_CTYPE"};
    testkit::RunResult text = runProgram(TALLYSET_EXE, {"stats", log}, utf8);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("  " + fsi + login + pdi + " "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  " + fsi + "pay " + fffd + rlo + "0001   31m" + pdi + " "),
              std::string::npos)
        << text.out;
    // Where the terminal is not UTF-8, no character beyond ASCII is written, isolates neither.
    text = runProgram(TALLYSET_EXE, {"stats", "--ascii", log}, utf8);
    EXPECT_NE(text.out.find("  eve?live "), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(fsi), std::string::npos);
}

// An output that is a log the run reads, however it is named, is refused before anything is
// written, in every format, and the log stays as it was: through --output, and as standard
// output (appended to by the shell, or named through a link to /dev/stdout).
TEST_F(Stats, AnOutputThatIsALogItReadsIsRefused) {
    std::string log = logOf("a.log", sample());
    std::string other = logOf("b.log", sample());
    const std::string bytes = testkit::readFile(log);
    ASSERT_EQ(::link(log.c_str(), path("second.log").c_str()), 0);
    ASSERT_EQ(::symlink("a.log", path("link.log").c_str()), 0);
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    // Devices only through links of the test's own: a run that replaced its output would
    // replace the link, never the device.
    ASSERT_EQ(::symlink("/dev/stdout", path("stdout.lnk").c_str()), 0);
    testkit::RunOptions here;
    here.workingDir = dir;
    struct Case {
        std::string output; // as given, in the test's folder
        std::vector<std::string> logs;
    } cases[] = {
        {"a.log", {"a.log"}},    {"./a.log", {"a.log"}},        {"sub/../a.log", {"a.log"}},
        {log, {"a.log"}},        {"second.log", {"a.log"}},     {"link.log", {"a.log"}},
        {"a.log", {"link.log"}}, {"b.log", {"a.log", "b.log"}},
    };
    for (const Case& c : cases)
        for (const char* format : {"text", "json", "html"}) {
            std::vector<std::string> args = {"stats", "-o", format, "--output", c.output};
            args.insert(args.end(), c.logs.begin(), c.logs.end());
            testkit::RunResult run = runProgram(TALLYSET_EXE, args, here);
            EXPECT_EQ(run.exitCode, 2) << c.output << ' ' << format << ' ' << run.err;
            EXPECT_NE(run.err.find("the output is the log "), std::string::npos) << run.err;
            EXPECT_TRUE(testkit::readFile(log) == bytes) << c.output << ' ' << format;
            EXPECT_EQ(testkit::readFile(other).size(), bytes.size());
        }
    for (const char* line :
         {"\"$0\" stats a.log >> a.log", "\"$0\" stats b.log a.log >> link.log",
          "\"$0\" stats --output stdout.lnk a.log >> second.log", "\"$0\" show a.log >> a.log",
          "\"$0\" show b.log link.log >> a.log", "\"$0\" stats --output a.log - < a.log",
          "\"$0\" stats -o html --output link.log b.log - < second.log"}) {
        testkit::RunResult run = runProgram("/bin/sh", {"-c", line, TALLYSET_EXE}, here);
        EXPECT_EQ(run.exitCode, 2) << line << ' ' << run.err;
        EXPECT_TRUE(testkit::readFile(log) == bytes) << line;
    }
    // Standard output elsewhere, and a new output beside the log, are no log.
    testkit::RunResult run =
        runProgram(TALLYSET_EXE, {"stats", "--output", "new.txt", "a.log"}, here);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(testkit::readFile(path("new.txt")).find("  entries   6"), std::string::npos);
    // An output of - is standard output, as a log of - is standard input: no file of that name.
    run = runProgram(TALLYSET_EXE, {"stats", "--output", "-", "a.log"}, here);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("  entries   6"), std::string::npos) << run.out;
    EXPECT_NE(::access(path("-").c_str(), F_OK), 0);
}

// An output that is no regular file is written in place through its name and never replaced:
// links to the null device, to a full device, to standard output and to a regular file, and a
// FIFO. The full device's refusal is an output failure. Devices only through links of the
// test's own, so that a run that replaced its output would never replace a device.
TEST_F(Stats, AnOutputThatIsNoRegularFileIsWrittenInPlace) {
    std::string log = logOf("a.log", sample());
    writeFile(path("report.txt"), std::string(20000, 'x'));
    struct Case {
        std::string name;
        std::string target; // of the link at name; empty: a FIFO
        int status;
    } cases[] = {
        {"null.lnk", "/dev/null", 0},
        {"full.lnk", "/dev/full", 6},
        {"stdout.lnk", "/dev/stdout", 0},
        {"report.lnk", "report.txt", 0},
        {"fifo", "", 0},
    };
    for (const Case& c : cases) {
        std::string name = path(c.name);
        int reader = -1;
        if (c.target.empty()) {
            ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
            reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        } else {
            ASSERT_EQ(::symlink(c.target.c_str(), name.c_str()), 0);
        }
        testkit::RunResult run = runProgram(TALLYSET_EXE, {"stats", "--output", name, log});
        EXPECT_EQ(run.exitCode, c.status) << c.name << ' ' << run.err;
        struct stat st;
        ASSERT_EQ(::lstat(name.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(c.target.empty() ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << c.name;
        std::string written;
        if (c.name == "stdout.lnk") written = run.out;
        if (c.name == "report.lnk") written = testkit::readFile(path("report.txt"));
        if (reader >= 0) {
            char buffer[65536];
            ssize_t n = ::read(reader, buffer, sizeof buffer);
            written.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            ::close(reader);
        }
        if (c.status == 0 && c.name != "null.lnk") {
            EXPECT_EQ(written.rfind("Totals\n", 0), 0u) << c.name << ' ' << written.substr(0, 80);
            EXPECT_EQ(written.find('x'), std::string::npos) << c.name;
        }
        if (c.status == 6) {
            EXPECT_NE(run.err.find("No space left"), std::string::npos) << run.err;
        }
    }
    // /dev/stdout that is a file the shell appends to is standard output itself: opened again
    // by its name it would start at the file's beginning and write over what was there.
    writeFile(path("appended.txt"), "kept\n");
    testkit::RunOptions here;
    here.workingDir = dir;
    testkit::RunResult run = runProgram(
        "/bin/sh", {"-c", "\"$0\" stats --output stdout.lnk a.log >> appended.txt", TALLYSET_EXE},
        here);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testkit::readFile(path("appended.txt")).rfind("kept\nTotals\n", 0), 0u);
}

// A log of more distinct texts and days than are counted exactly, each text as long as its
// field allows: memory stays under 32 MiB, and the output says that the counts are estimates
// and by how much they may be off.
TEST_F(Stats, BoundedMemoryOverDistinctTexts) {
    std::string log = path("distinct.log");
    testkit::RunResult made =
        runProgram("/usr/bin/env", {PYTHON_EXE, STATS_LOG_PY, log, "30000", "widest"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The largest memory the child held, in KiB.
    const std::string script =
        "import resource, subprocess, sys\n"
        "subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n";
    testkit::RunResult measured = runProgram(
        "/usr/bin/env", {PYTHON_EXE, "-c", script, TALLYSET_EXE, "stats", "--format", "json", log});
    ASSERT_EQ(measured.exitCode, 0) << measured.err;
    // The sanitizers' own bookkeeping is no memory of the program's.
    if (!testkit::SanitizedBuild) {
        EXPECT_LT(std::stoll(measured.out), 32 * 1024) << "KiB";
    }
    EXPECT_EQ(jsonFigure({log}, "d['totals']['entries'], d['messages']['exact'] or "
                                "d['users']['exact'] or d['days']['exact'], "
                                "d['messages']['max_error'] > 0"),
              "30000 False True");
    testkit::RunResult run = runProgram(TALLYSET_EXE, {"stats", "--by", "message", log});
    EXPECT_NE(run.out.find("(estimates: each count may be high by up to "), std::string::npos)
        << run.out.substr(0, 300);
}

// The widest texts in 200,000 distinct entries (more days than are counted exactly) in each
// format, and the page of one entry a day since 1900: the largest memory stays under 32 MiB, and
// the whole run fits a 32 MiB address space with the same output. Under an address space too
// small for the tables the run ends with a word and status 3, never by a signal.
TEST_F(Stats, MemoryStaysBoundedInEveryFormatAndUnderAnAddressLimit) {
    if (testkit::SanitizedBuild) GTEST_SKIP() << "the sanitizers' bookkeeping needs more memory";
    std::string widest = path("widest.log");
    std::string daily = path("daily.log");
    for (const auto& [log, kind, count] :
         {std::tuple{widest, "widest", "200000"}, std::tuple{daily, "daily", "46385"}}) {
        testkit::RunResult made =
            runProgram("/usr/bin/env", {PYTHON_EXE, STATS_LOG_PY, log, count, kind});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    // The largest memory the child held, in KiB.
    const std::string script =
        "import resource, subprocess, sys\n"
        "subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n";
    struct Case {
        std::string log;
        const char* format;
    } cases[] = {{widest, "text"}, {widest, "json"}, {widest, "html"}, {daily, "html"}};
    for (const Case& c : cases) {
        testkit::RunResult measured =
            runProgram("/usr/bin/env",
                       {PYTHON_EXE, "-c", script, TALLYSET_EXE, "stats", "-o", c.format, c.log});
        ASSERT_EQ(measured.exitCode, 0) << measured.err;
        EXPECT_LT(std::stoll(measured.out), 32 * 1024) << c.format << ' ' << c.log << " (KiB)";

        std::string free = path("free.out");
        std::string limited = path("limited.out");
        ASSERT_EQ(
            runProgram(TALLYSET_EXE, {"stats", "-o", c.format, "--output", free, c.log}).exitCode,
            0);
        int status =
            runUnderAddressLimit({"stats", "-o", c.format, "--output", limited, c.log}, 32u << 20);
        ASSERT_TRUE(WIFEXITED(status)) << c.format << " ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.format << ' ' << readFile(path("limited.err"));
        EXPECT_TRUE(readFile(limited) == readFile(free)) << c.format << ' ' << c.log;
    }
    int status = runUnderAddressLimit({"stats", widest}, 12u << 20);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(readFile(path("limited.err")).find("out of memory"), std::string::npos);
}

// Space-Saving: a text met often among many met once keeps a count no lower than its own and no
// higher than its own plus the bound the tally gives.
TEST(Tally, FrequentTextsStayOnTopWithinTheBound) {
    Tally tally;
    ASSERT_TRUE(startTally(&tally, 100, 32, false));
    std::int64_t often = 0;
    for (int i = 0; i < 20000; ++i) {
        if (i % 10 == 0) {
            addToTally(&tally, "often", -1);
            ++often;
        }
        addToTally(&tally, "once " + std::to_string(i), -1);
    }
    EXPECT_FALSE(tallyExact(&tally));
    EXPECT_EQ(tally.size, 100u);
    std::vector<std::size_t> top = rankedItems(&tally);
    const TallyItem& first = tally.items[top[0]];
    EXPECT_EQ(tallyText(&tally, top[0]), "often");
    EXPECT_GE(first.count, often);
    EXPECT_LE(first.count, often + tallyErrorBound(&tally));
    EXPECT_LE(first.count - first.error, often);

    endTally(&tally);
    ASSERT_TRUE(startTally(&tally, 3, 32, true));
    for (const char* text : {"b", "a", "b", "c"})
        addToTally(&tally, text, 5);
    EXPECT_TRUE(tallyExact(&tally));
    EXPECT_EQ(tallyErrorBound(&tally), 0);
    EXPECT_EQ(tally.items[rankedItems(&tally)[0]].count, 2);
    EXPECT_EQ(tally.hours[rankedItems(&tally)[0]][5], 2);
    endTally(&tally);
}

// Space-Saving's promises against the true counts of streams that overflow small tallies, with
// counts added one or several at a time: no count is low; none is high by more than its own
// error, nor its error more than the tally's bound; every text counted more often than the bound
// is kept. The bound is exact, neither more nor less: a text that took a place met only once is
// high by just that much.
TEST(Tally, SpaceSavingBoundsHoldAgainstTheTrueCounts) {
    Tally tally;
    ASSERT_TRUE(startTally(&tally, 2, 32, false));
    for (const char* text : {"a", "b", "c"})
        addToTally(&tally, text, -1);
    ASSERT_FALSE(tallyExact(&tally));
    EXPECT_EQ(tallyErrorBound(&tally), 1);
    std::size_t c = rankedItems(&tally)[0];
    EXPECT_EQ(tallyText(&tally, c), "c");
    EXPECT_EQ(tally.items[c].count, 2);
    EXPECT_EQ(tally.items[c].error, 1);

    std::mt19937 random(23);
    for (std::size_t capacity : {1, 2, 5, 20}) {
        for (int round = 0; round < 25; ++round) {
            endTally(&tally);
            ASSERT_TRUE(startTally(&tally, capacity, 32, false));
            std::map<std::string, std::int64_t> truth;
            for (int i = 0; i < 300; ++i) {
                // A skewed stream: low numbers far more often than high ones.
                std::string text = "t" + std::to_string(random() % 8 * (random() % 8));
                std::int64_t count = 1 + static_cast<std::int64_t>(random() % 3);
                addToTally(&tally, text, -1, count);
                truth[text] += count;
            }
            std::int64_t bound = tallyErrorBound(&tally);
            std::set<std::string> kept;
            for (std::size_t i = 0; i < tally.size; ++i) {
                const TallyItem& item = tally.items[i];
                std::string text(tallyText(&tally, i));
                std::int64_t real = truth[text];
                kept.insert(text);
                EXPECT_GE(item.count, real) << text;
                EXPECT_LE(item.count - item.error, real) << text;
                EXPECT_LE(item.error, bound) << text;
                EXPECT_LE(item.count - real, bound) << text;
            }
            for (const auto& [text, real] : truth)
                if (real > bound) {
                    EXPECT_TRUE(kept.count(text) == 1) << text << ' ' << real << ' ' << bound;
                }
        }
    }
    endTally(&tally);
}

// A full tally cut into shards keeps Space-Saving's bounds against the true counts with its
// shards counted on threads of their own at the same time: no count low, none high by more than
// the bound, every text counted more often than the bound kept. Before it is full it is exact.
TEST(Tally, ShardsCountedAtOnceKeepTheBounds) {
    constexpr std::size_t Capacity = TallyShards * MinShardItems;
    Tally tally;
    ASSERT_TRUE(startTally(&tally, Capacity, 32, true));
    EXPECT_FALSE(shardTally(&tally)); // not full
    for (std::size_t i = 0; i < Capacity; ++i)
        addToTally(&tally, "first " + std::to_string(i), static_cast<int>(i % 24));
    EXPECT_TRUE(tallyExact(&tally));
    ASSERT_TRUE(shardTally(&tally));
    EXPECT_TRUE(tallyExact(&tally));
    std::mt19937 random(5);
    std::map<std::string, std::int64_t> truth;
    for (std::size_t i = 0; i < Capacity; ++i)
        truth["first " + std::to_string(i)] = 1;
    // A skewed stream of many more texts than the capacity, cut by shard.
    std::vector<std::pair<std::string, std::int64_t>> byShard[TallyShards];
    for (int i = 0; i < 60000; ++i) {
        std::string text = "t" + std::to_string(random() % 300 * (random() % 40));
        std::int64_t count = 1 + static_cast<std::int64_t>(random() % 3);
        truth[text] += count;
        byShard[tallyShardOf(tallyHash(&tally, text))].emplace_back(text, count);
    }
    std::vector<std::thread> threads;
    for (const auto& texts : byShard)
        threads.emplace_back([&tally, &texts] {
            for (const auto& [text, count] : texts)
                addToShard(&tally, text, tallyHash(&tally, text), 3, count);
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_FALSE(tallyExact(&tally));
    EXPECT_EQ(tally.size, Capacity);
    std::int64_t bound = tallyErrorBound(&tally);
    EXPECT_GT(bound, 0);
    std::set<std::string> kept;
    for (std::size_t i = 0; i < tally.size; ++i) {
        const TallyItem& item = tally.items[i];
        std::string text(tallyText(&tally, i));
        std::int64_t real = truth[text];
        EXPECT_TRUE(kept.insert(text).second) << text << " kept twice";
        EXPECT_GE(item.count, real) << text;
        EXPECT_LE(item.count - item.error, real) << text;
        EXPECT_LE(item.error, bound) << text;
    }
    for (const auto& [text, real] : truth)
        if (real > bound) {
            EXPECT_TRUE(kept.count(text) == 1) << text << ' ' << real << ' ' << bound;
        }
    endTally(&tally);
}

// A crafted log of more distinct messages than are counted exactly, two of them frequent: the
// frequent ones head the table with counts within the bound JSON gives, every row's error is
// within it, and the figures are the same on one processor as on all.
TEST_F(Stats, TheBoundOfEstimatesHoldsOnACraftedLogWhateverTheProcessors) {
    std::string bytes;
    std::map<std::string, std::int64_t> truth;
    for (int i = 0; i < 48000; ++i) {
        std::string message = i % 8 == 0    ? "often backup"
                              : i % 13 == 0 ? "often login"
                                            : "once " + std::to_string(i);
        ++truth[message];
        bytes += handEntry(at(1 + i % 28, i % 24, "alice", message));
    }
    writeFile(path("crafted.log"), bytes);
    testkit::RunResult all = runProgram(TALLYSET_EXE, {"stats", "-o", "json", path("crafted.log")});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    testkit::RunResult one =
        runProgram("/usr/bin/env", {"taskset", "-c", "0", TALLYSET_EXE, "stats", "-o", "json",
                                    path("crafted.log")});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(one.out == all.out);
    std::string rows =
        jsonFigure({"--top", "100000", path("crafted.log")},
                   "'%s %d' % (d['messages']['exact'], d['messages']['max_error']) + "
                   "''.join('\\n%s|%d|%d' % (r['message'], r['count'], r['error']) "
                   "for r in d['messages']['rows'])");
    std::istringstream lines(rows);
    std::string head;
    std::getline(lines, head);
    ASSERT_EQ(head.substr(0, 6), "False ") << head;
    std::int64_t bound = std::stoll(head.substr(6));
    EXPECT_GT(bound, 0);
    std::vector<std::string> order;
    for (std::string line; std::getline(lines, line);) {
        std::size_t bar = line.find('|');
        std::size_t second = line.find('|', bar + 1);
        std::string message = line.substr(0, bar);
        std::int64_t count = std::stoll(line.substr(bar + 1, second - bar - 1));
        std::int64_t error = std::stoll(line.substr(second + 1));
        std::int64_t real = truth[message];
        EXPECT_GE(count, real) << message;
        EXPECT_LE(count - error, real) << message;
        EXPECT_LE(error, bound) << message;
        order.push_back(message);
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "often backup");
    EXPECT_EQ(order[1], "often login");
}

// A double quote or an apostrophe of a log's text never stands raw in the page, neither in an
// element's text (a message's cell) nor in an attribute (a bar's label), where it would end the
// value and let the rest of the text write attributes of its own.
TEST_F(Stats, PageEscapesQuotesInTextAndAttributes) {
    std::string log = logOf("quotes.log", {at(1, 8, "q\"u'o", "m\"e's onload=\"x\""),
                                           at(1, 9, "q\"u'o", "m\"e's onload=\"x\"")});
    testkit::RunResult run = runProgram(TALLYSET_EXE, {"stats", "--format", "html", log});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& html = run.out;
    for (const char* raw : {"q\"u", "u'o", "m\"e", "e's", "=\"x"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    EXPECT_NE(html.find("data-label=\"q&quot;u&#39;o\""), std::string::npos);
    EXPECT_NE(html.find("m&quot;e&#39;s onload=&quot;x&quot;"), std::string::npos);
}

} // namespace
