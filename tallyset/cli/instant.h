// An instant as a message shows it: the local date and time of this machine.
#pragma once

#include <cstddef>
#include <cstdint>

// The local date and time of an instant (seconds since 1970 UTC), "YYYY-MM-DD HH:MM:SS", or
// "@<seconds>" where the system cannot turn it.
constexpr std::size_t InstantTextSize = 32;
void formInstant(std::int64_t instant, char text[InstantTextSize]);
