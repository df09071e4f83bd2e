// The bounded tally of tally.h: a hash index of the texts kept, and, once the capacity is
// reached, a heap of the kept items with the smallest count on top, which a new text replaces.
#include "tally.h"

#include <algorithm>

namespace {

// Counts texts in a bounded number of slots. startTally must come first; addToTally then finds a
// text through index, fills a new slot or, when none is free, reuses the one with the smallest
// count. A slot's number is its place in items and does not change, so index, hours and place all
// go by it, while heap orders these numbers. The ranking functions sort a list of the numbers and
// leave the tally as it is.
bool lessAt(const Tally* tally, std::size_t a, std::size_t b) {
    return tally->items[tally->heap[a]].count < tally->items[tally->heap[b]].count;
}

// Keeps place the inverse of heap: place[heap[k]] is k. addToTally relies on this to find an
// item's heap position without a search.
void swapAt(Tally* tally, std::size_t a, std::size_t b) {
    std::swap(tally->heap[a], tally->heap[b]);
    tally->place[tally->heap[a]] = a;
    tally->place[tally->heap[b]] = b;
}

// Moves the heap's item at at down after its count grew.
void siftDown(Tally* tally, std::size_t at) {
    std::size_t size = tally->heap.size();
    for (;;) {
        std::size_t smallest = at;
        std::size_t left = 2 * at + 1;
        std::size_t right = left + 1;
        if (left < size && lessAt(tally, left, smallest)) smallest = left;
        if (right < size && lessAt(tally, right, smallest)) smallest = right;
        if (smallest == at) return;
        swapAt(tally, at, smallest);
        at = smallest;
    }
}

void buildHeap(Tally* tally) {
    std::size_t size = tally->items.size();
    tally->heap.resize(size);
    tally->place.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        tally->heap[i] = i;
        tally->place[i] = i;
    }
    // Runs from the last parent to the root, so that both subtrees are heaps when their parent is
    // sifted. With 5 items it visits 1, then 0.
    for (std::size_t i = size / 2; i-- > 0;)
        siftDown(tally, i);
    tally->full = true;
}

} // namespace

void startTally(Tally* tally, std::size_t capacity, bool keepHours) {
    tally->capacity = capacity < 1 ? 1 : capacity;
    tally->items.clear();
    tally->hours.clear();
    tally->keepHours = keepHours;
    tally->index.clear();
    tally->heap.clear();
    tally->place.clear();
    tally->full = false;
    tally->replaced = false;
    tally->total = 0;
}

void addToTally(Tally* tally, std::string_view text, int hour, std::int64_t count) {
    tally->total += count;
    std::size_t item;
    if (auto found = tally->index.find(text); found != tally->index.end()) {
        item = found->second;
        tally->items[item].count += count;
    } else if (tally->items.size() < tally->capacity) {
        item = tally->items.size();
        tally->items.push_back(TallyItem{std::string(text), count, 0});
        if (tally->keepHours) tally->hours.push_back({});
        tally->index.emplace(std::string(text), item);
    } else {
        // Space-Saving: the new text takes the place of the smallest count, which it inherits
        // as its possible error.
        if (!tally->full) buildHeap(tally);
        item = tally->heap[0];
        TallyItem* least = &tally->items[item];
        // Must come before the text is overwritten, since the index is searched by the old text.
        tally->index.erase(tally->index.find(std::string_view(least->text)));
        tally->replaced = true;
        // If the smallest count is 7 and a new text comes once, it gets error 7 and count 8; its
        // true count lies between 1 and 8.
        least->error = least->count;
        least->count += count;
        least->text.assign(text);
        // The old hours belong to the replaced text, so the new text's hours can add up to less
        // than its count.
        if (tally->keepHours) tally->hours[item] = {};
        tally->index.emplace(least->text, item);
    }
    if (tally->keepHours && hour >= 0 && hour < 24)
        tally->hours[item][static_cast<std::size_t>(hour)] += count;
    // The count has grown, so moving down is enough to restore the heap.
    if (tally->full) siftDown(tally, tally->place[item]);
}

std::int64_t tallyErrorBound(const Tally* tally) {
    if (tallyExact(tally)) return 0;
    // The heap is filled here, since a replacement happens only after buildHeap.
    return tally->items[tally->heap[0]].count;
}

std::vector<std::size_t> rankedItems(const Tally* tally) {
    std::vector<std::size_t> order(tally->items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [tally](std::size_t a, std::size_t b) {
        const TallyItem& x = tally->items[a];
        const TallyItem& y = tally->items[b];
        return x.count != y.count ? x.count > y.count : x.text < y.text;
    });
    return order;
}

std::vector<std::size_t> orderedItems(const Tally* tally) {
    std::vector<std::size_t> order(tally->items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [tally](std::size_t a, std::size_t b) {
        return tally->items[a].text < tally->items[b].text;
    });
    return order;
}
