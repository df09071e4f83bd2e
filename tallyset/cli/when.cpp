// Reading a time given on the command line: absolute dates and times, words for days, relative
// times, seconds since the epoch, and zone suffixes.
#include "when.h"

#include "entrytime.h"
#include "frame.h"

#include "platform.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

const char* const WhenForms =
    "YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS] (or with T for the blank), HH:MM[:SS] (today), now, "
    "today, yesterday, tomorrow, a relative time such as -1h, -30min, -2d or +1h (units s, sec, "
    "m, min, h, d, w), @EPOCH (seconds since 1970-01-01 UTC); a time of day may end in Z or "
    "+HH:MM/-HH:MM to name its zone";

namespace {

constexpr std::int64_t SecondsPerDay = 86400;
// Far enough for any relative time of the calendar's ten thousand years, small enough that no
// sum overflows.
constexpr std::int64_t MaxRelativeSeconds = std::int64_t{400} * 1000 * 1000 * 1000;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads count digits at text; false when one is not a digit.
bool readNumber(const char* text, int count, int* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
        if (!isDigit(text[i])) return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

// The calendar seconds of 1970-01-01T00:00:00, the epoch of instants.
std::int64_t epochSeconds() {
    std::int64_t seconds = 0;
    calendarSeconds(1970, 1, 1, 0, 0, 0, &seconds);
    return seconds;
}

// The local wall-clock time of an instant as calendar seconds; false when it has none.
bool localSecondsAt(std::int64_t instant, std::int64_t* seconds) {
    OsLocalTime local{};
    if (!platform.localTimeAt(instant, &local)) return false;
    return calendarSeconds(local.year, local.month, local.day, local.hour, local.minute,
                           local.second, seconds);
}

// The start of the local day that holds the instant now, moved by days.
bool localDayStart(std::int64_t now, int days, std::int64_t* seconds) {
    OsLocalTime local{};
    if (!platform.localTimeAt(now, &local)) return false;
    std::int64_t start;
    if (!calendarSeconds(local.year, local.month, local.day, 0, 0, 0, &start)) return false;
    *seconds = start + days * SecondsPerDay;
    return true;
}

// A zone suffix: empty (local time), Z, or +HH:MM / -HH:MM (+HHMM and +HH too). The offset is
// what the zone is ahead of UTC, in seconds.
bool readZone(const char* text, bool* haveZone, std::int64_t* offset) {
    *haveZone = false;
    *offset = 0;
    if (*text == '\0') return true;
    *haveZone = true;
    if (std::strcmp(text, "Z") == 0 || std::strcmp(text, "z") == 0) return true;
    if (*text != '+' && *text != '-') return false;
    int sign = *text == '-' ? -1 : 1;
    int hours;
    int minutes = 0;
    std::size_t length = std::strlen(text + 1);
    if (!readNumber(text + 1, 2, &hours)) return false;
    if (length == 5 && text[3] == ':') {
        if (!readNumber(text + 4, 2, &minutes)) return false;
    } else if (length == 4) {
        if (!readNumber(text + 3, 2, &minutes)) return false;
    } else if (length != 2) {
        return false;
    }
    if (hours > 23 || minutes > 59) return false;
    *offset = sign * (std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60);
    return true;
}

// HH:MM or HH:MM:SS at text; answers the bytes read, 0 when there is no time of day there.
std::size_t readTimeOfDay(const char* text, int* hour, int* minute, int* second) {
    *second = 0;
    if (!readNumber(text, 2, hour) || text[2] != ':' || !readNumber(text + 3, 2, minute)) return 0;
    if (text[5] != ':') return 5;
    if (!readNumber(text + 6, 2, second)) return 0;
    return 8;
}

// The calendar date of a day count of calendarSeconds' calendar (inverse of its day count),
// for today's date in a named zone.
bool dateOfSeconds(std::int64_t seconds, int* year, int* month, int* day) {
    // Search by year then month: a few dozen steps, only for a time given with a zone.
    std::int64_t start;
    int y = 1;
    for (int step = 8192; step > 0; step /= 2)
        if (y + step <= 9999 && calendarSeconds(y + step, 1, 1, 0, 0, 0, &start) &&
            start <= seconds)
            y += step;
    int m = 1;
    while (m < 12 && calendarSeconds(y, m + 1, 1, 0, 0, 0, &start) && start <= seconds)
        ++m;
    std::int64_t monthStart;
    if (!calendarSeconds(y, m, 1, 0, 0, 0, &monthStart) || seconds < monthStart) return false;
    *year = y;
    *month = m;
    *day = static_cast<int>((seconds - monthStart) / SecondsPerDay) + 1;
    return true;
}

// A wall-clock time, given in a zone (haveZone) or in local time, as local calendar seconds.
bool wallClockToLocal(std::int64_t wall, bool haveZone, std::int64_t offset,
                      std::int64_t* seconds) {
    if (!haveZone) {
        *seconds = wall;
        return true;
    }
    return localSecondsAt(wall - offset - epochSeconds(), seconds);
}

// The unit of a relative time in seconds; 0 when it is not one.
std::int64_t unitSeconds(const char* unit) {
    struct Unit {
        const char* name;
        std::int64_t seconds;
    };
    static const Unit units[] = {
        {"", 1},        {"s", 1},         {"sec", 1},        {"second", 1},   {"seconds", 1},
        {"m", 60},      {"min", 60},      {"minute", 60},    {"minutes", 60}, {"h", 3600},
        {"hour", 3600}, {"hours", 3600},  {"d", 86400},      {"day", 86400},  {"days", 86400},
        {"w", 604800},  {"week", 604800}, {"weeks", 604800},
    };
    for (const Unit& u : units)
        if (std::strcmp(unit, u.name) == 0) return u.seconds;
    return 0;
}

// Reads the digits at *text (at least one, at most what fits below limit), moving *text on.
bool readCount(const char** text, std::int64_t limit, std::int64_t* value) {
    const char* at = *text;
    *value = 0;
    if (!isDigit(*at)) return false;
    while (isDigit(*at)) {
        *value = *value * 10 + (*at - '0');
        if (*value > limit) return false;
        ++at;
    }
    *text = at;
    return true;
}

// +N[unit] or -N[unit] from now, or @[-]EPOCH.
bool readInstant(const char* text, std::int64_t now, std::int64_t* seconds) {
    std::int64_t count;
    if (*text == '@') {
        const char* at = text + 1;
        bool negative = *at == '-';
        if (negative) ++at;
        if (!readCount(&at, MaxRelativeSeconds, &count) || *at != '\0') return false;
        return localSecondsAt(negative ? -count : count, seconds);
    }
    bool negative = *text == '-';
    const char* at = text + 1;
    if (!readCount(&at, MaxRelativeSeconds, &count)) return false;
    std::int64_t unit = unitSeconds(at);
    if (unit == 0 || count > MaxRelativeSeconds / unit) return false;
    return localSecondsAt(now + (negative ? -count * unit : count * unit), seconds);
}

} // namespace

bool parseWhen(const char* text, std::int64_t* seconds) {
    std::int64_t now = platform.currentInstant();
    if (std::strcmp(text, "now") == 0) return localSecondsAt(now, seconds);
    if (std::strcmp(text, "today") == 0) return localDayStart(now, 0, seconds);
    if (std::strcmp(text, "yesterday") == 0) return localDayStart(now, -1, seconds);
    if (std::strcmp(text, "tomorrow") == 0) return localDayStart(now, 1, seconds);
    if (*text == '@' || *text == '+' || *text == '-') return readInstant(text, now, seconds);

    int year, month, day, hour = 0, minute = 0, second = 0;
    bool haveZone;
    std::int64_t offset;
    std::int64_t wall;
    std::size_t timeLength = readTimeOfDay(text, &hour, &minute, &second);
    if (timeLength != 0) {
        // A time of day alone: today's date, in the zone it names.
        if (!readZone(text + timeLength, &haveZone, &offset)) return false;
        if (!haveZone) {
            OsLocalTime local{};
            if (!platform.localTimeAt(now, &local)) return false;
            return calendarSeconds(local.year, local.month, local.day, hour, minute, second,
                                   seconds);
        }
        if (!dateOfSeconds(now + epochSeconds() + offset, &year, &month, &day)) return false;
        if (!calendarSeconds(year, month, day, hour, minute, second, &wall)) return false;
        return wallClockToLocal(wall, haveZone, offset, seconds);
    }
    if (!readNumber(text, 4, &year) || text[4] != '-' || !readNumber(text + 5, 2, &month) ||
        text[7] != '-' || !readNumber(text + 8, 2, &day))
        return false;
    hour = minute = second = 0;
    const char* rest = text + 10;
    if (*rest == 'T' || *rest == ' ') {
        timeLength = readTimeOfDay(rest + 1, &hour, &minute, &second);
        if (timeLength == 0) return false;
        rest += 1 + timeLength;
        if (!readZone(rest, &haveZone, &offset)) return false;
    } else if (*rest == '\0') {
        haveZone = false;
        offset = 0;
    } else {
        return false;
    }
    if (!calendarSeconds(year, month, day, hour, minute, second, &wall)) return false;
    return wallClockToLocal(wall, haveZone, offset, seconds);
}

void complainOfWhen(const char* option, const char* text) {
    std::size_t size = std::strlen(option) + std::strlen(text) + std::strlen(WhenForms) + 64;
    char* message = static_cast<char*>(platform.allocate(size));
    if (message == nullptr) {
        complain(option, "not a time");
        return;
    }
    std::snprintf(message, size, "'%s' is not a time; the forms are %s", text, WhenForms);
    complain(option, message);
    platform.release(message);
}
