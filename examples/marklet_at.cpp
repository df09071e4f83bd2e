// marklet-at: marklet's own run with its clock set to a date and time chosen on the command line,
// for a test or a demonstration that needs entries of other days (a week for tallyset stats, a
// --since to try). The date is this tool's alone: marklet itself always writes the clock's time,
// and no setting changes that.
//
//   marklet-at <YYYY-MM-DD HH:MM:SS> <log> <message>
//
// Everything after the date is marklet's: the log made with its header entry when missing, the
// writers' lock, the same messages and exit statuses. Every entry of the run, the header entry
// of a new log too, carries the chosen time.
#include "marklet.h"

#include "platform.h"

#include <cstdio>
#include <cstring>

namespace {

OsLocalTime chosen{};

void chosenTime(OsLocalTime* time) {
    *time = chosen;
}

// The parameters as the C runtime split them, on Windows too, so that the date is one of them.
std::int64_t noCommandTail(char*, std::size_t) {
    return -1;
}

bool readDigits(const char* text, int count, int* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

// YYYY-MM-DD HH:MM:SS (or with T for the blank), a day the calendar has, years 1980 to 2099 as
// the DOS stations' clocks kept them.
bool readChosen(const char* text, OsLocalTime* time) {
    if (std::strlen(text) != 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':')
        return false;
    if (!readDigits(text, 4, &time->year) || !readDigits(text + 5, 2, &time->month) ||
        !readDigits(text + 8, 2, &time->day) || !readDigits(text + 11, 2, &time->hour) ||
        !readDigits(text + 14, 2, &time->minute) || !readDigits(text + 17, 2, &time->second))
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (time->year < 1980 || time->year > 2099 || time->month < 1 || time->month > 12) return false;
    bool leap = time->year % 4 == 0 && (time->year % 100 != 0 || time->year % 400 == 0);
    int last = days[time->month - 1] + (time->month == 2 && leap ? 1 : 0);
    return time->day >= 1 && time->day <= last && time->hour <= 23 && time->minute <= 59 &&
           time->second <= 59;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !readChosen(argv[1], &chosen)) {
        std::fprintf(stderr, "usage: marklet-at <YYYY-MM-DD HH:MM:SS> <log> <message>\n"
                             "(a day of 1980 to 2099, the time of day on a 24-hour clock)\n");
        return 1;
    }
    platform.localTime = chosenTime;
    platform.commandTail = noCommandTail;
    // marklet's own parameters follow the date: the program's name in its place.
    argv[1] = argv[0];
    return markletMain(argc - 1, argv + 1);
}
