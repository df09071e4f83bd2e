/*
 * Holds the first stop signal in a lock-free atomic.
 */
#include "stopsignal.h"

#include <atomic>

namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

void noteStopSignal(int signal) {
    int none = 0;
    // Swaps only from 0: after 2, 15 changes nothing.
    stopSignal.compare_exchange_strong(none, signal);
}

int stopSignalSeen() {
    return stopSignal.load(std::memory_order_relaxed);
}
