/*
 * Turns an instant into local date and time text with zero-padded fields, falling back to the bare
 * number of seconds when the platform cannot convert it.
 */
#include "instant.h"

#include "platform.h"

#include <cstdio>

void formInstant(std::int64_t instant, char text[InstantTextSize]) {
    OsLocalTime local{};
    if (!platform.localTimeAt(instant, &local)) {
        std::snprintf(text, InstantTextSize, "@%lld", static_cast<long long>(instant));
        return;
    }
    std::snprintf(text, InstantTextSize, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                  local.day, local.hour, local.minute, local.second);
}
