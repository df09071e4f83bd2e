// The bounded tally of tally.h: the texts in slots of a fixed room, an open-addressing index of
// them (linear probing, at most half full, grown within its room as the items come, an entry
// removed by shifting back the ones after it), and, once the capacity is reached, a heap of the
// kept items with the smallest count on top, which a new text replaces. Cut into shards, each
// shard has its own stretch of the heap and of the index slots, and the items stay where they
// are.
#include "tally.h"

#include "platform.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// The slots a tally uses at first.
constexpr std::size_t FirstSlots = 64;

std::uint64_t hashOf(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

// A part of the heap and of the index that works alone: the whole tally, or one shard of it.
struct Region {
    Tally::HeapPlace* heap;
    std::size_t size;
    std::uint32_t* slots;
    std::size_t mask;
};

Region wholeRegion(Tally* tally) {
    return {tally->heap, tally->size, tally->slots, tally->slotMask};
}

Region shardRegion(Tally* tally, std::size_t shard) {
    const TallyShard& part = tally->shard[shard];
    return {tally->heap + part.heapAt, part.size, tally->slots + part.slotAt, part.slotMask};
}

// Moves the region's heap item at at down after its count grew to count, the places it passes
// moved up one each; the items' places follow.
void siftDown(Tally* tally, const Region& region, std::size_t at, std::int64_t count) {
    Tally::HeapPlace* heap = region.heap;
    Tally::HeapPlace moved = {count, heap[at].item};
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= region.size) break;
        // The smaller child by arithmetic, not a branch: among counts that differ by one at
        // random, a guess of the processor's would fail every other time.
        if (child + 1 < region.size)
            child += static_cast<std::size_t>(heap[child + 1].count < heap[child].count);
        if (heap[child].count >= count) break;
        heap[at] = heap[child];
        tally->items[heap[at].item].place = static_cast<std::uint32_t>(at);
        at = child;
    }
    heap[at] = moved;
    tally->items[moved.item].place = static_cast<std::uint32_t>(at);
}

// Orders the region's heap, whose places hold their items.
void orderHeap(Tally* tally, const Region& region) {
    for (std::size_t i = 0; i < region.size; ++i)
        tally->items[region.heap[i].item].place = static_cast<std::uint32_t>(i);
    for (std::size_t i = region.size / 2; i-- > 0;)
        siftDown(tally, region, i, region.heap[i].count);
}

void buildHeap(Tally* tally) {
    for (std::size_t i = 0; i < tally->size; ++i)
        tally->heap[i] = {tally->items[i].count, static_cast<std::uint32_t>(i)};
    orderHeap(tally, wholeRegion(tally));
    tally->full = true;
}

// The slot of the region that holds text, or the free slot where it belongs.
std::size_t slotOf(const Tally* tally, const Region& region, std::string_view text,
                   std::uint64_t hash) {
    std::size_t slot = static_cast<std::size_t>(hash) & region.mask;
    for (;;) {
        std::uint32_t held = region.slots[slot];
        if (held == 0) return slot;
        std::size_t item = held - 1;
        if (tally->items[item].hash == hash && tallyText(tally, item) == text) return slot;
        slot = (slot + 1) & region.mask;
    }
}

// Frees the region's index slot of item, shifting back the entries after it that would
// otherwise be out of reach of their home slot.
void removeFromIndex(Tally* tally, const Region& region, std::size_t item) {
    std::size_t mask = region.mask;
    std::uint32_t* slots = region.slots;
    std::size_t hole = static_cast<std::size_t>(tally->items[item].hash) & mask;
    while (slots[hole] != item + 1)
        hole = (hole + 1) & mask;
    for (std::size_t next = (hole + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
        std::size_t home = static_cast<std::size_t>(tally->items[slots[next] - 1].hash) & mask;
        // The entry at next may fill the hole when its home is not in (hole, next].
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots[hole] = slots[next];
            hole = next;
        }
    }
    slots[hole] = 0;
}

// Puts item in the free slot of its hash in the region's index.
void putInIndex(Tally* tally, const Region& region, std::size_t item) {
    std::size_t slot = static_cast<std::size_t>(tally->items[item].hash) & region.mask;
    while (region.slots[slot] != 0)
        slot = (slot + 1) & region.mask;
    region.slots[slot] = static_cast<std::uint32_t>(item + 1);
}

// Doubles the slots in use (within the room had at the start) once the items fill half of
// them, and puts every item in again: a small tally touches little memory, a large one no more
// than its room.
void growIndex(Tally* tally) {
    std::size_t slots = 2 * (tally->slotMask + 1);
    std::memset(tally->slots, 0, slots * sizeof tally->slots[0]);
    tally->slotMask = slots - 1;
    for (std::size_t item = 0; item < tally->size; ++item)
        putInIndex(tally, wholeRegion(tally), item);
}

void setText(Tally* tally, std::size_t item, std::string_view text, std::uint64_t hash) {
    std::memcpy(tally->texts + item * tally->textRoom, text.data(), text.size());
    tally->items[item].length = static_cast<std::uint16_t>(text.size());
    tally->items[item].hash = hash;
    if (tally->hours != nullptr) std::memset(tally->hours[item], 0, sizeof tally->hours[item]);
}

// Rounds size up to a multiple of eight, so that every array of the tally's one piece is aligned.
std::size_t aligned(std::size_t size) {
    return (size + 7) & ~std::size_t{7};
}

} // namespace

bool startTally(Tally* tally, std::size_t capacity, std::size_t textRoom, bool keepHours) {
    *tally = Tally{};
    capacity = std::max<std::size_t>(capacity, 1);
    textRoom = std::min<std::size_t>(std::max<std::size_t>(textRoom, 1), UINT16_MAX);
    // Room for the shards' indexes too, each at most half full in slots of a power of two.
    std::size_t slots = 2;
    while (slots < 4 * capacity)
        slots *= 2;
    std::size_t itemBytes = aligned(capacity * sizeof(TallyItem));
    std::size_t hourBytes = keepHours ? aligned(capacity * sizeof(std::int64_t[24])) : 0;
    std::size_t heapBytes = aligned(capacity * sizeof(Tally::HeapPlace));
    std::size_t slotBytes = aligned(slots * sizeof(std::uint32_t));
    std::size_t textBytes = aligned(capacity * textRoom);
    auto* memory = static_cast<char*>(
        platform.allocate(itemBytes + hourBytes + heapBytes + slotBytes + textBytes));
    if (memory == nullptr) return false;
    tally->memory = memory;
    tally->capacity = capacity;
    tally->textRoom = textRoom;
    tally->items = reinterpret_cast<TallyItem*>(memory);
    memory += itemBytes;
    if (keepHours) {
        tally->hours = reinterpret_cast<std::int64_t(*)[24]>(memory);
        memory += hourBytes;
    }
    tally->heap = reinterpret_cast<Tally::HeapPlace*>(memory);
    memory += heapBytes;
    tally->slots = reinterpret_cast<std::uint32_t*>(memory);
    tally->slotRoom = slots;
    std::size_t used = std::min<std::size_t>(slots, FirstSlots);
    std::memset(tally->slots, 0, used * sizeof tally->slots[0]);
    tally->slotMask = used - 1;
    memory += slotBytes;
    tally->texts = memory;
    return true;
}

void endTally(Tally* tally) {
    if (tally->memory != nullptr) platform.release(tally->memory);
    *tally = Tally{};
}

namespace {

void setHour(Tally* tally, std::size_t item, int hour, std::int64_t count) {
    if (tally->hours != nullptr && hour >= 0 && hour < 24) tally->hours[item][hour] += count;
}

// Space-Saving within a full region: text counts count more, or takes the place of the smallest
// count, which it inherits as its possible error. Answers true when it took a place.
bool countInRegion(Tally* tally, const Region& region, std::string_view text, std::uint64_t hash,
                   int hour, std::int64_t count) {
    std::size_t slot = slotOf(tally, region, text, hash);
    std::size_t item;
    bool took = region.slots[slot] == 0;
    if (!took) {
        item = region.slots[slot] - 1;
        tally->items[item].count += count;
    } else {
        item = region.heap[0].item;
        removeFromIndex(tally, region, item);
        TallyItem* least = &tally->items[item];
        least->error = least->count;
        least->count += count;
        setText(tally, item, text, hash);
        region.slots[slotOf(tally, region, text, hash)] = static_cast<std::uint32_t>(item + 1);
    }
    setHour(tally, item, hour, count);
    siftDown(tally, region, tally->items[item].place, tally->items[item].count);
    return took;
}

} // namespace

void addToTally(Tally* tally, std::string_view text, int hour, std::int64_t count) {
    text = text.substr(0, tally->textRoom);
    std::uint64_t hash = hashOf(text);
    if (tally->shards > 0) {
        addToShard(tally, text, hash, hour, count);
        return;
    }
    if (tally->full || tally->size == tally->capacity) {
        if (!tally->full) buildHeap(tally);
        if (countInRegion(tally, wholeRegion(tally), text, hash, hour, count))
            tally->replaced = true;
        return;
    }
    std::size_t slot = slotOf(tally, wholeRegion(tally), text, hash);
    std::size_t item;
    if (tally->slots[slot] != 0) {
        item = tally->slots[slot] - 1;
        tally->items[item].count += count;
    } else {
        item = tally->size++;
        tally->items[item] = TallyItem{count, 0, 0, 0, 0};
        setText(tally, item, text, hash);
        tally->slots[slot] = static_cast<std::uint32_t>(item + 1);
        if (2 * tally->size > tally->slotMask + 1 && tally->slotMask + 1 < tally->slotRoom)
            growIndex(tally);
    }
    setHour(tally, item, hour, count);
}

std::uint64_t tallyHash(const Tally* tally, std::string_view text) {
    return hashOf(text.substr(0, tally->textRoom));
}

std::size_t tallyShardOf(std::uint64_t hash) {
    return static_cast<std::size_t>(hash >> 60) % TallyShards;
}

bool shardTally(Tally* tally) {
    if (tally->shards > 0) return true;
    if (tally->stayWhole || tally->size < tally->capacity) return false;
    tally->stayWhole = true; // unless it is cut below
    if (tally->capacity < TallyShards * MinShardItems) return false;
    std::size_t sizes[TallyShards] = {};
    for (std::size_t item = 0; item < tally->size; ++item)
        ++sizes[tallyShardOf(tally->items[item].hash)];
    std::size_t heapAt = 0, slotAt = 0;
    for (std::size_t shard = 0; shard < TallyShards; ++shard) {
        if (sizes[shard] == 0) return false;
        std::size_t slots = 2;
        while (slots < 2 * sizes[shard])
            slots *= 2;
        tally->shard[shard] = {heapAt, 0, slotAt, slots - 1, false};
        heapAt += sizes[shard];
        slotAt += slots;
    }
    if (slotAt > tally->slotRoom) return false;
    for (std::size_t item = 0; item < tally->size; ++item) {
        TallyShard& part = tally->shard[tallyShardOf(tally->items[item].hash)];
        tally->heap[part.heapAt + part.size++] = {tally->items[item].count,
                                                  static_cast<std::uint32_t>(item)};
    }
    std::memset(tally->slots, 0, slotAt * sizeof tally->slots[0]);
    for (std::size_t shard = 0; shard < TallyShards; ++shard) {
        Region region = shardRegion(tally, shard);
        orderHeap(tally, region);
        for (std::size_t i = 0; i < region.size; ++i)
            putInIndex(tally, region, region.heap[i].item);
    }
    tally->full = true;
    tally->shards = TallyShards;
    tally->stayWhole = false;
    return true;
}

void addToShard(Tally* tally, std::string_view text, std::uint64_t hash, int hour,
                std::int64_t count) {
    text = text.substr(0, tally->textRoom);
    std::size_t shard = tallyShardOf(hash);
    if (countInRegion(tally, shardRegion(tally, shard), text, hash, hour, count))
        tally->shard[shard].replaced = true;
}

bool tallyExact(const Tally* tally) {
    for (std::size_t shard = 0; shard < tally->shards; ++shard)
        if (tally->shard[shard].replaced) return false;
    return !tally->replaced;
}

std::int64_t tallyErrorBound(const Tally* tally) {
    if (tallyExact(tally)) return 0;
    if (tally->shards == 0) return tally->heap[0].count;
    // Each shard's smallest count bounds the errors of its texts and the counts of those it
    // dropped; a shard that never replaced a text holds exact counts.
    std::int64_t bound = 0;
    for (std::size_t shard = 0; shard < tally->shards; ++shard) {
        const TallyShard& part = tally->shard[shard];
        if (part.replaced) bound = std::max(bound, tally->heap[part.heapAt].count);
    }
    return bound;
}

std::vector<std::size_t> rankedItems(const Tally* tally) {
    std::vector<std::size_t> order(tally->size);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [tally](std::size_t a, std::size_t b) {
        const TallyItem& x = tally->items[a];
        const TallyItem& y = tally->items[b];
        return x.count != y.count ? x.count > y.count : tallyText(tally, a) < tallyText(tally, b);
    });
    return order;
}

std::vector<std::size_t> orderedItems(const Tally* tally) {
    std::vector<std::size_t> order(tally->size);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [tally](std::size_t a, std::size_t b) {
        return tallyText(tally, a) < tallyText(tally, b);
    });
    return order;
}
