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
    "YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS] (or with T for the blank; the hour may have one digit), "
    "HH:MM[:SS] (today), now, today, yesterday, tomorrow, one of those three days with a time "
    "(yesterday 09:00), a relative time such as -1h, -30min, -2d or +1h (units s, sec, m, min, "
    "h, d, w, and their words), the same back from now as 1 hour ago or 2 days ago, @EPOCH "
    "(seconds since 1970-01-01 UTC); a time of day may end in Z or +HH:MM/-HH:MM to name its "
    "zone";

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

// H:MM, HH:MM, H:MM:SS or HH:MM:SS at text; answers the bytes read, 0 when there is no time of
// day there. The values are not checked: a time of day out of range is named as such.
std::size_t readTimeOfDay(const char* text, int* hour, int* minute, int* second) {
    *second = 0;
    std::size_t hourDigits = isDigit(text[0]) && isDigit(text[1]) ? 2 : 1;
    if (!readNumber(text, static_cast<int>(hourDigits), hour) || text[hourDigits] != ':' ||
        !readNumber(text + hourDigits + 1, 2, minute))
        return 0;
    std::size_t length = hourDigits + 3;
    if (text[length] != ':') return length;
    if (!readNumber(text + length + 1, 2, second)) return 0;
    return length + 3;
}

bool isTimeOfDay(int hour, int minute, int second) {
    return hour <= 23 && minute <= 59 && second <= 59;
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

// Reads the digits at *text (at least one), moving *text on: time, notATime when there is no
// digit, outOfRange when they reach beyond limit.
WhenRead readCount(const char** text, std::int64_t limit, std::int64_t* value) {
    const char* at = *text;
    *value = 0;
    if (!isDigit(*at)) return WhenRead::notATime;
    bool beyond = false;
    while (isDigit(*at)) {
        if (!beyond) *value = *value * 10 + (*at - '0');
        beyond = beyond || *value > limit;
        ++at;
    }
    *text = at;
    return beyond ? WhenRead::outOfRange : WhenRead::time;
}

// now moved by count of unit (seconds each) back or ahead, as an instant: 1 day ago is 24
// hours before now, whatever summer time did in between.
WhenRead moveFromNow(std::int64_t now, std::int64_t count, std::int64_t unit, bool back,
                     std::int64_t* seconds) {
    if (count > MaxRelativeSeconds / unit) return WhenRead::outOfRange;
    std::int64_t move = back ? -count * unit : count * unit;
    return localSecondsAt(now + move, seconds) ? WhenRead::time : WhenRead::outOfRange;
}

// +N[unit] or -N[unit] from now, or @[-]EPOCH.
WhenRead readInstant(const char* text, std::int64_t now, std::int64_t* seconds) {
    std::int64_t count;
    if (*text == '@') {
        const char* at = text + 1;
        bool negative = *at == '-';
        if (negative) ++at;
        WhenRead read = readCount(&at, MaxRelativeSeconds, &count);
        if (read == WhenRead::time && *at != '\0') return WhenRead::notATime;
        if (read != WhenRead::time) return read;
        return localSecondsAt(negative ? -count : count, seconds) ? WhenRead::time
                                                                  : WhenRead::outOfRange;
    }
    bool back = *text == '-';
    const char* at = text + 1;
    WhenRead read = readCount(&at, MaxRelativeSeconds, &count);
    std::int64_t unit = unitSeconds(at);
    if (unit == 0) return WhenRead::notATime;
    if (read != WhenRead::time) return read;
    return moveFromNow(now, count, unit, back, seconds);
}

// N unit ago (2 hours ago, 1 day ago, 30min ago): as -N unit. notATime when text is not of the
// form.
WhenRead readAgo(const char* text, std::int64_t now, std::int64_t* seconds) {
    constexpr char Ago[] = " ago";
    std::size_t length = std::strlen(text);
    if (length <= sizeof Ago - 1 || std::strcmp(text + length - (sizeof Ago - 1), Ago) != 0)
        return WhenRead::notATime;
    const char* at = text;
    std::int64_t count;
    WhenRead read = readCount(&at, MaxRelativeSeconds, &count);
    if (at == text) return WhenRead::notATime;
    if (*at == ' ') ++at;
    char unitText[16];
    std::size_t unitLength = static_cast<std::size_t>(text + length - (sizeof Ago - 1) - at);
    if (unitLength == 0 || unitLength >= sizeof unitText) return WhenRead::notATime;
    std::memcpy(unitText, at, unitLength);
    unitText[unitLength] = '\0';
    std::int64_t unit = unitSeconds(unitText);
    if (unit == 0) return WhenRead::notATime;
    if (read != WhenRead::time) return read;
    return moveFromNow(now, count, unit, true, seconds);
}

// today, yesterday or tomorrow: the local day that holds now, moved by *days; false for any
// other text.
bool dayWord(const char* text, std::size_t length, int* days) {
    static const struct {
        const char* word;
        int days;
    } words[] = {{"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};
    for (const auto& w : words)
        if (std::strlen(w.word) == length && std::strncmp(text, w.word, length) == 0) {
            *days = w.days;
            return true;
        }
    return false;
}

// A day word, alone (the start of that day) or with a time of day after a blank; a time with a
// zone is of that day in that zone, as a time of day alone with a zone is of today there.
WhenRead readDayWord(const char* text, std::int64_t now, std::int64_t* seconds) {
    const char* blank = std::strchr(text, ' ');
    std::size_t wordLength =
        blank == nullptr ? std::strlen(text) : static_cast<std::size_t>(blank - text);
    int days;
    if (!dayWord(text, wordLength, &days)) return WhenRead::notATime;
    int hour = 0, minute = 0, second = 0;
    bool haveZone = false;
    std::int64_t offset = 0;
    if (blank != nullptr) {
        std::size_t timeLength = readTimeOfDay(blank + 1, &hour, &minute, &second);
        if (timeLength == 0 || !readZone(blank + 1 + timeLength, &haveZone, &offset))
            return WhenRead::notATime;
        if (!isTimeOfDay(hour, minute, second)) return WhenRead::noSuchTime;
    }
    std::int64_t timeOfDay = std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    if (!haveZone) {
        std::int64_t start;
        if (!localDayStart(now, days, &start)) return WhenRead::outOfRange;
        *seconds = start + timeOfDay;
        return WhenRead::time;
    }
    int year, month, day;
    std::int64_t start;
    if (!dateOfSeconds(now + epochSeconds() + offset, &year, &month, &day) ||
        !calendarSeconds(year, month, day, 0, 0, 0, &start))
        return WhenRead::outOfRange;
    return wallClockToLocal(start + days * SecondsPerDay + timeOfDay, haveZone, offset, seconds)
               ? WhenRead::time
               : WhenRead::outOfRange;
}

// A time of day alone: today's date, in the zone it names.
WhenRead readTodayAt(const char* text, std::size_t timeLength, int hour, int minute, int second,
                     std::int64_t now, std::int64_t* seconds) {
    bool haveZone;
    std::int64_t offset;
    if (!readZone(text + timeLength, &haveZone, &offset)) return WhenRead::notATime;
    if (!isTimeOfDay(hour, minute, second)) return WhenRead::noSuchTime;
    int year, month, day;
    if (!haveZone) {
        OsLocalTime local{};
        if (!platform.localTimeAt(now, &local)) return WhenRead::outOfRange;
        year = local.year;
        month = local.month;
        day = local.day;
    } else if (!dateOfSeconds(now + epochSeconds() + offset, &year, &month, &day)) {
        return WhenRead::outOfRange;
    }
    std::int64_t wall;
    if (!calendarSeconds(year, month, day, hour, minute, second, &wall))
        return WhenRead::outOfRange;
    return wallClockToLocal(wall, haveZone, offset, seconds) ? WhenRead::time
                                                             : WhenRead::outOfRange;
}

// YYYY-MM-DD, with a time of day (and a zone) after a T or a blank.
WhenRead readDate(const char* text, std::int64_t* seconds) {
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!readNumber(text, 4, &year) || text[4] != '-' || !readNumber(text + 5, 2, &month) ||
        text[7] != '-' || !readNumber(text + 8, 2, &day))
        return WhenRead::notATime;
    bool haveZone = false;
    std::int64_t offset = 0;
    const char* rest = text + 10;
    if (*rest == 'T' || *rest == ' ') {
        std::size_t timeLength = readTimeOfDay(rest + 1, &hour, &minute, &second);
        if (timeLength == 0) return WhenRead::notATime;
        rest += 1 + timeLength;
        if (!readZone(rest, &haveZone, &offset)) return WhenRead::notATime;
    } else if (*rest != '\0') {
        return WhenRead::notATime;
    }
    std::int64_t wall;
    if (!calendarSeconds(year, month, day, 0, 0, 0, &wall)) return WhenRead::noSuchDate;
    if (!isTimeOfDay(hour, minute, second)) return WhenRead::noSuchTime;
    wall += std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    return wallClockToLocal(wall, haveZone, offset, seconds) ? WhenRead::time
                                                             : WhenRead::outOfRange;
}

} // namespace

bool parseDuration(const char* text, std::int64_t* seconds) {
    std::int64_t count = 0;
    if (readCount(&text, MaxRelativeSeconds, &count) != WhenRead::time || count == 0) return false;
    std::int64_t unit = unitSeconds(text);
    if (unit == 0 || count > MaxRelativeSeconds / unit) return false;
    *seconds = count * unit;
    return true;
}

WhenRead readWhen(const char* text, std::int64_t* seconds) {
    std::int64_t now = platform.currentInstant();
    if (std::strcmp(text, "now") == 0)
        return localSecondsAt(now, seconds) ? WhenRead::time : WhenRead::outOfRange;
    if (*text == '@' || *text == '+' || *text == '-') return readInstant(text, now, seconds);
    if (*text >= 'a' && *text <= 'z') return readDayWord(text, now, seconds);
    int hour, minute, second;
    if (std::size_t timeLength = readTimeOfDay(text, &hour, &minute, &second); timeLength != 0)
        return readTodayAt(text, timeLength, hour, minute, second, now, seconds);
    WhenRead ago = readAgo(text, now, seconds);
    if (ago != WhenRead::notATime) return ago;
    return readDate(text, seconds);
}

void putWhen(std::int64_t seconds, char text[32]) {
    int year = 1, month = 1, day = 1;
    dateOfSeconds(seconds, &year, &month, &day);
    std::int64_t within = seconds % SecondsPerDay;
    std::snprintf(text, 32, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                  static_cast<int>(within / 3600), static_cast<int>(within % 3600 / 60),
                  static_cast<int>(within % 60));
}

void complainOfWhen(const char* option, const char* text, WhenRead why) {
    const char* words = why == WhenRead::noSuchDate   ? "no such date"
                        : why == WhenRead::noSuchTime ? "no such time of day"
                        : why == WhenRead::outOfRange
                            ? "beyond the times that can be told (years 1 to 9999)"
                            : nullptr;
    std::size_t size = std::strlen(option) + std::strlen(text) + std::strlen(WhenForms) + 64;
    char* message = static_cast<char*>(platform.allocate(size));
    if (message == nullptr) {
        complain(option, words != nullptr ? words : "not a time");
        return;
    }
    if (words != nullptr)
        std::snprintf(message, size, "'%s': %s", text, words);
    else
        std::snprintf(message, size, "'%s' is not a time; the forms are %s", text, WhenForms);
    complain(option, message);
    platform.release(message);
}
