// Odd texts in tallyset's JSON Lines: the strict UTF-8 check at its boundaries, DEL among the
// escaped control characters, and a character that a writer cut at the end of its field.
#include "testkit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testkit::HandEntry;
using testkit::handEntry;
using testkit::runProgram;
using testkit::writeFile;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

class JsonTexts : public testkit::TempDirTest {
  protected:
    // show --format json of the log at path: the field of every line as Python's ascii() shows
    // it, each line read with Python's strict UTF-8 decoder and JSON parser. Any raw control
    // byte or DEL in the output fails the test.
    std::vector<std::string> fieldOfEachLine(const std::string& log, const std::string& field,
                                             const testkit::RunOptions& options = {}) {
        testkit::RunResult run =
            runProgram(TALLYSET_EXE, {"show", "--format", "json", log}, options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        for (char c : run.out) {
            auto byte = static_cast<unsigned char>(c);
            EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F)
                << "raw byte " << static_cast<int>(byte) << " in " << run.out;
        }
        std::string out = path("out.jsonl");
        writeFile(out, run.out);
        const std::string script =
            "import json, sys\n"
            "for line in open(sys.argv[1], encoding='utf-8', errors='strict', newline='\\n'):\n"
            "    print(ascii(json.loads(line)[sys.argv[2]]))\n";
        testkit::RunResult python =
            runProgram("/usr/bin/env", {PYTHON_EXE, "-c", script, out, field});
        EXPECT_EQ(python.exitCode, 0) << python.err;
        return linesOf(python.out);
    }

    std::string logOf(const std::vector<HandEntry>& entries) {
        std::string bytes;
        for (const HandEntry& entry : entries)
            bytes += handEntry(entry);
        std::string log = path("texts.log");
        writeFile(log, bytes);
        return log;
    }
};

HandEntry withMessage(const std::string& message, const std::string& key = HandEntry().key) {
    HandEntry entry;
    entry.message = message;
    entry.key = key;
    return entry;
}

TEST_F(JsonTexts, OnlyStrictUtf8ReadsAsUtf8AndEverythingElseAsCodePage437) {
    struct Case {
        std::string bytes;    // between an x and a y in a message
        std::string expected; // the message as Python's ascii() shows it
    };
    const Case cases[] = {
        // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
        {"\xE0\x80\xAF", "'x\\u03b1\\xc7\\xbby'"},
        {"\xC0\xAF", "'x\\u2514\\xbby'"},
        {"\xC1\xBF", "'x\\u2534\\u2510y'"},
        {"\xF0\x8F\xBF\xBF", "'x\\u2261\\xc5\\u2510\\u2510y'"},
        {"\xED\xA0\x80", "'x\\u03c6\\xe1\\xc7y'"},
        {"\xED\xBF\xBF", "'x\\u03c6\\u2510\\u2510y'"},
        {"\xF4\x90\x80\x80", "'x\\u2320\\xc9\\xc7\\xc7y'"},
        {"\xF5\x80\x80\x80", "'x\\u2321\\xc7\\xc7\\xc7y'"},
        {"\x80", "'x\\xc7y'"},   // a lone continuation byte
        {"\xC3", "'x\\u251cy'"}, // a lead byte alone, not at the field's end
        // Their neighbours that are UTF-8.
        {"\xC2\xA0", "'x\\xa0y'"},
        {"\xDF\xBF", "'x\\u07ffy'"},
        {"\xE0\xA0\x80", "'x\\u0800y'"},
        {"\xED\x9F\xBF", "'x\\ud7ffy'"},
        {"\xEE\x80\x80", "'x\\ue000y'"},
        {"\xF0\x90\x80\x80", "'x\\U00010000y'"},
        {"\xF4\x8F\xBF\xBF", "'x\\U0010ffffy'"},
        {"\xC2\x80", "'x\\x80y'"}, // U+0080, escaped as a control character
    };
    std::vector<HandEntry> entries;
    for (const Case& c : cases)
        entries.push_back(withMessage("x" + c.bytes + "y"));
    std::vector<std::string> messages = fieldOfEachLine(logOf(entries), "message");
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i], cases[i].expected) << "case " << i;
}

TEST_F(JsonTexts, DelIsEscapedInEveryTextField) {
    HandEntry login;
    login.loginName = "g\x7fuest";
    HandEntry node;
    node.nodeAddress = "00001B\x7f";
    const std::vector<HandEntry> entries = {withMessage("utf-8 \x7f"),
                                            withMessage("cp437 \x82\x7f"), login, node};
    std::string log = logOf(entries);
    testkit::RunResult run = runProgram(TALLYSET_EXE, {"show", "--format", "json", log});
    std::size_t escapes = 0;
    for (std::size_t at = run.out.find("\\u007f"); at != std::string::npos;
         at = run.out.find("\\u007f", at + 1))
        ++escapes;
    EXPECT_EQ(escapes, 4u) << run.out;
    EXPECT_EQ(fieldOfEachLine(log, "message"),
              (std::vector<std::string>{"'utf-8 \\x7f'", "'cp437 \\xe9\\x7f'", "'Backup finished'",
                                        "'Backup finished'"}));
    EXPECT_EQ(fieldOfEachLine(log, "login")[2], "'g\\x7fuest'");
    EXPECT_EQ(fieldOfEachLine(log, "node")[3], "'00001B\\x7f'");
}

// A writer that cut a text to its field inside a character (a DOS program, an older marklet)
// left UTF-8 that is whole but for that character: it reads as UTF-8, the cut character as
// U+FFFD. A shorter text cannot have been cut, so code page 437 keeps its characters that look
// like the start of a UTF-8 sequence.
TEST_F(JsonTexts, ACharacterCutAtTheFieldsEndReadsAsUtf8WithAReplacement) {
    // Under this key the 255th message byte B4 is stored as zero, which the format cannot tell
    // from the field's terminator: the message reads back one byte shorter.
    const std::string key = "0123456789";
    const std::string a(255, 'a');
    HandEntry cutName = withMessage("name", key);
    cutName.loginName = std::string(46, 'n') + "\xC3";
    struct Case {
        HandEntry entry;
        std::string field;
        std::string expected;
    };
    const Case cases[] = {
        {withMessage(a.substr(1) + "\xC3", key), "message", "'" + a.substr(1) + "\\ufffd'"},
        {withMessage(a.substr(2) + "\xE2\x82", key), "message", "'" + a.substr(2) + "\\ufffd'"},
        {withMessage(a.substr(3) + "\xF0\x9F\x98", key), "message", "'" + a.substr(3) + "\\ufffd'"},
        {withMessage(a.substr(3) + "\xE2\x82\xB4", key), "message",
         "'" + a.substr(3) + "\\ufffd'"}, // its last byte lost to the terminator
        {withMessage(a.substr(2) + "\xC3\xA9", key), "message", "'" + a.substr(2) + "\\xe9'"},
        {withMessage(a.substr(1) + "\x82", key), "message", "'" + a.substr(1) + "\\xe9'"},
        {withMessage(a.substr(1) + "\xC0", key), "message", "'" + a.substr(1) + "\\u2514'"},
        {withMessage("plus or minus 5\xF1", key), "message", "'plus or minus 5\\xb1'"},
        {withMessage("a\xC3" + a.substr(3) + "\xC3", key), "message",
         "'a\\u251c" + a.substr(3) + "\\u251c'"},
        {cutName, "login", "'" + std::string(46, 'n') + "\\ufffd'"},
    };
    std::vector<HandEntry> entries;
    for (const Case& c : cases)
        entries.push_back(c.entry);
    std::string log = logOf(entries);
    testkit::RunOptions options;
    options.setEnv = {{"MARKLET_KEY", key}};
    std::vector<std::string> messages = fieldOfEachLine(log, "message", options);
    std::vector<std::string> logins = fieldOfEachLine(log, "login", options);
    ASSERT_EQ(messages.size(), std::size(cases));
    ASSERT_EQ(logins.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((cases[i].field == "login" ? logins : messages)[i], cases[i].expected)
            << "case " << i;
}

TEST_F(JsonTexts, MarkletCutsAUtf8MessageAtItsLastWholeCharacter) {
    const std::string a(254, 'a');
    struct Case {
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {a + "\xC3\xA9 and more", "'" + a + "'"},
        {a.substr(1) + "\xE2\x82\xAC and more", "'" + a.substr(1) + "'"},
        {a.substr(1) + "\xC3\xA9 and more", "'" + a.substr(1) + "\\xe9'"},
        {a + "\x82\x82", "'" + a + "\\xe9'"}, // code page 437: cut at 255 bytes
    };
    std::string log = path("marklet.log");
    for (const Case& c : cases)
        ASSERT_EQ(runProgram(testkit::marklet(), {log, c.message}).exitCode, 0);
    std::vector<std::string> messages = fieldOfEachLine(log, "message");
    ASSERT_EQ(messages.size(), 1 + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(messages[i + 1], cases[i].expected) << "case " << i;
}

// A station of code page 850 writes ø as 0x9B, which 437 reads as ¢: MARKLET_CODEPAGE names the
// code page of every reader, show's lines, its JSON and stats alike; a value it does not know is
// refused before anything is read.
TEST_F(JsonTexts, TheCodePageSettingReadsEveryTextInTheCodePageItNames) {
    HandEntry entry = withMessage("S\x9Bren \xD5");
    entry.loginName = "J\x94rg";
    std::string log = logOf({entry});
    struct Case {
        const char* setting; // null: not set
        std::string message; // as UTF-8
        std::string login;
    };
    const Case cases[] = {
        {nullptr, "S\xC2\xA2ren \xE2\x95\x92", "J\xC3\xB6rg"},
        {"437", "S\xC2\xA2ren \xE2\x95\x92", "J\xC3\xB6rg"},
        {"850", "S\xC3\xB8ren \xC4\xB1", "J\xC3\xB6rg"},
        {"858", "S\xC3\xB8ren \xE2\x82\xAC", "J\xC3\xB6rg"},
    };
    for (const Case& c : cases) {
        testkit::RunOptions options;
        if (c.setting != nullptr)
            options.setEnv = {{"MARKLET_CODEPAGE", c.setting}};
        else
            options.unsetEnv = {"MARKLET_CODEPAGE"};
        options.setEnv.emplace_back("LC_ALL", "C.UTF-8");
        const char* name = c.setting != nullptr ? c.setting : "unset";
        testkit::RunResult shortLines = runProgram(TALLYSET_EXE, {"show", log}, options);
        EXPECT_NE(shortLines.out.find(c.login + ": " + c.message), std::string::npos)
            << name << ": " << shortLines.out;
        testkit::RunResult json =
            runProgram(TALLYSET_EXE, {"show", "--format", "json", log}, options);
        EXPECT_NE(json.out.find("\"message\":\"" + c.message + "\""), std::string::npos)
            << name << ": " << json.out;
        testkit::RunResult stats =
            runProgram(TALLYSET_EXE, {"stats", "--format", "json", log}, options);
        EXPECT_NE(stats.out.find(c.message), std::string::npos) << name << ": " << stats.out;
        EXPECT_NE(stats.out.find(c.login), std::string::npos) << name << ": " << stats.out;
        testkit::RunResult text = runProgram(TALLYSET_EXE, {"stats", log}, options);
        EXPECT_NE(text.out.find(c.login), std::string::npos) << name << ": " << text.out;
    }
    for (const char* refused : {"1252", "85O", "cp850"}) {
        testkit::RunOptions options;
        options.setEnv = {{"MARKLET_CODEPAGE", refused}};
        for (const char* command : {"show", "stats", "check"}) {
            testkit::RunResult run = runProgram(TALLYSET_EXE, {command, log}, options);
            EXPECT_EQ(run.exitCode, 2) << command << " " << refused;
            EXPECT_EQ(run.out, "") << command << " " << refused;
            EXPECT_NE(run.err.find("tallyset: MARKLET_CODEPAGE: " + std::string(refused) +
                                   " is not a code page"),
                      std::string::npos)
                << run.err;
        }
    }
}

} // namespace
