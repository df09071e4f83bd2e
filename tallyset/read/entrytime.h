// The date and time of an entry: as one number that orders as the time does, and as text.
#pragma once

#include <cstddef>
#include <cstdint>

// YYYY-MM-DDTHH:MM:SS of an entry's date and time words, when they make a valid date (year 1 to
// 9999) and time; false otherwise.
constexpr std::size_t TimestampLength = 19;
bool formTimestamp(const unsigned char* entry, char text[TimestampLength + 1]);

// The entry's date and time as one number that orders as the time does: seconds of a
// proleptic calendar. false when the words make no valid date and time.
bool entrySeconds(const unsigned char* entry, std::int64_t* seconds);
bool calendarSeconds(int year, int month, int day, int hour, int minute, int second,
                     std::int64_t* seconds);
// Whether hour, minute and second make a time of day: the test of calendarSeconds for them.
constexpr bool isTimeOfDay(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}
// The calendar date of seconds of that calendar (its inverse, to the day). false outside the
// years 1 to 9999.
bool dateOfSeconds(std::int64_t seconds, int* year, int* month, int* day);
