// The bounded tally of tally.h: the texts in slots of a fixed room, an open-addressing index of
// them (linear probing, at most half full, grown within its room as the items come, an entry
// removed by shifting back the ones after it), and, once the capacity is reached, a heap of the
// kept items with the smallest count on top, which a new text replaces.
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

// Moves the heap's item at at down after its count grew to count, the places it passes moved
// up one each; the items' places follow.
void siftDown(Tally* tally, std::size_t at, std::int64_t count) {
    Tally::HeapPlace* heap = tally->heap;
    Tally::HeapPlace moved = {count, heap[at].item};
    std::size_t size = tally->size;
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= size) break;
        if (child + 1 < size && heap[child + 1].count < heap[child].count) ++child;
        if (heap[child].count >= count) break;
        heap[at] = heap[child];
        tally->items[heap[at].item].place = static_cast<std::uint32_t>(at);
        at = child;
    }
    heap[at] = moved;
    tally->items[moved.item].place = static_cast<std::uint32_t>(at);
}

void buildHeap(Tally* tally) {
    for (std::size_t i = 0; i < tally->size; ++i) {
        tally->heap[i] = {tally->items[i].count, static_cast<std::uint32_t>(i)};
        tally->items[i].place = static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = tally->size / 2; i-- > 0;)
        siftDown(tally, i, tally->heap[i].count);
    tally->full = true;
}

// The slot that holds text, or the free slot where it belongs.
std::size_t slotOf(const Tally* tally, std::string_view text, std::uint64_t hash) {
    std::size_t slot = static_cast<std::size_t>(hash) & tally->slotMask;
    for (;;) {
        std::uint32_t held = tally->slots[slot];
        if (held == 0) return slot;
        std::size_t item = held - 1;
        if (tally->items[item].hash == hash && tallyText(tally, item) == text) return slot;
        slot = (slot + 1) & tally->slotMask;
    }
}

// Frees the index's slot of item, shifting back the entries after it that would otherwise be
// out of reach of their home slot.
void removeFromIndex(Tally* tally, std::size_t item) {
    std::size_t mask = tally->slotMask;
    std::size_t hole = static_cast<std::size_t>(tally->items[item].hash) & mask;
    while (tally->slots[hole] != item + 1)
        hole = (hole + 1) & mask;
    for (std::size_t next = (hole + 1) & mask; tally->slots[next] != 0; next = (next + 1) & mask) {
        std::size_t home =
            static_cast<std::size_t>(tally->items[tally->slots[next] - 1].hash) & mask;
        // The entry at next may fill the hole when its home is not in (hole, next].
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            tally->slots[hole] = tally->slots[next];
            hole = next;
        }
    }
    tally->slots[hole] = 0;
}

// Doubles the slots in use (within the room had at the start) once the items fill half of
// them, and puts every item in again: a small tally touches little memory, a large one no more
// than its room.
void growIndex(Tally* tally) {
    std::size_t slots = 2 * (tally->slotMask + 1);
    std::memset(tally->slots, 0, slots * sizeof tally->slots[0]);
    tally->slotMask = slots - 1;
    for (std::size_t item = 0; item < tally->size; ++item) {
        std::size_t slot = static_cast<std::size_t>(tally->items[item].hash) & tally->slotMask;
        while (tally->slots[slot] != 0)
            slot = (slot + 1) & tally->slotMask;
        tally->slots[slot] = static_cast<std::uint32_t>(item + 1);
    }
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
    std::size_t slots = 2;
    while (slots < 2 * capacity)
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

void addToTally(Tally* tally, std::string_view text, int hour, std::int64_t count) {
    text = text.substr(0, tally->textRoom);
    tally->total += count;
    std::uint64_t hash = hashOf(text);
    std::size_t slot = slotOf(tally, text, hash);
    std::size_t item;
    if (tally->slots[slot] != 0) {
        item = tally->slots[slot] - 1;
        tally->items[item].count += count;
    } else if (tally->size < tally->capacity) {
        item = tally->size++;
        tally->items[item] = TallyItem{count, 0, 0, 0, 0};
        setText(tally, item, text, hash);
        tally->slots[slot] = static_cast<std::uint32_t>(item + 1);
        if (2 * tally->size > tally->slotMask + 1 && tally->slotMask + 1 < tally->slotRoom)
            growIndex(tally);
    } else {
        // Space-Saving: the new text takes the place of the smallest count, which it inherits
        // as its possible error.
        if (!tally->full) buildHeap(tally);
        item = tally->heap[0].item;
        removeFromIndex(tally, item);
        tally->replaced = true;
        TallyItem* least = &tally->items[item];
        least->error = least->count;
        least->count += count;
        setText(tally, item, text, hash);
        tally->slots[slotOf(tally, text, hash)] = static_cast<std::uint32_t>(item + 1);
    }
    if (tally->hours != nullptr && hour >= 0 && hour < 24) tally->hours[item][hour] += count;
    if (tally->full) siftDown(tally, tally->items[item].place, tally->items[item].count);
}

std::int64_t tallyErrorBound(const Tally* tally) {
    if (tallyExact(tally)) return 0;
    return tally->heap[0].count;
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
