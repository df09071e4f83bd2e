// Times the two line formers over a block of entries against a memcpy of the same bytes, in
// interleaved rounds, and reports nanoseconds per entry: median, min and max of the rounds.
// Not a test; it fails on nothing.
//
//   lines_bench [rounds]
#include "cipher.h"
#include "lines.h"
#include "logrecord.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t Entries = 4096; // about one chunk of the engine

// Entries as marklet writes them: login names and messages of everyday lengths; every
// quoteEvery-th message holds a double quote (0: none).
std::vector<unsigned char> makeEntries(std::size_t quoteEvery) {
    // One flat block: entry i takes the LogRecordSize bytes from i * LogRecordSize, the same
    // stride timeOnce walks.
    std::vector<unsigned char> bytes(Entries * LogRecordSize);
    for (std::size_t i = 0; i < Entries; ++i) {
        // The braces give the whole record defined values; snprintf below writes nothing past a
        // text's terminator.
        LogRecord record{};
        record.version = LogRecordVersion;
        record.year = 2024;
        record.month = 5;
        // Stays within 1 to 28, a day that exists in every month.
        record.day = static_cast<std::uint16_t>(1 + i % 28);
        record.hour = static_cast<std::uint16_t>(i % 24);
        record.minute = static_cast<std::uint16_t>(i % 60);
        record.second = static_cast<std::uint16_t>(i * 7 % 60);
        std::snprintf(record.nodeAddress, sizeof record.nodeAddress, "0000%08zX", i);
        std::snprintf(record.loginName, sizeof record.loginName, "user%zu", i % 97);
        std::string message = "Job " + std::to_string(i) + " finished";
        // Adds 0 to 59 letters, so lengths vary between neighbours: i = 5 gives 65 % 60 = 5, i = 6
        // gives 18.
        message.append(i * 13 % 60, 'x');
        // The zero test comes first because i % 0 is undefined. Entry 0 matches too, so 8 quotes
        // 4096 / 8 = 512 messages.
        if (quoteEvery != 0 && i % quoteEvery == 0) message += " \"ok\"";
        std::snprintf(record.message, sizeof record.message, "%s", message.c_str());
        encodeLogRecord(&record, DefaultCipherKey, bytes.data() + i * LogRecordSize);
    }
    return bytes;
}

struct Subject {
    const char* name;
    FormEntryLine form; // null: the memcpy baseline
    std::vector<double> nsPerEntry;
};

// Times one pass of one subject over the whole block. out must have room for a raw copy of the
// entries as well as for the longest possible lines, as nothing here checks its bounds.
double timeOnce(const Subject& s, const std::vector<unsigned char>& entries, const KeyStream* key,
                std::vector<char>* out, std::size_t* sink) {
    auto start = std::chrono::steady_clock::now();
    std::size_t at = 0;
    if (s.form == nullptr) {
        std::memcpy(out->data(), entries.data(), entries.size());
        at = entries.size();
    } else {
        // Each former answers the length it wrote, and the next line starts right there, so the
        // output is packed like a real one.
        for (std::size_t i = 0; i < Entries; ++i)
            at += s.form(entries.data() + i * LogRecordSize, key, out->data() + at);
    }
    // The clock stops before the sink is fed. Adding the length and one output byte makes the
    // result count, which keeps the compiler from dropping the timed work.
    auto end = std::chrono::steady_clock::now();
    *sink += at + static_cast<unsigned char>((*out)[at / 2]);
    return std::chrono::duration<double, std::nano>(end - start).count() / Entries;
}

void report(const char* set, std::vector<Subject>* subjects) {
    std::printf("%s\n", set);
    for (Subject& s : *subjects) {
        std::vector<double>& v = s.nsPerEntry;
        std::sort(v.begin(), v.end());
        // Needs at least one round, which main ensures. With 31 rounds this takes v[15], the true
        // middle; with 30 it takes the upper of the two middle values.
        std::printf("  %-10s median %7.1f ns/entry  (min %7.1f, max %7.1f)\n", s.name,
                    v[v.size() / 2], v.front(), v.back());
    }
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
    if (rounds < 1) rounds = 31;
    KeyStream key;
    // Made once, outside the timing, so the formers' figures leave out the cost of preparing the
    // key.
    makeKeyStream(DefaultCipherKey, &key);
    std::vector<char> out(Entries * MaxEntryLineLength);
    std::size_t sink = 0;
    const struct {
        const char* name;
        std::size_t quoteEvery;
    } sets[] = {{"entries as marklet writes them", 0}, {"every 8th message quoted", 8}};
    for (const auto& set : sets) {
        std::vector<unsigned char> entries = makeEntries(set.quoteEvery);
        std::vector<Subject> subjects = {{"memcpy", nullptr, {}},
                                         {"report", formReportLine, {}},
                                         {"delimited", formDelimitedLine, {}}};
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < subjects.size(); ++k) {
                // The starting subject moves on by one each round, so none always runs first:
                // round 1 goes report, delimited, memcpy.
                Subject& s = subjects[(k + static_cast<std::size_t>(r)) % subjects.size()];
                s.nsPerEntry.push_back(timeOnce(s, entries, &key, &out, &sink));
            }
        report(set.name, &subjects);
    }
    return sink == 0 ? 1 : 0;
}
