// What the benchmarks share: a steady clock, and the median, min and max of a set of rounds.
#pragma once

#include <algorithm>
#include <time.h>
#include <vector>

struct Spread {
    double median, min, max;
};

inline Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// Seconds on the steady clock.
inline double nowSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
