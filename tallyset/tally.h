// Counting texts in bounded memory: every distinct text counted exactly while there are at most
// a tally's capacity of them; beyond, the Space-Saving method (Metwally, Agrawal and El Abbadi)
// keeps the capacity's most frequent texts with counts that may be high by at most the smallest
// count kept, so that the top of a table stays right and says how far it may be off.
//
// Errors: none; the texts of one tally are had from its own containers, and a tally that cannot
// grow ends the program as the standard library does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TallyItem {
    std::string text;
    std::int64_t count; // the count, at most error above the true count
    std::int64_t error; // how far count may be high: 0 while the tally is exact
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

struct Tally {
    std::size_t capacity;
    std::vector<TallyItem> items;
    std::vector<std::array<std::int64_t, 24>> hours; // beside items, when the tally keeps hours
    bool keepHours;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index;
    // Once full: the items' places as a heap, the smallest count first, and each item's place in
    // it.
    std::vector<std::size_t> heap;
    std::vector<std::size_t> place;
    bool full;
    bool replaced;      // a text took the place of another: the counts are estimates
    std::int64_t total; // the counts added
};

// A tally of at most capacity texts (1 or more), with a count for each hour of the day beside
// each text when keepHours.
void startTally(Tally* tally, std::size_t capacity, bool keepHours);

// Counts text count (1 or more) times more, in hour (0 to 23) when the tally keeps hours.
void addToTally(Tally* tally, std::string_view text, int hour, std::int64_t count = 1);

// true when every count is exact: never more distinct texts than the capacity.
inline bool tallyExact(const Tally* tally) {
    return !tally->replaced;
}

// How far any count may be high, 0 when exact: the smallest count kept bounds every error.
std::int64_t tallyErrorBound(const Tally* tally);

// The items' places in items, the highest count first (ties: the text's byte order).
std::vector<std::size_t> rankedItems(const Tally* tally);
// The items' places in the order of their texts' bytes.
std::vector<std::size_t> orderedItems(const Tally* tally);
