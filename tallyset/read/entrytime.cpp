/*
 * Turns an entry's date and time words into seconds counted from 0001-01-01T00:00:00, and into
 * text, and turns seconds back into a date. Validity is decided in calendarSeconds: entrySeconds
 * hands it the words, formTimestamp asks entrySeconds before writing a digit, and dateOfSeconds
 * inverts it by probing the starts of years and months.
 */
#include "entrytime.h"

#include "logrecord.h"

namespace {

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 0001-01-01 to the start of the date.
std::int64_t daysBefore(int year, int month, int day) {
    // Leap days are counted over the whole years before this one. For 2024-03-01, y is 2023:
    // 738395 + 505 - 20 + 5 = 738885, and January's 31 and February's 29 make it 738945.
    std::int64_t y = year - 1;
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m)
        days += daysInMonth(year, m);
    return days + day - 1;
}

} // namespace

bool calendarSeconds(int year, int month, int day, int hour, int minute, int second,
                     std::int64_t* seconds) {
    // The month is tested before the day, as daysInMonth indexes its table by month - 1. A refusal
    // leaves *seconds untouched.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || !isTimeOfDay(hour, minute, second))
        return false;
    *seconds = daysBefore(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
               std::int64_t{minute} * 60 + second;
    return true;
}

bool dateOfSeconds(std::int64_t seconds, int* year, int* month, int* day) {
    // Search by year then month: a few dozen steps.
    std::int64_t start;
    int y = 1;
    // A step is kept when the year it reaches starts at or before seconds, so y ends as the last
    // such year, or stays 1 for negative seconds.
    for (int step = 8192; step > 0; step /= 2)
        if (y + step <= 9999 && calendarSeconds(y + step, 1, 1, 0, 0, 0, &start) &&
            start <= seconds)
            y += step;
    int m = 1;
    while (m < 12 && calendarSeconds(y, m + 1, 1, 0, 0, 0, &start) && start <= seconds)
        ++m;
    std::int64_t monthStart;
    if (!calendarSeconds(y, m, 1, 0, 0, 0, &monthStart) || seconds < monthStart) return false;
    std::int64_t day0 = (seconds - monthStart) / 86400 + 1;
    // Seconds past the end of 9999 stop at December of that year with a day above 31, and are
    // refused here.
    if (day0 > daysInMonth(y, m)) return false;
    *year = y;
    *month = m;
    *day = static_cast<int>(day0);
    return true;
}

bool entrySeconds(const unsigned char* entry, std::int64_t* seconds) {
    return calendarSeconds(wordAt(entry, YearOffset), wordAt(entry, MonthOffset),
                           wordAt(entry, DayOffset),
                           static_cast<std::int16_t>(wordAt(entry, HourOffset)),
                           static_cast<std::int16_t>(wordAt(entry, MinuteOffset)),
                           static_cast<std::int16_t>(wordAt(entry, SecondOffset)), seconds);
}

namespace {

// Puts value (already checked to fit) as count digits at text.
void putDigits(unsigned value, int count, char* text) {
    for (int i = count - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

} // namespace

bool formTimestamp(const unsigned char* entry, char text[TimestampLength + 1]) {
    std::int64_t ignored;
    // Bounds the words first, so that each fits its digits below; text is untouched on false.
    if (!entrySeconds(entry, &ignored)) return false;
    putDigits(wordAt(entry, YearOffset), 4, text);
    text[4] = '-';
    putDigits(wordAt(entry, MonthOffset), 2, text + 5);
    text[7] = '-';
    putDigits(wordAt(entry, DayOffset), 2, text + 8);
    text[10] = 'T';
    putDigits(wordAt(entry, HourOffset), 2, text + 11);
    text[13] = ':';
    putDigits(wordAt(entry, MinuteOffset), 2, text + 14);
    text[16] = ':';
    putDigits(wordAt(entry, SecondOffset), 2, text + 17);
    text[TimestampLength] = '\0';
    return true;
}
