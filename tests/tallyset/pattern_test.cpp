// The expressions of --grep, matched in-process as grep -E matches them: over characters (a
// UTF-8 locale) and over bytes (the C locale), with and without case, the forms grep takes and
// the ones it refuses, and expressions too deep or too large for any stack.
#include "pattern.h"

#include "cipher.h"
#include "fixedtext.h"
#include "lines.h"
#include "logrecord.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

struct Match {
    const char* pattern;
    const char* text;
    bool characters; // the answer over characters, as grep -E gives it under C.UTF-8
    bool bytes;      // over bytes, as under LC_ALL=C
};

bool matches(const std::string& pattern, const std::string& text, MatchUnit unit, bool ignoreCase,
             bool literal = false) {
    char reason[256];
    Expression* expression = compileExpression(pattern.data(), pattern.size(), literal, ignoreCase,
                                               unit, reason, sizeof reason);
    EXPECT_NE(expression, nullptr) << pattern << ": " << reason;
    if (expression == nullptr) return false;
    bool answer = expressionMatches(expression, text.data(), text.size());
    freeExpression(expression);
    return answer;
}

std::string refusal(const std::string& pattern, MatchUnit unit) {
    char reason[256];
    Expression* expression = compileExpression(pattern.data(), pattern.size(), false, false, unit,
                                               reason, sizeof reason);
    if (expression == nullptr) return reason;
    freeExpression(expression);
    return "";
}

TEST(Pattern, MatchesAsGrepDoesOverCharactersAndOverBytes) {
    const Match cases[] = {
        // One character of several bytes is one character, not its bytes.
        {"Caf. order", "Café order", true, false},
        {"Caf.. order", "Café order", false, true},
        {"[é]", "Café", true, true},  // over bytes: any of its two bytes
        {"[é]", "CAFÉ", false, true}, // É shares its first byte with é
        {"^[^a]$", "é", true, false}, // one character that is not a
        {"[[:alpha:]]+é", "Café", true, true},
        {"^[[:alpha:]]+$", "Ærøskøbing", true, false},
        {"^[[:upper:]]", "Élan", true, false},
        {"^[[:lower:]]{4}$", "ñoño", true, false},
        {"^\\w+$", "naïve", true, false},
        {"\\bvoilà\\b", "et voilà!", true, false}, // à is a letter, its bytes are not
        {"^.{3}$", "日本語", true, false},
        {"^.{9}$", "日本語", false, true},
        {"[à-ü]", "Zürich", true, true}, // a range goes by code point
        {"[à-ü]", "Zurich", false, false},
        // The forms of grep -E.
        {"fa.led|ok$", "backup failed", true, true},
        {"fa.led|ok$", "all ok", true, true},
        {"fa.led|ok$", "ok then", false, false},
        {"^(ab|cd)+$", "abcdab", true, true},
        {"^(ab|cd)+$", "abcda", false, false},
        {"^a{2,3}$", "aaa", true, true},
        {"^a{2,3}$", "aaaa", false, false},
        {"^a{,2}b", "aab", true, true},
        {"^a{2,}$", "aaaaa", true, true},
        {"x{0}y*", "", true, true},
        // Repetitions of nothing are nothing, however their counts multiply.
        {"^(((){32767}){32767}){32767}x(a{0}){32767}$", "x", true, true},
        {"a{1", "a{1", true, true},  // a brace that begins no count is itself
        {"*abc", "abc", true, true}, // a repetition of nothing is passed over
        {"a)", "a)", true, true},
        {"()", "anything", true, true},
        {"a|", "zzz", true, true},
        {"[]x]", "]", true, true},
        {"[^]x]", "]", false, false},
        {"[a-]", "-", true, true},
        {"[[.-.]]", "-", true, true},
        {"[[=e=]]", "e", true, true},
        {"\\<job\\>", "a job done", true, true},
        {"\\<job\\>", "jobs", false, false},
        {"\\Bob", "job", true, true},
        {"[[:digit:]]+\\.[[:digit:]]", "v1.2", true, true},
        {"\\s\\S", "a b", true, true},
        {"(a*)*b", "aaab", true, true},
        {"(a|b)*c", "ababab", false, false},
        {"^$", "", true, true},
    };
    for (const Match& c : cases) {
        EXPECT_EQ(matches(c.pattern, c.text, MatchUnit::characters, false), c.characters)
            << c.pattern << " in " << c.text << " over characters";
        EXPECT_EQ(matches(c.pattern, c.text, MatchUnit::bytes, false), c.bytes)
            << c.pattern << " in " << c.text << " over bytes";
    }
}

TEST(Pattern, IgnoringCaseFoldsEveryLetterOverCharactersAndAToZOverBytes) {
    const Match cases[] = {
        {"café", "CAFÉ ORDER", true, false},
        {"CAFÉ", "café", true, false},
        {"[é]", "É", true, true},
        {"^[a-z]+$", "ABC", true, true},
        {"^[A-Z]+$", "abc", true, true},
        {"straße", "STRAßE", true, true},
        {"^é$", "É", true, false},
        {"ωμέγα", "ΩΜΈΓΑ", true, false},
        {"job", "JOB", true, true},
        {"k", "\u212A", true, false}, // the Kelvin sign's lower case is k
    };
    for (const Match& c : cases) {
        EXPECT_EQ(matches(c.pattern, c.text, MatchUnit::characters, true), c.characters)
            << c.pattern << " in " << c.text << " over characters";
        EXPECT_EQ(matches(c.pattern, c.text, MatchUnit::bytes, true), c.bytes)
            << c.pattern << " in " << c.text << " over bytes";
    }
    // Fixed text: every character itself, its case folded as in an expression.
    EXPECT_TRUE(matches("a.B(É", "xA.b(éy", MatchUnit::characters, true, true));
    EXPECT_FALSE(matches("a.b", "axb", MatchUnit::characters, false, true));
    EXPECT_TRUE(matches("", "any", MatchUnit::characters, false, true));
    // A byte of fixed text that begins no character matches that byte.
    EXPECT_TRUE(matches("\xF7[", "x\xF7[x", MatchUnit::characters, true, true));
    EXPECT_TRUE(sameIgnoringCase("JÜRGEN", 7, "jürgen", 7, MatchUnit::characters));
    EXPECT_FALSE(sameIgnoringCase("JÜRGEN", 7, "jürgen", 7, MatchUnit::bytes));
    EXPECT_TRUE(sameIgnoringCase("ROOT", 4, "root", 4, MatchUnit::bytes));
    EXPECT_FALSE(sameIgnoringCase("root", 4, "roots", 5, MatchUnit::characters));
}

TEST(Pattern, RefusesWhatGrepRefusesAndWhatNoStackHolds) {
    const struct {
        std::string pattern;
        const char* reason;
    } cases[] = {
        {"a(", "an unmatched ("},
        {"[z-a]", "a range whose end is below its start"},
        {"[a", "an unmatched ["},
        {"[[:letter:]]", "an unknown character class"},
        {"a{2,1}", "a repetition whose least count is above its most"},
        {"a{32768}", "a repetition count above 32767"},
        {"x\\", "a trailing backslash"},
        {"(a)\\1", "back-references (\\1 to \\9) are not supported"},
        {"Caf\xE9", "the expression is not UTF-8 text"},
        {std::string(20000, '(') + "a" + std::string(20000, ')'),
         "groups and repetitions nest too deep (more than 500 levels)"},
        {"a" + std::string(20000, '*'),
         "groups and repetitions nest too deep (more than 500 levels)"},
        {"((a|b){100}){100}", "the expression is too large (more than 4096 steps)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.pattern, MatchUnit::characters), c.reason) << c.pattern.substr(0, 40);
    // Over bytes every byte is a character.
    EXPECT_EQ(refusal("Caf\xE9", MatchUnit::bytes), "");
    // Nesting within the bound compiles and matches.
    std::string deep = std::string(400, '(') + "a" + std::string(400, ')');
    EXPECT_TRUE(matches(deep, "xa", MatchUnit::characters, false));
    // A fixed text longer than any field holds is no error; it matches nothing that short.
    EXPECT_FALSE(
        matches(std::string(5000, 'a'), std::string(255, 'a'), MatchUnit::characters, false, true));
}

// The search in the enciphered message gives the answer of a search in the deciphered message
// without its trailing blanks, wherever the text falls against the blocks of sixteen, the fill
// and the field's end; a message that a zero ends early, or a field without its terminator, it
// leaves to the slow way.
TEST(Pattern, FixedTextFoundEncipheredAsInTheDeciphered) {
    KeyStream key;
    makeKeyStream(DefaultCipherKey, &key);
    std::mt19937 random(23);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    int unsure = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string message;
        std::size_t length = round % 5 == 0 ? 255 - pick(3) : pick(256);
        for (std::size_t i = 0; i < length; ++i)
            message.push_back("ab  \t"[pick(5)]);
        if (round % 97 == 0 && length > 0) message[pick(length)] = '\0';
        std::string text;
        for (std::size_t n = 1 + pick(6); text.size() < n;)
            text.push_back("ab "[pick(3)]);
        if (round % 11 == 0 && length > 8) text = message.substr(length - 8); // at the very end
        if (!fitsEncipheredSearch(text.data(), text.size())) continue;
        testkit::HandEntry fields;
        fields.message = message;
        std::string entry = testkit::handEntry(fields);
        std::string shown = message.substr(0, message.find('\0'));
        while (!shown.empty() && shown.back() == ' ')
            shown.pop_back();
        FixedSearch found = findInMessage(reinterpret_cast<const unsigned char*>(entry.data()),
                                          &key, text.data(), text.size());
        if (found == FixedSearch::unsure) {
            ++unsure;
            EXPECT_NE(message.find('\0'), std::string::npos) << "[" << message << "]";
            continue;
        }
        EXPECT_EQ(found == FixedSearch::found, shown.find(text) != std::string::npos)
            << "[" << text << "] in [" << message << "]";
    }
    EXPECT_GT(unsure, 0);
    // The text the whole message, or the longest text at the end of a field with no fill.
    const struct {
        std::string message, text;
        bool found;
    } edges[] = {
        {"job", "job", true},
        {"job   ", "job", true},
        {"jo", "job", false},
        {std::string(255, 'a'), std::string(MostFixedLength, 'a'), true},
        {std::string(254, 'a') + "b", std::string(MostFixedLength - 1, 'a') + "b", true},
        {std::string(15, ' ') + "x", "x", true},
        // Texts near the end of a full field: no block reads past the entry (the sanitizer
        // sees the 331 bytes alone).
        {std::string(249, 'a') + "bcdefg", "bcdefg", true},
        {std::string(255, 'a'), "ab", false},
        {std::string(238, 'a') + "b" + std::string(16, 'a'), "ba", true},
    };
    for (const auto& edge : edges) {
        testkit::HandEntry fields;
        fields.message = edge.message;
        std::string bytes = testkit::handEntry(fields);
        std::unique_ptr<unsigned char[]> entry(new unsigned char[LogRecordSize]);
        std::memcpy(entry.get(), bytes.data(), LogRecordSize);
        EXPECT_EQ(findInMessage(entry.get(), &key, edge.text.data(), edge.text.size()),
                  edge.found ? FixedSearch::found : FixedSearch::absent)
            << edge.text.substr(0, 20);
    }
    // A field without its terminator is read the slow way.
    testkit::HandEntry fields;
    fields.message = "job done";
    std::string entry = testkit::handEntry(fields);
    entry[330] = 'x';
    EXPECT_EQ(findInMessage(reinterpret_cast<const unsigned char*>(entry.data()), &key, "job", 3),
              FixedSearch::unsure);
    // What the search cannot take: a last blank (it would reach into the fill), beyond ASCII,
    // longer than the bound, empty.
    EXPECT_FALSE(fitsEncipheredSearch("job ", 4));
    EXPECT_FALSE(fitsEncipheredSearch("caf\xC3\xA9", 5));
    EXPECT_FALSE(
        fitsEncipheredSearch(std::string(MostFixedLength + 1, 'a').data(), MostFixedLength + 1));
    EXPECT_FALSE(fitsEncipheredSearch("", 0));
    EXPECT_TRUE(fitsEncipheredSearch(std::string(MostFixedLength, 'a').data(), MostFixedLength));
}

} // namespace
