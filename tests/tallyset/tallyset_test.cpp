// tallyset end to end: the built program run on logs built by hand or by marklet.
#include "testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testkit::csvMessage;
using testkit::csvMessages;
using testkit::HandEntry;
using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
using testkit::splitLines;
using testkit::writeFile;

// TALLYSET_EXE is a macro the build has to define as the path of the program under test. Going
// through one function gives the tests that use runProgram and the two that fork and exec by
// themselves the same binary.
const char* tallyset() {
    return TALLYSET_EXE;
}

// Runs python3 on a script that reads the JSON in file; answers what it prints.
std::string python(const std::string& script, const std::string& file) {
    // With -c, python puts the script's first argument in sys.argv[1], so that is where each
    // script finds the file. An exception in the script, such as JSON that does not parse or bytes
    // that are no strict UTF-8, ends python with a status other than 0 and so fails the calling
    // test here, before its output is compared.
    testkit::RunResult run = runProgram("/usr/bin/env", {PYTHON_EXE, "-c", script, file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

// Fills the date, node and text fields of a HandEntry and leaves the rest, such as the version
// word and the key, at their defaults. It checks nothing, so a test can build dates the calendar
// has not: 1995-02-30 in the fixture, month 13 with hour 99 in the JSON test.
HandEntry entryOf(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                  std::uint16_t minute, std::uint16_t second, const std::string& node,
                  const std::string& login, const std::string& message) {
    HandEntry entry;
    entry.year = year;
    entry.month = month;
    entry.day = day;
    entry.hour = hour;
    entry.minute = minute;
    entry.second = second;
    entry.nodeAddress = node;
    entry.loginName = login;
    entry.message = message;
    return entry;
}

// The text by which these tests know a header entry. It is compared as a whole with what marklet
// itself writes, in the follower tests and in the rotation count, so it has to match that text
// byte for byte; a difference there would count headers as ordinary messages.
const std::string HeaderText = "Tallyset created by Ostrane Software's Marklet 1.0";

class TallysetTest : public testkit::TempDirTest {
  protected:
    // A log of five entries: the header, three in a row around midnight, one with no valid date.
    std::string fixtureLog() {
        // Each entry takes 331 bytes, so the five stand at offsets 0, 331, 662, 993 and 1324,
        // which the JSON test expects by number. Login names and nodes repeat in different case
        // (alice and ALICE, 0000AABBCCDD and 0000aabbccdd) and "Backup" and "backup" differ too,
        // so that the filters' handling of case shows. Changing an entry changes the index lists
        // and counts of several tests.
        std::string log = path("fixture.log");
        writeFile(
            log,
            handEntry(entryOf(1995, 3, 14, 9, 5, 7, "00001B8A2C4F", "GUEST", HeaderText)) +
                handEntry(
                    entryOf(1995, 3, 14, 23, 59, 59, "00001B8A2C4F", "alice", "Backup started")) +
                handEntry(entryOf(1995, 3, 15, 0, 0, 0, "0000AABBCCDD", "Bob", "backup finished")) +
                handEntry(
                    entryOf(1995, 3, 16, 12, 0, 0, "0000aabbccdd", "ALICE", "Printer jammed")) +
                handEntry(entryOf(1995, 2, 30, 10, 0, 0, "00001B8A2C4F", "carol", "Odd clock")));
        return log;
    }
};

TEST_F(TallysetTest, ShowFiltersPickTheEntriesTheyName) {
    std::string log = fixtureLog();
    // The messages in the order of the log. The cases below name their expected entries by index
    // into this list, so {1, 3} stands for "Backup started" and "Printer jammed".
    const std::vector<std::string> all = {HeaderText, "Backup started", "backup finished",
                                          "Printer jammed", "Odd clock"};
    struct Case {
        std::vector<std::string> options;
        std::vector<int> expected;
    };
    // The start of a range belongs to it and the end does not: entry 2 is of 1995-03-15 00:00:00,
    // so --since 1995-03-15 gives it and --until 1995-03-15 stops at entry 1. Values of one
    // repeated option are alternatives, while different options must all hold: --grep jammed with
    // --user bob finds nothing, as that entry is ALICE's. A --user value has to be the whole name,
    // so "ali" finds nothing.
    const Case cases[] = {
        {{}, {0, 1, 2, 3, 4}},
        {{"--since", "1995-03-15"}, {2, 3}},
        {{"--until", "1995-03-15"}, {0, 1}},
        {{"--since", "1995-03-14 23:59:59", "--until", "1995-03-15T00:00:01"}, {1, 2}},
        {{"--since", "1995-03-14"}, {0, 1, 2, 3}}, // no valid date: outside every range
        {{"--user", "alice"}, {1, 3}},
        {{"--user", "bob", "--user", "CAROL"}, {2, 4}},
        {{"--user", "ali"}, {}},
        {{"--node", "0000AABBCCDD"}, {2, 3}},
        {{"--node", "00001b8a2c4f", "--user", "guest"}, {0}},
        // The forms admins copy, in either case.
        {{"--node", "00:00:aa:bb:cc:dd"}, {2, 3}},
        {{"--node", "00-00-AA-BB-CC-DD"}, {2, 3}},
        {{"--node", "0000.aabb.CCDD"}, {2, 3}},
        {{"--node", "00:00:1B:8A:2C:4F", "--node", "0000.AABB.CCDD"}, {0, 1, 2, 3, 4}},
        // Times as people write them.
        {{"--since", "1995-03-16 9:00"}, {3}},
        {{"--since", "1995-03-14 9:05:08", "--until", "1995-03-15 0:00"}, {1}},
        {{"--grep", "backup"}, {2}},
        {{"--grep", "backup", "--ignore-case"}, {1, 2}},
        {{"--user", "alice", "--grep", "Printer"}, {3}},
        {{"--grep", "nothing like it"}, {}},
        {{"--grep", "backup", "--invert-match"}, {0, 1, 3, 4}},
        {{"--grep", "Printer", "--grep", "finished"}, {2, 3}},
        {{"--grep", "Printer", "--grep", "B.ckup"}, {1, 3}}, // a fixed text and an expression
        {{"--grep", "jammed", "--user", "bob"}, {}},
        {{"--grep", "jammed", "--user", "alice"}, {3}},
    };
    // The fixture is shown entry by entry; the same entries many times over are shown in parts
    // on several threads, where an entry without a fixed text is passed over first.
    std::string large = path("large.log");
    // 2000 copies of five entries make 10000 entries, or 3310000 bytes. The number has to stay
    // large enough for show to take its way of several threads; with few copies both rounds of the
    // loop below would test the same path.
    constexpr int Copies = 2000;
    std::string many;
    for (int i = 0; i < Copies; ++i)
        many += readFile(log);
    writeFile(large, many);
    for (const Case& c : cases) {
        // Each case runs on the single fixture and on the large log. The expected list for the
        // large one is the small one repeated copy after copy, so parts joined in the wrong order,
        // dropped or doubled at a seam fail the comparison as well.
        for (int copies : {1, Copies}) {
            std::vector<std::string> args = {"show", "--format", "csv"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(copies == 1 ? log : large);
            testkit::RunResult run = runProgram(tallyset(), args);
            std::vector<std::string> expected;
            for (int copy = 0; copy < copies; ++copy)
                for (int i : c.expected)
                    expected.push_back(all[i]);
            std::string what = ::testing::PrintToString(c.options) + std::to_string(copies);
            EXPECT_EQ(run.exitCode, 0) << what << run.err;
            // EXPECT_TRUE on the comparison, in place of EXPECT_EQ, keeps a failure from printing
            // two lists of up to 10000 messages; what names the options and the number of copies
            // instead.
            EXPECT_TRUE(csvMessages(run.out) == expected) << what;
        }
    }
}

TEST_F(TallysetTest, ShowRefusesBadCommandLinesAndMissingLogs) {
    std::string log = fixtureLog();
    // A name of more than 4096 bytes does not go with the lines of several logs.
    std::string longName;
    // 2048 times "./" is 4096 bytes, so with the log's own path behind it the name is over the
    // limit. The cases with longName expect status 2 and not the 3 of a missing log, which shows
    // that the name is refused for its length and not for what opening it gives.
    for (int i = 0; i < 2048; ++i)
        longName += "./";
    longName += log;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 is for a command line that is refused, 3 for a log that is not there. Several node
    // cases have twelve hex digits and fail on their form alone: 0:00:1b:8a:2c:4ff has groups of
    // unequal size, 000.01b8a.2c4f splits 3-5-4 and 00:00-1b:8a:2c:4f mixes two separators. The
    // two longName cases put the name last and first, so the refusal must not depend on its place.
    const Case cases[] = {
        {{"show", "--since", "1995-02-30", log}, 2},
        {{"show", "--until", "1995-03-14T24:00:00", log}, 2},
        {{"show", "--node", "00001B8A2C4", log}, 2},
        {{"show", "--node", "00001B8A2C4G", log}, 2},
        {{"show", "--node", "00:00:1b:8a:2c", log}, 2},
        {{"show", "--node", "00:00:1b:8a:2c:4f:", log}, 2},
        {{"show", "--node", "00:00-1b:8a:2c:4f", log}, 2},
        {{"show", "--node", "0:00:1b:8a:2c:4ff", log}, 2},
        {{"show", "--node", "0000.1b8a-2c4f", log}, 2},
        {{"show", "--node", "000.01b8a.2c4f", log}, 2},
        {{"show", "--node", "00.00.1b.8a.2c.4f", log}, 2},
        {{"show", "--node", "0x001b8a2c4f", log}, 2},
        {{"show", "--since", "1995-03-16", "--until", "1995-03-15", log}, 2},
        {{"show", "--format", "xml", log}, 2},
        {{"show"}, 2},
        {{"show", "--follow", log, log}, 2},
        {{"show", "--bogus", log}, 2},
        {{"frobnicate", log}, 2},
        {{"show", path("missing.log")}, 3},
        {{"show", "--count", log, longName}, 2},
        {{"show", "-o", "json", longName, log}, 2},
    };
    for (const Case& c : cases) {
        testkit::RunResult run = runProgram(tallyset(), c.args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exitCode, c.status) << what;
        // Standard output has to stay empty even where a good log stands before the bad argument,
        // as in --count log longName. So the whole command line is judged before the first log is
        // shown.
        EXPECT_EQ(run.out, "") << what;
        // rfind with position 0 can match at the start alone, so this asks whether the message
        // begins with the program's name without searching the rest of it.
        EXPECT_EQ(run.err.rfind("tallyset: ", 0), 0u) << what << run.err;
    }
}

// Every reader looks at a log's first entries before it shows any: a log written under another
// key than the setting's is refused with status 5 and nothing on standard output, the setting
// named and the key never shown; a log under the key in force, with or without its header
// entry, its texts as wide as their fields or not, is read.
TEST_F(TallysetTest, ReadersRefuseALogWrittenUnderAnotherKey) {
    const std::string other = "Another Station's Key";
    // With the digit that entries() appends, the message case below passes wideMessage.substr(1),
    // which is 254 characters and one digit, so 255 in all. Passing wideMessage whole would give
    // 256.
    const std::string wideLogin(47, 'w');
    const std::string wideMessage(255, 'm');
    // Three entries whose messages differ by a digit at the end, "job 0" to "job 2", all written
    // under the given key. There is no header among them, so the caller puts one in front where
    // the case needs it.
    auto entries = [](const std::string& key, const std::string& login,
                      const std::string& message) {
        std::string bytes;
        for (int i = 0; i < 3; ++i)
            bytes +=
                handEntry({.loginName = login, .message = message + std::to_string(i), .key = key});
        return bytes;
    };
    auto header = [](const std::string& key) {
        return handEntry({.loginName = "ROOT", .message = HeaderText, .key = key});
    };
    const std::string defaultKey = HandEntry{}.key;
    struct Log {
        const char* what;
        std::string bytes;
        bool refused;
    };
    // The zeroed case blanks its first entry from byte 27 to the end, 27 + 304 = 331, so that
    // entry has no text to judge a key by and the reader must go on to the ones after it. An empty
    // log has nothing that speaks against the key, so it is read with status 0.
    const Log logs[] = {
        {"a header under another key", header(other) + entries(other, "GUEST", "job "), true},
        {"no header, entries under another key", entries(other, "GUEST", "job "), true},
        {"a zeroed entry, then entries under another key",
         handEntry().replace(27, 304, std::string(304, '\0')) + entries(other, "GUEST", "job "),
         true},
        {"a header under the key", header(defaultKey) + entries(defaultKey, "GUEST", "job "),
         false},
        {"no header, entries under the key", entries(defaultKey, "GUEST", "job "), false},
        {"texts as wide as their fields, under the key",
         entries(defaultKey, wideLogin, wideMessage.substr(1)), false},
        {"an empty log", "", false},
    };
    const std::string log = path("apps.log");
    const std::string cursor = path("apps.cursor");
    // The last reader is a marker and not a real command line: runProgram starts no shell, so "<"
    // would reach the program as an argument. The loop knows it by the "-" in second place and
    // runs a shell instead; its other words serve the failure text.
    const std::vector<std::vector<std::string>> readers = {
        {"show", log},          {"show", "-n", "1", log}, {"show", "--count", log},
        {"show", "-r", log},    {"stats", log},           {"show", "--cursor-file", cursor, log},
        {"show", "-", "<", log}};
    for (const Log& l : logs) {
        for (const auto& reader : readers) {
            // Log and cursor file are set up anew for each run. A cursor left by an earlier
            // accepted run could otherwise make the next one begin behind the first entries, and
            // the result would depend on the order of the cases.
            writeFile(log, l.bytes);
            std::remove(cursor.c_str());
            std::string what = std::string(l.what) + " " + ::testing::PrintToString(reader);
            testkit::RunResult run;
            if (reader[1] == "-") {
                // After sh -c and the script, the next arguments become $0 and $1, here the
                // program and the log. Passing them this way keeps the paths out of the script's
                // text, so no character in them needs quoting; exec makes the status that of
                // tallyset itself.
                run = runProgram("/bin/sh", {"-c", "exec \"$0\" show - <\"$1\"", tallyset(), log});
            } else {
                run = runProgram(tallyset(), reader);
            }
            // For a log that is to be read, the status alone is checked. What the readers print
            // differs from one to the next, and other tests compare it.
            if (!l.refused) {
                EXPECT_EQ(run.exitCode, 0) << what << run.err;
                continue;
            }
            EXPECT_EQ(run.exitCode, 5) << what << run.err;
            EXPECT_EQ(run.out, "") << what;
            EXPECT_NE(run.err.find(": wrong key setting: "), std::string::npos) << what << run.err;
            EXPECT_NE(run.err.find("the built-in key (neither MARKLET_KEY nor MARKLET_KEY_FILE "
                                   "is set)"),
                      std::string::npos)
                << what << run.err;
        }
    }
    // A follower refuses at its start, as it would otherwise wait for ever.
    writeFile(log, entries(other, "GUEST", "job "));
    // timeout ends a follower that goes on waiting after ten seconds and then answers 124 itself.
    // A follower that does not refuse therefore fails the check for status 5 and does not hang the
    // test run.
    testkit::RunResult follow =
        runProgram("/usr/bin/timeout", {"10", tallyset(), "show", "-f", log});
    EXPECT_EQ(follow.exitCode, 5) << follow.err;
    EXPECT_EQ(follow.out, "");
    // Each setting is named as what it is; the key is not shown.
    writeFile(log, entries(defaultKey, "GUEST", "job "));
    writeFile(path("station.key"), other + "\n");
    // The roles are turned round here: the log is now under the built-in key and the setting holds
    // the other one. The second of each pair is the text that has to name the setting, with the
    // path added where the key came from a file.
    const std::pair<std::string, std::string> settings[] = {
        {"MARKLET_KEY", "the key of MARKLET_KEY;"},
        {"MARKLET_KEY_FILE", "the key of MARKLET_KEY_FILE (" + path("station.key") + ");"}};
    for (const auto& [name, named] : settings) {
        testkit::RunOptions options;
        // The same key reaches the program in two ways: as the variable's own value, or through
        // the path of a file that holds it followed by a newline.
        options.setEnv = {{name, name == "MARKLET_KEY" ? other : path("station.key")}};
        for (const char* command : {"show", "stats"}) {
            testkit::RunResult run = runProgram(tallyset(), {command, log}, options);
            EXPECT_EQ(run.exitCode, 5) << name << " " << command;
            EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
            // "Station's" is a piece of the other key, so finding it in the message would mean
            // that the key was printed, even if only in part.
            EXPECT_EQ(run.err.find("Station's"), std::string::npos) << run.err;
        }
    }
    // A key file that cannot be had is named, with the reason.
    testkit::RunOptions missing;
    missing.setEnv = {{"MARKLET_KEY_FILE", path("missing.key")}};
    testkit::RunResult refused = runProgram(tallyset(), {"show", log}, missing);
    EXPECT_EQ(refused.exitCode, 5);
    // The whole message is compared and not a part of it, so the path, the name of the setting and
    // the system's reason have to stand in this order and nothing may follow them.
    EXPECT_EQ(refused.err, "tallyset: " + path("missing.key") +
                               ": the key file that MARKLET_KEY_FILE names cannot be opened: No "
                               "such file or directory\n");
}

TEST_F(TallysetTest, ReportAndCsvAreTheTranslatorsLines) {
    // The small log is formed entry by entry, the long one in parts on several threads.
    std::string small = fixtureLog();
    // The fixture is read before the torn tail is added to it. The large log is made of these
    // whole entries with one tail at its very end; a tail inside each copy would put the entries
    // after it out of step.
    std::string fixture = readFile(small);
    std::string tornTail = handEntry().substr(0, 40);
    writeFile(small, fixture + tornTail);
    std::string large = path("large.log");
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += fixture;
    writeFile(large, many + tornTail);
    for (const std::string& log : {small, large}) {
        for (auto [format, translator] :
             {std::pair{"report", testkit::fennix()}, std::pair{"csv", testkit::fennixcd()}}) {
            std::string translated = log + "." + format;
            // The translators take the log and the name of the file to write. Their result for the
            // same bytes, torn entry included, is what show has to match, so the test keeps no
            // expected text of its own.
            ASSERT_EQ(runProgram(translator, {log, translated}).exitCode, 0);
            testkit::RunResult run = runProgram(tallyset(), {"show", "--format", format, log});
            // The torn entry is written as the translators write it, and named as damage.
            EXPECT_EQ(run.exitCode, 4) << run.err;
            // The place named is where the torn entry begins: the log's size less the 40 bytes of
            // the tail. For the small log that is 5 * 331 = 1655, for the large one 3310000.
            EXPECT_EQ(run.err, "tallyset: " + log + ": the last entry, at byte " +
                                   std::to_string(testkit::fileSize(log) - 40) +
                                   ", is torn: 40 of its 331 bytes are there\n");
            EXPECT_TRUE(run.out == readFile(translated)) << format << " " << log;
        }
    }
}

TEST_F(TallysetTest, ShowNamesAWrongVersionWordAndWritesTheEntriesAroundIt) {
    HandEntry wrong;
    wrong.version = 102;
    std::string plain = handEntry();
    struct Case {
        std::size_t entries;
        std::size_t wrongAt;
    };
    // A short log, and a long one whose lines are formed in parts, the wrong entry in a late one.
    for (Case c : {Case{4, 2}, Case{10000, 9000}}) {
        std::string log = path("log");
        std::string bytes;
        for (std::size_t i = 0; i < c.entries; ++i)
            bytes += i == c.wrongAt ? handEntry(wrong) : plain;
        writeFile(log, bytes);
        testkit::RunResult run = runProgram(tallyset(), {"show", "--format", "json", log});
        EXPECT_EQ(run.exitCode, 4) << c.entries;
        // One line is missing, that of the wrong entry; those before and after it are all there.
        // The entry keeps its 331 bytes, so the ones behind it are still in step.
        EXPECT_EQ(splitLines(run.out).size(), c.entries - 1);
        EXPECT_EQ(run.err, "tallyset: " + log + ": wrong version word 102 in the entry at byte " +
                               std::to_string(c.wrongAt * 331) + "\n");
    }
}

TEST_F(TallysetTest, JsonStringsAreUtf8WithCp437AndControlCharacters) {
    std::string log = path("log");
    // Some literals are split because a hex escape takes in every hex digit that follows: "\xe1e"
    // would be read as one character too large for a byte. The first two entries hold the same
    // name in code page 437 and in UTF-8, where \x94 and \xc3\xb6 are both U+00F6, so they have to
    // come out alike.
    writeFile(log, handEntry(entryOf(1995, 3, 14, 9, 5, 7, "00001B8A2C4F", "J\x94rg",
                                     "Gr\x81\xe1"
                                     "e \x9c"
                                     "5 \xb0")) + // code page 437
                       handEntry(entryOf(2024, 2, 29, 23, 0, 1, "00001B8A2C4F", "j\xc3\xb6rg",
                                         "Gr\xc3\xbc\xc3\x9f"
                                         "e \xe2\x82\xac")) + // UTF-8
                       handEntry(entryOf(1995, 13, 1, 99, 0, 0, "00001B8A2C4F", "x",
                                         "tab\there \"q\" back\\slash \x01\x1b\x7f")));
    std::string out = path("out.jsonl");
    testkit::RunResult run = runProgram(tallyset(), {"show", "--format", "json", log});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    writeFile(out, run.out);
    // JSON allows no bare control character in a string. The newlines that end the lines are the
    // one exception here; the tab, \x01 and \x1b of the third message have to arrive as escapes.
    for (char c : run.out)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << "raw control byte";
    // ascii() writes every character beyond ASCII as an escape, so the comparison does not depend
    // on the encoding python gives its own output. The third entry has no valid date, so its
    // timestamp is null, yet date and time still show the numbers as they stand: month 13 gives
    // 19951301 and hour 99 gives 99:00:00.
    std::string seen =
        python("import json, sys\n"
               "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
               "    d = json.loads(line)\n"
               "    print(ascii([d['offset'], d['timestamp'], d['date'], d['time'], d['node'],\n"
               "                 d['login'], d['message']]))\n",
               out);
    EXPECT_EQ(seen,
              "[0, '1995-03-14T09:05:07', '19950314', '09:05:07', '00001B8A2C4F', 'J\\xf6rg', "
              "'Gr\\xfc\\xdfe \\xa35 \\u2591']\n"
              "[331, '2024-02-29T23:00:01', '20240229', '23:00:01', '00001B8A2C4F', "
              "'j\\xf6rg', 'Gr\\xfc\\xdfe \\u20ac']\n"
              "[662, None, '19951301', '99:00:00', '00001B8A2C4F', 'x', "
              "'tab\\there \"q\" back\\\\slash \\x01\\x1b\\x7f']\n");
}

// Several logs: --count writes a line for each log it counted, its name before the count as
// grep -c does (made safe for a terminal; standard input as grep names it), and the total
// last; a log that cannot be read has no line, a damaged one is counted. JSON Lines of several
// logs begin each object with the log's name as a JSON string; of one log they are as before.
TEST_F(TallysetTest, SeveralLogsNameTheirCountsAndTheirJsonLines) {
    std::string log = fixtureLog();
    // The name holds a double quote, a backslash and a newline. In the count lines the newline
    // alone is replaced, by \x0A, so that one log keeps to one line; in JSON all three need an
    // escape.
    std::string odd = path("b\"\\\n.log");
    writeFile(odd, handEntry() + handEntry());
    std::string damaged = path("damaged.log");
    HandEntry wrong;
    wrong.version = 7;
    writeFile(damaged, handEntry() + handEntry(wrong) + handEntry());
    std::string missing = path("missing.log");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // -n limits each log by itself: of 5 and 2 entries, -n 3 counts 3 and 2, so the total is 5.
    // The damaged log has three entries, and the one with the wrong version word is not counted,
    // which leaves 2. Where a missing log and a damaged one come together, the missing log's
    // status 3 wins over 4.
    const Case cases[] = {
        {{"--count", log}, 0, "5\n"},
        {{"--count", log, odd}, 0, log + ":5\n" + path("b\"\\\\x0A.log") + ":2\ntotal:7\n"},
        {{"--count", "-n", "3", log, odd},
         0,
         log + ":3\n" + path("b\"\\\\x0A.log") + ":2\ntotal:5\n"},
        {{"--count", "-g", "ackup", log, damaged}, 4, log + ":2\n" + damaged + ":2\ntotal:4\n"},
        {{"--count", "-g", "ackup", log, missing, damaged},
         3,
         log + ":2\n" + damaged + ":2\ntotal:4\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"show"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testkit::RunResult run = runProgram(tallyset(), args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exitCode, c.status) << what;
        EXPECT_EQ(run.out, c.out) << what << run.err;
    }
    // The same log is given once by name and once on standard input, so both counts are 5 and the
    // total is 10; nothing is counted once because it was seen before.
    testkit::RunResult input = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" show --count \"$1\" - < \"$1\"", tallyset(), log});
    EXPECT_EQ(input.out, log + ":5\n(standard input):5\ntotal:10\n") << input.err;

    // With a single log, each object has to begin with offset, so programs that read the output of
    // one log meet no new first member.
    testkit::RunResult one = runProgram(tallyset(), {"show", "-o", "json", odd});
    for (const std::string& line : splitLines(one.out))
        EXPECT_EQ(line.rfind("{\"offset\":", 0), 0u) << line;
    std::string out = path("out.jsonl");
    for (bool reverse : {false, true}) {
        std::vector<std::string> args = {"show", "-o", "json", log, odd};
        if (reverse) args.push_back("--reverse");
        testkit::RunResult several = runProgram(tallyset(), args);
        ASSERT_EQ(several.exitCode, 0) << several.err;
        writeFile(out, several.out);
        // Python's dictionaries keep the order in which the members were read, so list(d)[0] tells
        // which one came first. unicode_escape turns the name's newline into \n and doubles its
        // backslash; without it the name would break the printed line in two.
        std::string seen =
            python("import json, sys\n"
                   "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
                   "    d = json.loads(line)\n"
                   "    name = d['log'].split('/')[-1].encode('unicode_escape').decode()\n"
                   "    print(list(d)[0], name, d['offset'], d['message'])\n",
                   out);
        std::string forward = "log fixture.log 0 " + std::string(HeaderText) +
                              "\nlog fixture.log 331 Backup started\n"
                              "log fixture.log 662 backup finished\n"
                              "log fixture.log 993 Printer jammed\n"
                              "log fixture.log 1324 Odd clock\n";
        std::string backward = "log fixture.log 1324 Odd clock\n"
                               "log fixture.log 993 Printer jammed\n"
                               "log fixture.log 662 backup finished\n"
                               "log fixture.log 331 Backup started\n"
                               "log fixture.log 0 " +
                               std::string(HeaderText) + "\n";
        std::string oddLines = reverse ? "log b\"\\\\\\n.log 331 Backup finished\n"
                                         "log b\"\\\\\\n.log 0 Backup finished\n"
                                       : "log b\"\\\\\\n.log 0 Backup finished\n"
                                         "log b\"\\\\\\n.log 331 Backup finished\n";
        // --reverse turns the entries round within each log but leaves the logs in the order of
        // the command line. The fixture's five lines therefore come before those of the odd log in
        // both rounds.
        EXPECT_EQ(seen, (reverse ? backward : forward) + oddLines);
    }
}

// examples/marklet-at writes entries of a chosen date through marklet's own run, for a test or a
// demonstration: a new log's header entry and each message carry that date, and show's times
// choose among them; a date the calendar has not is refused and writes nothing.
TEST_F(TallysetTest, MarkletAtWritesEntriesOfTheDateItIsGiven) {
    std::string log = path("days.log");
    // The date may be parted from the time by a space or a T. The first call also creates the log,
    // so it writes two entries, the header and the message, both of the date given.
    for (const char* when : {"2026-12-21 09:00:00", "2026-12-22T10:30:05", "2026-12-23 23:59:59"}) {
        testkit::RunResult run = runProgram(MARKLET_AT_EXE, {when, log, std::string("at ") + when});
        EXPECT_EQ(run.exitCode, 0) << when << run.err;
    }
    // The forms are stricter than those of show: an hour of one digit is refused here, while
    // show's --since takes 9:00. The check that these calls wrote nothing comes further down,
    // where the log must have four lines.
    for (const char* wrong : {"2026-02-30 09:00:00", "2026-12-21 9:00:00", "2026-12-21", "x"}) {
        testkit::RunResult run = runProgram(MARKLET_AT_EXE, {wrong, log, "never"});
        EXPECT_EQ(run.exitCode, 1) << wrong;
        EXPECT_NE(run.err.find("usage: marklet-at"), std::string::npos) << run.err;
    }
    testkit::RunResult all = runProgram(tallyset(), {"show", log});
    std::vector<std::string> lines = splitLines(all.out);
    // Three messages and one header. ASSERT stops the test here if lines are missing, as the
    // checks below index into the list.
    ASSERT_EQ(lines.size(), 4u) << all.out;
    EXPECT_EQ(lines[0].substr(0, 19), "2026-12-21 09:00:00");
    EXPECT_NE(lines[0].find(HeaderText), std::string::npos);
    EXPECT_EQ(lines[1].substr(0, 19), "2026-12-21 09:00:00");
    EXPECT_EQ(lines[2].substr(0, 19), "2026-12-22 10:30:05");
    EXPECT_EQ(lines[3].substr(0, 19), "2026-12-23 23:59:59");
    // The end of the range is the very second of the last entry, and the end does not belong to
    // the range. So only the entry of the 22nd is left.
    testkit::RunResult chosen =
        runProgram(tallyset(), {"show", "-S", "2026-12-22", "-U", "2026-12-23 23:59:59", log});
    EXPECT_EQ(splitLines(chosen.out).size(), 1u) << chosen.out;
    EXPECT_NE(chosen.out.find("at 2026-12-22T10:30:05"), std::string::npos) << chosen.out;
}

TEST_F(TallysetTest, CheckTellsWhatIsWrongWithALog) {
    HandEntry header;
    header.message = HeaderText;
    HandEntry late = entryOf(1996, 1, 2, 3, 4, 5, "00001B8A2C4F", "GUEST", "later");
    HandEntry wrong;
    wrong.version = 102;
    std::string unterminated = handEntry(late);
    // Byte 330 is the last of the entry's 331 and the last of its message field. Filling it takes
    // away the zero byte that ends the text.
    unterminated[330] = 'x';
    std::string plain = handEntry();
    std::string bigLog = handEntry(header);
    // The header and 12670 plain entries make 12671 in all, so the first wrong entry stands at
    // 12671 * 331 = 4194101. The number is chosen with the size of check's read blocks in mind;
    // another one would move the findings away from the border between two blocks.
    for (int i = 1; i < 12671; ++i)
        bigLog += plain;
    bigLog += handEntry(wrong) + handEntry(wrong) + unterminated + plain + plain + handEntry(late) +
              plain.substr(0, 5);
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string findings; // entries, header_first, first, last, wrong, torn, unterminated
    };
    // The findings are what the python script further down prints, in the order the struct names.
    // An unterminated message is given by the place of its text and not of its entry: the second
    // entry begins at 331 and its message 75 bytes later, so 406. In the long log the entry is at
    // 4194763 and the finding at 4194838. An empty log has no header, yet that is no problem,
    // while a log that begins with an ordinary entry has one.
    const Case cases[] = {
        {"clean", handEntry(header) + handEntry(late), 0,
         "2 True 1995-03-14T09:05:07 1996-01-02T03:04:05 [] 0 []"},
        {"empty", "", 0, "0 False None None [] 0 []"},
        {"torn", handEntry(header) + handEntry(late) + handEntry().substr(0, 8), 1,
         "2 True 1995-03-14T09:05:07 1996-01-02T03:04:05 [] 8 []"},
        {"wrong version", handEntry(header) + handEntry() + handEntry(wrong) + handEntry(late), 1,
         "3 True 1995-03-14T09:05:07 1996-01-02T03:04:05 [662] 0 []"},
        {"headerless", handEntry(late), 1,
         "1 False 1996-01-02T03:04:05 1996-01-02T03:04:05 [] 0 []"},
        {"unterminated", handEntry(header) + unterminated, 1,
         "2 True 1995-03-14T09:05:07 1996-01-02T03:04:05 [] 0 [406]"},
        // Past the first of the large blocks in which the log is read, findings on both sides:
        // two damaged entries in a row are one run of damage, and the entry in step after them
        // whose message lost its zero byte is read as an entry.
        {"longer than a read block", bigLog, 1,
         "12675 True 1995-03-14T09:05:07 1996-01-02T03:04:05 [4194101] 5 [4194838]"},
    };
    for (const Case& c : cases) {
        std::string log = path("log");
        writeFile(log, c.bytes);
        testkit::RunResult text = runProgram(tallyset(), {"check", log});
        EXPECT_EQ(text.exitCode, c.status) << c.name << text.err;
        // The two texts are the endings for no finding and for some. The second is looked for
        // without a number, so it fits one problem as well as several.
        EXPECT_NE(text.out.find(c.status == 0 ? ": clean\n" : " problem"), std::string::npos)
            << c.name << text.out;
        testkit::RunResult json = runProgram(tallyset(), {"check", "--json", log});
        EXPECT_EQ(json.exitCode, c.status) << c.name;
        std::string out = path("check.json");
        writeFile(out, json.out);
        EXPECT_EQ(python("import json, sys\n"
                         "d = json.load(open(sys.argv[1]))\n"
                         "print(d['entries'], d['header_first'], d['first'], d['last'],\n"
                         "      d['wrong_version'], d['torn_tail_bytes'], d['unterminated'])\n",
                         out),
                  c.findings + "\n")
            << c.name;
    }
    testkit::RunResult missing = runProgram(tallyset(), {"check", path("missing")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "tallyset: " + path("missing") + ": no such log file\n");
}

// The lines of out that begin with prefix.
std::vector<std::string> linesStarting(const std::string& out, const std::string& prefix) {
    // Keeps the order of the output, which the damage tests rely on when they compare the whole
    // list.
    std::vector<std::string> found;
    for (const std::string& line : splitLines(out))
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// check walks past damage as show does: each run of damage is one finding, with its place, its
// size, what it is and how many entries after it it puts out of step, and the entries around it
// are counted and read (once, an entry cut short gave a finding for every later entry).
TEST_F(TallysetTest, CheckNamesEachRunOfDamageOnce) {
    HandEntry header;
    header.message = HeaderText;
    HandEntry flipped;
    flipped.version = 102;
    const std::string plain = handEntry();
    auto entries = [&](int count) {
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes += plain;
        return bytes;
    };
    // 150 pairs of a damaged and a whole entry behind the header. The whole entry between two
    // damaged ones parts them, so this gives 150 runs of damage and not one, and 151 entries that
    // can be read.
    std::string alternating = handEntry(header);
    for (int i = 0; i < 150; ++i)
        alternating += handEntry(flipped) + plain;
    struct Case {
        const char* name;
        std::string bytes;
        long long entries;
        std::vector<std::string> damage; // the damage lines, in order
        std::string json;                // the first run of damage in the JSON findings
        long long runs;
        bool endsOutOfStep; // the last entries stand out of step after damage
    };
    // In the first case the header and 1000 entries end at 1001 * 331 = 331331, and the 120 bytes
    // left of the cut entry bring the next one to 331451, no multiple of 331, so all 2600 after it
    // count as shifted. 933 entries' room of zeros is 308823 bytes, a whole multiple, so what
    // follows stays in step. The two lines of text are 2 * 13 = 26 bytes and shift three entries.
    const Case cases[] = {
        {"an entry cut short in the middle",
         handEntry(header) + entries(1000) + plain.substr(0, 120) + entries(2600),
         3601,
         {"damage: the entry at byte 331331 is cut short to 120 bytes; entries go on at byte "
          "331451; the 2600 entries after it stand out of step"},
         "{'at': 331331, 'bytes': 120, 'kind': 'cut_entry', 'entries': 1, 'next': 331451, "
         "'shifted': 2600}",
         1,
         true},
        {"a run of zeros",
         handEntry(header) + entries(10) + std::string(std::size_t{933} * 331, '\0') + entries(10),
         21,
         {"damage: zero bytes in place of 933 entries from byte 3641 (308823 bytes)"},
         "{'at': 3641, 'bytes': 308823, 'kind': 'zeros', 'entries': 933, 'next': 312464, "
         "'shifted': 0}",
         1,
         false},
        {"a flipped version word",
         handEntry(header) + plain + handEntry(flipped) + plain,
         3,
         {"damage: wrong version word 102 in the entry at byte 662"},
         "{'at': 662, 'bytes': 331, 'kind': 'wrong_version', 'entries': 1, 'next': 993, "
         "'shifted': 0}",
         1,
         false},
        {"lines of text among entries",
         handEntry(header) + plain + "GARBAGE LINE\nGARBAGE LINE\n" + entries(3),
         5,
         {"damage: 26 foreign bytes from byte 662, no entry of a log; entries go on at byte 688; "
          "the 3 entries after it stand out of step"},
         "{'at': 662, 'bytes': 26, 'kind': 'foreign', 'entries': 1, 'next': 688, 'shifted': 3}",
         1,
         true},
        {"zeros up to a torn entry at the end",
         handEntry(header) + std::string(std::size_t{2} * 331, '\0') + plain.substr(0, 40),
         1,
         {"damage: zero bytes in place of 2 entries from byte 331 (662 bytes)"},
         "{'at': 331, 'bytes': 662, 'kind': 'zeros', 'entries': 2, 'next': 993, 'shifted': 0}",
         1,
         false},
        {"damage everywhere, kept as far as the first hundred runs",
         alternating,
         151,
         {},
         "{'at': 331, 'bytes': 331, 'kind': 'wrong_version', 'entries': 1, 'next': 662, "
         "'shifted': 0}",
         150,
         false},
    };
    for (const Case& c : cases) {
        std::string log = path("log");
        writeFile(log, c.bytes);
        testkit::RunResult text = runProgram(tallyset(), {"check", log});
        EXPECT_EQ(text.exitCode, 1) << c.name << text.err;
        EXPECT_NE(text.out.find(": " + std::to_string(c.entries) + " entries\n"), std::string::npos)
            << c.name << text.out.substr(0, 400);
        std::vector<std::string> damage = linesStarting(text.out, "damage: ");
        // Up to a hundred runs, the damage lines are compared one by one. Beyond that, 100 are
        // listed and one more line counts the rest, so 150 runs give 101 lines, the last of them
        // speaking of 50.
        if (c.runs <= 100) {
            EXPECT_EQ(damage, c.damage) << c.name;
        } else {
            ASSERT_EQ(damage.size(), 101u) << c.name;
            EXPECT_EQ(damage.back(), "damage: 50 more runs of damage after these") << c.name;
        }
        testkit::RunResult json = runProgram(tallyset(), {"check", "--json", log});
        std::string out = path("check.json");
        writeFile(out, json.out);
        // Python prints the object as a dictionary, which is why the expected texts have single
        // quotes and fix the order of the members. damage holds at most 100 runs while damage_runs
        // counts them all, so the last case expects 100 and 150.
        EXPECT_EQ(python("import json, sys\n"
                         "d = json.load(open(sys.argv[1]))\n"
                         "print(d['damage'][0], len(d['damage']), d['damage_runs'], "
                         "d['problems'] >= d['damage_runs'], d['ends_out_of_step'])\n",
                         out),
                  c.json + " " + std::to_string(c.runs < 100 ? c.runs : 100) + " " +
                      std::to_string(c.runs) + " True " + (c.endsOutOfStep ? "True" : "False") +
                      "\n")
            << c.name;
        EXPECT_EQ(text.out.find("the log ends out of step") != std::string::npos, c.endsOutOfStep)
            << c.name;
    }
}

// A check keeps the same memory whatever the damage: a log of a header entry, then five million
// entries' room of zero bytes (a hole of the file system, which costs no disk), then an entry
// (once, a check kept the place of every damaged entry: 40 MiB for these).
TEST_F(TallysetTest, CheckKeepsItsMemoryWhateverTheDamage) {
    HandEntry header;
    header.message = HeaderText;
    std::string log = path("holes.log");
    writeFile(log, handEntry(header));
    // 5000000 * 331 is 1655000000, more than an int has to hold after further sums in other
    // places, so the product is made in long long. Being a whole number of entries, it leaves the
    // last entry in step and the damage is a single run.
    const long long hole = 5000000LL * 331;
    int fd = ::open(log.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string last = handEntry();
    // Writing at a place beyond the end of the file makes it longer, and the gap reads as zero
    // bytes. The file must not be opened for appending, as Linux would then write at its end
    // whatever offset is given.
    ASSERT_EQ(::pwrite(fd, last.data(), last.size(), 331 + hole),
              static_cast<ssize_t>(last.size()));
    ::close(fd);
    // The check runs as a child of python because getrusage reports the peak memory of children
    // that have been waited for, which subprocess.run does. On Linux ru_maxrss is in KiB. The
    // first line holds the status and that figure, and the check's own output follows.
    const std::string script =
        "import resource, subprocess, sys\n"
        "run = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE)\n"
        "print(run.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
        "sys.stdout.write(run.stdout.decode())\n";
    testkit::RunResult measured =
        runProgram("/usr/bin/env", {PYTHON_EXE, "-c", script, TALLYSET_EXE, "check", log});
    std::istringstream figures(measured.out);
    int status = -1;
    long long kib = -1;
    // Only the two numbers are read from the stream. The damage lines are taken from the whole
    // output below, where the line of figures does no harm as it does not begin with "damage: ".
    figures >> status >> kib;
    EXPECT_EQ(status, 1) << measured.out << measured.err;
    EXPECT_EQ(linesStarting(measured.out, "damage: "),
              std::vector<std::string>{"damage: zero bytes in place of 5000000 entries from byte "
                                       "331 (1655000000 bytes)"});
    // The sanitizers' own bookkeeping is no memory of the program's.
    if (!testkit::SanitizedBuild) {
        // The limit of 32 MiB lies below what eight bytes for each of the five million damaged
        // entries would take, about 38 MiB, so a list of their places cannot come back unnoticed.
        EXPECT_LT(kib, 32 * 1024) << "KiB";
    }
}

TEST_F(TallysetTest, RepairPadsATornTailAndChangesNothingElse) {
    std::string log = path("log");
    HandEntry header;
    header.message = HeaderText;
    std::string whole = handEntry(header) + handEntry();
    writeFile(log, whole + handEntry().substr(0, 100));
    // The status is 0 although a torn tail was found, because the repair has dealt with it. The
    // JSON still names both figures: 100 bytes were there and 331 - 100 = 231 were added.
    testkit::RunResult run = runProgram(tallyset(), {"check", "--repair", "--json", log});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"torn_tail_bytes\":100"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"padded_bytes\":231"), std::string::npos) << run.out;
    std::string repaired = readFile(log);
    ASSERT_EQ(repaired.size(), 3 * 331u);
    // The two whole entries and the 100 bytes of the torn one have to be as they were, up to byte
    // 762; the zeros from there on bring the file to 3 * 331 = 993. The repair adds to the end and
    // rewrites nothing.
    EXPECT_EQ(repaired.substr(0, 662 + 100), whole + handEntry().substr(0, 100));
    EXPECT_EQ(repaired.substr(762), std::string(231, '\0'));
    // Nothing left to repair: the log is whole and a second repair adds nothing.
    EXPECT_EQ(runProgram(tallyset(), {"check", "--repair", log}).exitCode, 0);
    EXPECT_EQ(testkit::fileSize(log), 3 * 331);
}

// A follower started in the background, its standard output going to a file.
struct Follower {
    // The process is a child of the test, so whoever starts a follower has to hand it to
    // stopFollower, which ends it and collects its status.
    pid_t pid;
    std::string out;
};

// The parent returns at once, perhaps before the follower has written a byte, so callers use
// awaitLines to learn that it runs. The child drops both key variables, as a setting in the
// tester's environment would make it refuse logs under the built-in key. Status 127 tells that the
// program could not be started.
Follower startFollower(const std::vector<std::string>& args, const std::string& out) {
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        // execv wants pointers to char that are not const, hence the casts; it does not write
        // through them. The pointers lead into args, which lives until execv replaces the process,
        // and the list has to end in a null pointer.
        std::vector<char*> argv = {const_cast<char*>(tallyset())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(tallyset(), argv.data());
        ::_exit(127);
    }
    return {child, out};
}

// Waits up to five seconds for the follower to have written count lines; answers its lines.
std::vector<std::string> awaitLines(const Follower& follower, std::size_t count) {
    // 250 rounds of 20 ms make the five seconds. When they are over it answers what is there and
    // reports no failure itself, so the caller has to compare the lines. It returns as soon as
    // there are enough, so lines in excess may still come.
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) {
        lines = splitLines(readFile(follower.out));
        if (lines.size() >= count) break;
        ::usleep(20000);
    }
    return lines;
}

// Waiting for the process matters as much as the signal: once waitpid returns, the follower writes
// nothing more and its output file can be read as final. It also leaves no dead child behind.
void stopFollower(const Follower& follower) {
    ::kill(follower.pid, SIGTERM);
    int status = 0;
    ::waitpid(follower.pid, &status, 0);
}

// Writes one entry by the real marklet; the first call for a log also puts the header in front.
// ASSERT_EQ needs a function that returns nothing and leaves this helper only, so the calling test
// goes on after a failure.
void logWithMarklet(const std::string& log, const std::string& message) {
    testkit::RunResult run = runProgram(testkit::marklet(), {log, message});
    ASSERT_EQ(run.exitCode, 0) << run.out;
}

TEST_F(TallysetTest, FollowWritesEntriesAsMarkletAppendsThem) {
    std::string log = path("apps.log");
    logWithMarklet(log, "first");
    Follower follower =
        startFollower({"show", "--follow", "--format", "csv", log}, path("follow.out"));
    // Waiting for the header and "first" makes sure that the follower is running and has shown
    // what was there. The five events after that are then ones it meets while it follows, and not
    // part of its first reading.
    EXPECT_EQ(awaitLines(follower, 2).size(), 2u);
    for (int i = 0; i < 5; ++i)
        logWithMarklet(log, "event " + std::to_string(i));
    awaitLines(follower, 7);
    stopFollower(follower);
    std::vector<std::string> expected = {HeaderText, "first"};
    for (int i = 0; i < 5; ++i)
        expected.push_back("event " + std::to_string(i));
    // The file is read again after the stop, and not the lines awaitLines gave, so that a line
    // written late or twice would show.
    EXPECT_EQ(csvMessages(readFile(follower.out)), expected);
}

TEST_F(TallysetTest, AStoppedFollowerEndsOnAWholeLineAndByTheSignal) {
    // More lines than a pipe holds, so that the signal comes while a write is held up.
    std::string log = path("apps.log");
    std::string plain = handEntry();
    std::string bytes;
    for (int i = 0; i < 6000; ++i)
        bytes += plain;
    writeFile(log, bytes);
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
        // A new pipe for each signal. The parent has to close its copy of the write end after the
        // fork, as the reading loop below ends only when no process holds that end open any more.
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeEnds[1], 1);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            ::unsetenv("MARKLET_KEY");
            ::unsetenv("MARKLET_KEY_FILE");
            ::execl(tallyset(), tallyset(), "show", "--follow", "-n", "all", "--format", "json",
                    log.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        std::string out(4096, '\0');
        // This read blocks until the follower has written something, so the signal cannot come
        // before it is at work. It takes at most 4096 bytes, which leaves the follower most of its
        // 6000 lines still to write.
        ssize_t first = ::read(pipeEnds[0], out.data(), out.size());
        ASSERT_GT(first, 0);
        out.resize(static_cast<std::size_t>(first));
        ::kill(child, stop);
        char piece[65536];
        ssize_t n;
        // Draining the pipe frees a write that is held up, so the follower can finish its line and
        // end. Waiting for it first could hang both: the follower on a full pipe, the test on the
        // follower.
        while ((n = ::read(pipeEnds[0], piece, sizeof piece)) > 0)
            out.append(piece, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The follower has to die of the signal itself and not exit with a status of its own, so
        // that a shell or a parent sees what stopped it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << stop << " " << status;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n') << stop;
        std::vector<std::string> lines = splitLines(out);
        // How many lines get out before the signal depends on timing, so there is an upper limit
        // and no exact number. What must hold is that each line begins and ends as an object and
        // the last one has its newline.
        EXPECT_LE(lines.size(), 6000u);
        for (const std::string& line : lines)
            ASSERT_TRUE(line.front() == '{' && line.back() == '}') << stop << ": " << line;
    }
}

TEST_F(TallysetTest, FollowGoesOnWithTheNewLogAfterARotation) {
    std::string log = path("apps.log");
    logWithMarklet(log, "before");
    Follower follower =
        startFollower({"show", "--follow", "--format", "csv", log}, path("follow.out"));
    EXPECT_EQ(awaitLines(follower, 2).size(), 2u);
    // The test does not wait for this line before it rotates. The follower may still have it
    // unread when the log is moved away, and has to finish the old file before it turns to the new
    // one.
    logWithMarklet(log, "old one");
    testkit::RunResult rotate = runProgram(tallyset(), {"rotate", log, path("apps.log.1")});
    ASSERT_EQ(rotate.exitCode, 0) << rotate.err;
    logWithMarklet(log, "new one");
    logWithMarklet(log, "new two");
    awaitLines(follower, 6);
    ::usleep(100000); // nothing more, nothing twice
    stopFollower(follower);
    // The second header belongs to the new log. With it the six lines are complete, and their
    // order shows that the old log was read to its end first.
    EXPECT_EQ(csvMessages(readFile(follower.out)),
              (std::vector<std::string>{HeaderText, "before", "old one", HeaderText, "new one",
                                        "new two"}));
}

TEST_F(TallysetTest, RotationWhileSixteenWritersAppendLosesAndDoublesNothing) {
    std::string log = path("apps.log");
    logWithMarklet(log, "start");
    constexpr int Writers = 16;
    constexpr int EntriesEach = 6;
    std::vector<std::thread> writers;
    writers.reserve(Writers);
    // The number of the writer is captured by value because the loop changes it while the thread
    // may still be starting. The log's path is captured by reference and has to outlive the
    // threads, which the joins below see to.
    for (int w = 0; w < Writers; ++w)
        writers.emplace_back([&log, w] {
            for (int i = 0; i < EntriesEach; ++i)
                runProgram(testkit::marklet(),
                           {log, "w" + std::to_string(w) + "-" + std::to_string(i)});
        });
    std::vector<std::string> files = {log};
    // The short wait before each rotation lets it fall among the writers' appends. The log's own
    // name comes first in files and each archive is added, so at the end four files together hold
    // everything written.
    for (int r = 1; r <= 3; ++r) {
        ::usleep(20000);
        std::string archive = path("apps.log." + std::to_string(r));
        testkit::RunResult rotate = runProgram(tallyset(), {"rotate", log, archive});
        EXPECT_EQ(rotate.exitCode, 0) << rotate.err;
        files.push_back(archive);
    }
    // All writers have to be done before the files are read; otherwise an entry not yet written
    // would be taken for a lost one.
    for (std::thread& writer : writers)
        writer.join();
    std::map<std::string, int> seen;
    int headers = 0;
    for (const std::string& file : files) {
        std::string bytes = readFile(file);
        // A rest would mean an entry torn or written over another. The loop below also relies on
        // it, as it cuts the file into pieces of 331 bytes.
        ASSERT_EQ(bytes.size() % 331, 0u) << file;
        for (std::size_t at = 0; at < bytes.size(); at += 331) {
            std::string message = testkit::messageOf(bytes.substr(at, 331));
            if (message == HeaderText)
                ++headers;
            else
                ++seen[message];
        }
        EXPECT_EQ(runProgram(tallyset(), {"check", file}).exitCode, 0) << file;
    }
    EXPECT_EQ(headers, 4); // the first log's and one for each rotation
    EXPECT_EQ(seen["start"], 1);
    for (int w = 0; w < Writers; ++w)
        for (int i = 0; i < EntriesEach; ++i)
            EXPECT_EQ(seen["w" + std::to_string(w) + "-" + std::to_string(i)], 1) << w << " " << i;
    // 16 * 6 messages and "start" make 97. Looking up a missing message above adds it to the map
    // with 0 and fails there; this last check finds the opposite, a message that nobody wrote.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Writers * EntriesEach + 1));
}

TEST_F(TallysetTest, RotateRefusesAnArchiveThatExistsAndLeavesBothAlone) {
    std::string log = path("apps.log");
    logWithMarklet(log, "kept");
    std::string archive = path("taken");
    writeFile(archive, "not a log");
    std::string before = readFile(log);
    // The archive's name is taken by a file that is not even a log. The bytes of both files are
    // compared afterwards, so a refusal that came only after a rename or a write would be noticed.
    testkit::RunResult run = runProgram(tallyset(), {"rotate", log, archive});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "tallyset: " + archive + ": archive exists; nothing rotated\n");
    EXPECT_EQ(readFile(log), before);
    EXPECT_EQ(readFile(archive), "not a log");
    // A log that does not exist gives 3, as with the other commands, while an archive that is in
    // the way gives 1.
    EXPECT_EQ(runProgram(tallyset(), {"rotate", path("none"), path("a")}).exitCode, 3);
}

struct Ownership {
    unsigned mode;
    unsigned owner;
    unsigned group;
};

// The mode is cut to the nine permission bits, so the tests can compare it with the value they
// gave to chmod; st_mode also holds the type of the file.
Ownership ownershipOf(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return {static_cast<unsigned>(st.st_mode & 0777), static_cast<unsigned>(st.st_uid),
            static_cast<unsigned>(st.st_gid)};
}

TEST_F(TallysetTest, ARotatedLogsNewFileKeepsItsPermissionsOwnerAndGroup) {
    ::umask(022); // a new file would otherwise lose the group's and the others' write right
    // The umask of 022 would make 0660 into 0640 and 0666 into 0644, so those two modes come out
    // right only if the new file is given its mode on purpose. The archive is removed before each
    // round because rotate refuses one that exists; the log itself goes on from the round before.
    for (unsigned mode : {0660u, 0600u, 0666u, 0640u}) {
        std::string log = path("apps.log");
        std::string archive = path("archive");
        ::unlink(archive.c_str());
        logWithMarklet(log, "kept");
        ASSERT_EQ(::chmod(log.c_str(), mode), 0);
        testkit::RunResult run = runProgram(tallyset(), {"rotate", log, archive});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ownershipOf(log).mode, mode) << std::oct << mode;
        EXPECT_EQ(ownershipOf(archive).mode, mode) << std::oct << mode;
    }
    // Only root may give a file to another owner. The permissions have been checked by then for
    // every user, so the skip leaves out just the rest.
    if (::geteuid() != 0) GTEST_SKIP() << "owner and group are given only by root";
    std::string log = path("apps.log");
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
    ASSERT_EQ(runProgram(tallyset(), {"rotate", log, path("second")}).exitCode, 0);
    Ownership kept = ownershipOf(log);
    EXPECT_EQ(kept.owner, 65534u);
    EXPECT_EQ(kept.group, 65534u);

    // One who may not give the log's group: the group's rights are cut to everyone else's.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    // The folder was opened to everyone just before, as a rotation makes and renames names in it
    // and that needs write permission on the folder. asNobody answers an empty program where it
    // cannot provide such a run, with the reason for the skip.
    testkit::NobodyRun nobody = asNobody(tallyset());
    if (nobody.program.empty()) GTEST_SKIP() << nobody.reason;
    ASSERT_EQ(::chown(log.c_str(), 0, 0), 0);
    // The other user comes to this log by the last digit, 6, and may read and write it. Its group
    // digit is 7, more than everyone else has; the new file cannot get group 0, so that digit is
    // cut from 7 to 6 and 0676 becomes 0666.
    ASSERT_EQ(::chmod(log.c_str(), 0676), 0);
    testkit::RunResult run =
        runProgram(nobody.program, {"rotate", log, path("third")}, nobody.options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Ownership made = ownershipOf(log);
    EXPECT_EQ(made.owner, static_cast<unsigned>(nobody.options.runAsUser));
    EXPECT_EQ(made.mode, 0666u) << std::oct << made.mode;
}

// A log in a folder the user may not enter is "Permission denied", as a log the user may not
// read is, never "no such log file"; a follower says so at once instead of waiting for ever for
// a log to come.
TEST_F(TallysetTest, ALogBeyondAFolderTheUserMayNotEnterIsPermissionDenied) {
    // The test's own folder has to be open to the other user. Otherwise the refusal would come
    // from it and not from "closed", and the missing log at the end would be denied as well.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    testkit::NobodyRun nobody = asNobody(tallyset());
    if (nobody.program.empty()) GTEST_SKIP() << nobody.reason;
    ASSERT_EQ(::mkdir(path("closed").c_str(), 0700), 0);
    const std::string log = path("closed/apps.log");
    writeFile(log, handEntry());
    const std::vector<std::vector<std::string>> commands = {
        {nobody.program, "show", log},
        {nobody.program, "check", log},
        {nobody.program, "stats", log},
        {"/usr/bin/timeout", "10", nobody.program, "show", "--follow", log}};
    // The first word of each command is the program to start and the rest are its arguments. The
    // follower runs under timeout, so one that waits ends with 124 after ten seconds and fails the
    // check for 3.
    for (const auto& command : commands) {
        testkit::RunResult run =
            runProgram(command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                       nobody.options);
        EXPECT_EQ(run.exitCode, 3) << command[1] << run.err;
        EXPECT_EQ(run.err, "tallyset: " + log + ": Permission denied\n") << command[1];
    }
    // The counterpart: in a folder the user may enter, a log that is not there is still told as
    // missing, so the denial above is not simply the answer to every failed open.
    testkit::RunResult missing =
        runProgram(nobody.program, {"show", path("missing.log")}, nobody.options);
    EXPECT_EQ(missing.err, "tallyset: " + path("missing.log") + ": no such log file\n");
}

TEST_F(TallysetTest, HelpAndVersionGoToStandardOutput) {
    // Help that was asked for is a result and no error, so it goes to standard output with status
    // 0, and standard error stays empty. The texts themselves are not fixed here.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"--version"},
                                                 {"check", "--help"},
                                                 {"show", "-h"},
                                                 {"rotate", "--help"}}) {
        testkit::RunResult run = runProgram(tallyset(), args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out, "");
        EXPECT_EQ(run.err, "");
    }
}

} // namespace
