// Counting texts in bounded memory: every distinct text counted exactly while there are at most
// a tally's capacity of them; beyond, the Space-Saving method (Metwally, Agrawal and El Abbadi)
// keeps the capacity's most frequent texts with counts that may be high by at most the smallest
// count kept, so that the top of a table stays right and says how far it may be off. A full
// tally may be cut into shards by its texts' hashes, each kept so on its own, so that threads
// count into different shards at once; the bound is then the largest of the shards'.
//
// All the memory of a tally is had once, when it starts, and its size is known then: counting
// never asks for more, so that it cannot fail or run out part-way.
//
// Errors: startTally answers false when its memory cannot be had; nothing else fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// An item's figures and what finds it, together, so that a small tally touches little memory.
struct TallyItem {
    std::int64_t count;   // the count, at most error above the true count
    std::int64_t error;   // how far count may be high: 0 while the tally is exact
    std::uint64_t hash;   // of its text
    std::uint32_t place;  // its place in the heap, once the tally is full
    std::uint16_t length; // of its text
};

// Once full, a tally may be cut into shards by the hashes of its texts: each shard keeps its own
// items by Space-Saving, on its own part of the heap and of the index, so that texts of
// different shards are counted at the same time on different threads.
constexpr std::size_t TallyShards = 16;
constexpr std::size_t MinShardItems = 64; // a tally of fewer items a shard stays whole
struct TallyShard {
    std::size_t heapAt;   // its items' first place in the heap
    std::size_t size;     // its items
    std::size_t slotAt;   // its first index slot
    std::size_t slotMask; // its slots less one, a power of two less one
    bool replaced;        // a text of the shard took the place of another
};

struct Tally {
    std::size_t capacity; // items at most
    std::size_t textRoom; // the bytes of the longest text kept
    std::size_t size;     // items held
    TallyItem* items;
    char* texts;               // an item's text at item * textRoom
    std::int64_t (*hours)[24]; // beside items, when the tally keeps hours; else null
    std::uint32_t* slots;      // the index: 1 + an item, or 0 for a free slot
    std::size_t slotMask;      // the slots in use less one, a power of two less one
    std::size_t slotRoom;      // the slots had, at least twice the capacity
    // Once full: the items as a heap, the smallest count first, each place with its item's
    // count beside it, so that moving an item down the heap reads the heap alone.
    struct HeapPlace {
        std::int64_t count;
        std::uint32_t item;
    };
    HeapPlace* heap;
    bool full;
    bool replaced;      // a text took the place of another: the counts are estimates
    std::size_t shards; // 0, or TallyShards once cut
    bool stayWhole;     // shardTally found it cannot be cut
    TallyShard shard[TallyShards];
    void* memory; // everything above, had in one piece
};

// A tally of at most capacity texts (1 or more) of at most textRoom bytes each, with a count for
// each hour of the day beside each text when keepHours. false when its memory cannot be had;
// endTally is then still to be called.
bool startTally(Tally* tally, std::size_t capacity, std::size_t textRoom, bool keepHours);
// Releases its memory; the tally holds nothing afterwards.
void endTally(Tally* tally);

// Counts text count (1 or more) times more, in hour (0 to 23) when the tally keeps hours. A text
// longer than the tally's room is counted as its first textRoom bytes.
void addToTally(Tally* tally, std::string_view text, int hour, std::int64_t count = 1);

inline std::string_view tallyText(const Tally* tally, std::size_t item) {
    return {tally->texts + item * tally->textRoom, tally->items[item].length};
}

// true when every count is exact: never more distinct texts than the capacity.
bool tallyExact(const Tally* tally);

// How far any count may be high, 0 when exact: the smallest count kept bounds every error (of
// a tally cut into shards, the largest of the smallest counts of the shards that replaced a
// text), and the count of every text not kept.
std::int64_t tallyErrorBound(const Tally* tally);

// Cuts a full tally (size at its capacity) into TallyShards shards; false, and it stays whole,
// when it is not full, too small, or its texts leave a shard empty. Once cut, addToTally counts
// into the text's shard.
bool shardTally(Tally* tally);
// The hash by which text is counted (cut to the tally's room), and the shard it falls in.
std::uint64_t tallyHash(const Tally* tally, std::string_view text);
std::size_t tallyShardOf(std::uint64_t hash);
// addToTally into a tally cut into shards, with text's hash (tallyHash): calls for texts of
// different shards may run at the same time, those of one shard one at a time.
void addToShard(Tally* tally, std::string_view text, std::uint64_t hash, int hour,
                std::int64_t count);

// The items' places, the highest count first (ties: the text's byte order).
std::vector<std::size_t> rankedItems(const Tally* tally);
// The items' places in the order of their texts' bytes.
std::vector<std::size_t> orderedItems(const Tally* tally);
