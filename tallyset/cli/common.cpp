/*
 * Writes a command's diagnostics and holds rules that commands share: option parsing, status
 * ranking, calendar arithmetic, and checks of logs, outputs and keys. The complaints here all end
 * in writeDiagnostic, which builds one MessageLine and hands it to platform.diagnosticWrite.
 * nextOption wraps getopt_long and turns its refusals into such lines, reading the globals optind
 * and optopt as that call has just left them. An entry's time goes from entrySeconds through
 * calendarSeconds to daysBefore, and formTimestamp runs the same path as its check before it
 * writes a digit.
 */
#include "tallyset.h"

#include "cipher.h"
#include "keyfit.h"
#include "platform.h"
#include "utf8.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

namespace {

// A message line is formed whole and written in one call, so that lines of two programs that
// share standard error do not mix. The file and the reason go in through putTerminalSafe, as
// either may carry a name from outside (a path given, an archive named by a journal) whose
// control bytes would otherwise work on the terminal. A line too long for the room is cut with
// an ellipsis: the message is a diagnostic, and the name was given by the user.
constexpr std::size_t MessageRoom = 4096 + 512;
// What stays free at the end of the line for an ellipsis, a colour's end and the line end.
constexpr std::size_t EndingRoom = 64;

// The text is not ended by a null byte: length alone says where it stops, and every append starts
// there.
struct MessageLine {
    char text[MessageRoom + EndingRoom];
    std::size_t length = 0;
    // Turns false at the first piece that does not fit and stays so; writeDiagnostic then adds the
    // ellipsis.
    bool whole = true;
};

// Puts text at the line's end as it is (safe) or through putTerminalSafe, within MessageRoom.
void putText(MessageLine* line, const char* text, bool safe) {
    // Once a piece was cut, later ones are dropped even if they would fit, so that the ellipsis
    // stands right where text is missing.
    if (!line->whole) return;
    std::size_t length = std::strlen(text);
    // True sends the text through putTerminalSafe, which may put a part of it and reports through
    // whole whether all went in. False copies the bytes unchanged, all or none, and so suits only
    // the program's own text and colour sequences.
    if (safe) {
        bool whole = true;
        line->length += putTerminalSafe(text, length, line->text + line->length,
                                        MessageRoom - line->length, &whole);
        line->whole = whole;
    } else if (line->length + length > MessageRoom) {
        line->whole = false;
    } else {
        std::memcpy(line->text + line->length, text, length);
        line->length += length;
    }
}

// start and end go around the whole line, unescaped. They are the way for colour sequences, which
// putTerminalSafe is there to keep out of first and second.
void writeDiagnostic(const char* first, const char* second, const char* start = "",
                     const char* end = "") {
    MessageLine line;
    putText(&line, start, false);
    putText(&line, ProgramName, false);
    putText(&line, ": ", false);
    putText(&line, first, true);
    if (second != nullptr) {
        putText(&line, ": ", false);
        putText(&line, second, true);
    }
    const char* cut = line.whole ? "" : "...";
    std::size_t endLength = std::strlen(end);
    // The pieces added from here on do not check MessageRoom; they live in EndingRoom. At worst
    // that is 3 bytes of ellipsis, 56 of end and 1 line end: 60 of the 64. The end is added to a
    // cut line too, so that a colour never runs on into later output.
    if (endLength > EndingRoom - 8) endLength = 0; // never so long: a colour's end is short
    std::memcpy(line.text + line.length, cut, std::strlen(cut));
    line.length += std::strlen(cut);
    std::memcpy(line.text + line.length, end, endLength);
    line.length += endLength;
    line.text[line.length++] = '\n';
    platform.diagnosticWrite(line.text, line.length);
}

bool isLeapYear(int year) {
    // Century years are leap only when 400 divides them: 2000 is, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table unchecked; calendarSeconds tests it before it
// calls.
int daysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 0001-01-01 to the start of the date.
std::int64_t daysBefore(int year, int month, int day) {
    std::int64_t y = year - 1;
    // Whole years first, with one leap day for every fourth year, less the centuries, plus every
    // fourth century. For 2024-03-01, y is 2023: 738395 + 505 - 20 + 5 = 738885. January and
    // February add 31 + 29, and day 1 adds nothing: 738945.
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m)
        days += daysInMonth(year, m);
    return days + day - 1;
}

} // namespace

void complain(const char* file, const char* reason) {
    writeDiagnostic(file, reason);
}

void complainInColor(const char* file, const char* reason, const char* start, const char* end) {
    writeDiagnostic(file, reason, start, end);
}

void complainOfError(const char* file, int error) {
    char reason[256];
    // The system's words are fetched into a local buffer, which lives long enough because
    // writeDiagnostic has written the line before it returns.
    platform.errorText(error, reason, sizeof reason);
    writeDiagnostic(file, reason);
}

void complainOfUsage(const char* text) {
    writeDiagnostic(text, nullptr);
}

// Returns StatusUsage so that a caller can refuse and give its exit status in one statement. A
// null text leaves only the hint, for when the fault was already named, as nextOption does.
int refuseCommandLine(const char* command, const char* text) {
    if (text != nullptr) complainOfUsage(text);
    char hint[64];
    // An empty command gives "tallyset --help" with one space; "show" gives "tallyset show
    // --help".
    std::snprintf(hint, sizeof hint, "try 'tallyset %s%s--help' for more information", command,
                  *command != '\0' ? " " : "");
    complainOfUsage(hint);
    return StatusUsage;
}

const char* notLogText(OsPathKind kind) {
    switch (kind) {
    case OsPathKind::none:
        return "no such log file";
    case OsPathKind::folder:
        return "a folder, not a log file";
    case OsPathKind::fifo:
        return "a FIFO (named pipe), not a log file";
    case OsPathKind::device:
        return "a device, not a log file";
    case OsPathKind::regular:
    // A regular file gets the general words below as well, so callers must rule that kind out
    // first, as namesLogOrComplain does.
    case OsPathKind::other:
        break;
    }
    return "not a regular file, so not a log file";
}

bool namesLogOrComplain(const char* path) {
    OsPathKind kind = platform.pathKind(path);
    if (kind == OsPathKind::regular) return true;
    // Only a path that seems to name nothing is asked about further, as that answer may also come
    // from a path that could not be looked at; a nonzero error then takes the place of "no such
    // log file".
    int hidden = kind == OsPathKind::none ? hiddenPathError(path) : 0;
    if (hidden != 0)
        complainOfError(path, hidden); // not "no such log file": it cannot be looked at
    else if (kind == OsPathKind::fifo)
        complain(path, "a FIFO (named pipe), not a log file; to read a log from it, give - and "
                       "redirect it to standard input");
    else
        complain(path, notLogText(kind));
    return false;
}

bool outputIsALog(const char* output, const char* const* logs, int count) {
    OsFileIdentity written{};
    if (output != nullptr) {
        // An output without an identity, such as a file not made yet, cannot be one of the logs,
        // so this is no complaint.
        if (platform.pathIdentity(output, &written) != 0) return false;
    } else {
        std::int64_t standard = platform.standardOutputFile();
        if (standard < 0 || platform.identity(standard, &written) != 0) return false;
    }
    for (int i = 0; i < count; ++i) {
        OsFileIdentity read{};
        // Device and inode must both agree, since inode numbers repeat from one file system to
        // another. A log that cannot be identified is passed over here without a word.
        if (platform.pathIdentity(logs[i], &read) != 0 || read.device != written.device ||
            read.inode != written.inode)
            continue;
        char reason[MessageRoom];
        std::snprintf(reason, sizeof reason, "the output is the log %s itself", logs[i]);
        complain(output != nullptr ? output : StandardOutputName, reason);
        return true;
    }
    return false;
}

namespace {

// What a long option's text (after its --, up to an =) names: the option of that name, else the
// one option it begins; ambiguous when it begins several that differ.
struct LongMatch {
    const struct option* found;
    bool ambiguous;
};

// options must end with a row whose name is null. With the filter's rows, "fix" finds
// fixed-strings, while "u" begins both until and user, whose val differ, and so is ambiguous.
LongMatch matchLongOption(const char* text, std::size_t length, const struct option* options) {
    LongMatch match{nullptr, false};
    for (const struct option* o = options; o->name != nullptr; ++o) {
        if (std::strncmp(o->name, text, length) != 0) continue;
        // An exact name wins at once, even after several longer names have matched, so an option
        // whose name begins another's can still be given.
        if (std::strlen(o->name) == length) return {o, false};
        // Rows that agree in has_arg, flag and val are aliases of one option, so a text that
        // begins several of them is not ambiguous.
        if (match.found == nullptr)
            match.found = o;
        else if (match.found->has_arg != o->has_arg || match.found->flag != o->flag ||
                 match.found->val != o->val)
            match.ambiguous = true;
    }
    return match;
}

void complainOfOption(int answer, char** argv, const struct option* options) {
    // After a refused long option, optind has moved past it, so the word before optind is the one
    // to quote.
    const char* text = optind > 0 ? argv[optind - 1] : "";
    char line[1024];
    if (std::strncmp(text, "--", 2) == 0 && text[2] != '\0') {
        const char* name = text + 2;
        const char* equals = std::strchr(name, '=');
        std::size_t length =
            equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
        LongMatch match = matchLongOption(name, length, options);
        // getopt_long leaves optopt at 0 for a long name that it cannot resolve; a nonzero optopt
        // means a known option misused, or a short letter.
        if (match.found == nullptr && optopt == 0) {
            std::snprintf(line, sizeof line, "unrecognized option '%s'", text);
            complainOfUsage(line);
            return;
        }
        if (match.ambiguous && optopt == 0) {
            // snprintf returns the length it wanted, not what it wrote, so used can pass the end
            // of line. The test against sizeof line before each further write keeps line + used
            // inside the buffer and the size left above zero.
            int used =
                std::snprintf(line, sizeof line, "option '%s' is ambiguous; possibilities:", text);
            for (const struct option* o = options; o->name != nullptr && used > 0; ++o)
                if (std::strncmp(o->name, name, length) == 0 &&
                    static_cast<std::size_t>(used) < sizeof line)
                    used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                                          " '--%s'", o->name);
            complainOfUsage(line);
            return;
        }
        // In a cluster such as -xF, optind does not move until the last letter, so the word before
        // it may be an unrelated long option. Asking that its val equal optopt keeps that word
        // from being blamed; the short option messages below are used then.
        if (match.found != nullptr && !match.ambiguous && match.found->val == optopt) {
            if (equals != nullptr && match.found->has_arg == no_argument) {
                std::snprintf(line, sizeof line, "option '--%s' doesn't allow an argument",
                              match.found->name);
                complainOfUsage(line);
                return;
            }
            if (equals == nullptr && match.found->has_arg == required_argument && answer == ':') {
                std::snprintf(line, sizeof line, "option '--%s' requires an argument",
                              match.found->name);
                complainOfUsage(line);
                return;
            }
        }
    }
    if (answer == ':')
        std::snprintf(line, sizeof line, "option requires an argument -- '%c'", optopt);
    else
        std::snprintf(line, sizeof line, "invalid option -- '%c'", optopt);
    complainOfUsage(line);
}

} // namespace

int nextOption(int argc, char** argv, const char* shortOptions, const struct option* longOptions) {
    // A leading colon tells a missing argument (':') from an unknown option ('?').
    char withColon[128];
    std::snprintf(withColon, sizeof withColon, ":%s", shortOptions);
    // Silences getopt's own messages, which would otherwise appear beside those of
    // complainOfOption.
    opterr = 0;
    // Options are parsed before any thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    int answer = getopt_long(argc, argv, withColon, longOptions, nullptr);
    // Everything else goes to the caller unchanged, the -1 at the end of the options included.
    // Both kinds of refusal come back as '?', already complained of, so a caller has one case to
    // handle.
    if (answer != '?' && answer != ':') return answer;
    complainOfOption(answer, argv, longOptions);
    return '?';
}

bool expandLogNames(int* argc, char*** argv, int first) {
    // The names stay for the run, as main's vector does.
    static std::vector<std::string> names;
    static std::vector<char*> vector;
    // The words before first are copied as they are. All work is done on this local list, so a
    // failure below leaves *argc and *argv as they were.
    std::vector<std::string> expanded((*argv), (*argv) + first);
    for (int i = first; i < *argc; ++i) {
        std::int64_t found = platform.matchNames(
            (*argv)[i],
            [](const char* path, void* context) {
                static_cast<std::vector<std::string>*>(context)->emplace_back(path);
            },
            &expanded);
        if (found < 0) {
            complainOfError((*argv)[i], static_cast<int>(-found));
            return false;
        }
        // A name that matches nothing is kept as given, so that the later attempt to open it can
        // name it in a complaint.
        if (found == 0) expanded.emplace_back((*argv)[i]);
    }
    // The swap must come before the pointers are taken, as they point into the strings of names.
    // It also frees the strings of an earlier call on return, and pointers taken from that call's
    // argv end with them.
    names.swap(expanded);
    vector.clear();
    for (std::string& name : names)
        vector.push_back(name.data());
    // argv ends with a null pointer, which the count in *argc leaves out.
    vector.push_back(nullptr);
    *argc = static_cast<int>(names.size());
    *argv = vector.data();
    return true;
}

// Severity is the place in order, not the numeric value: StatusKey outranks StatusUsage, and
// StatusOutput outranks both. On a tie first is returned.
int worseStatus(int first, int second) {
    static const int order[] = {StatusOk,    StatusProblem, StatusWrongVersion, StatusUnreadable,
                                StatusUsage, StatusKey,     StatusOutput};
    auto rank = [](int status) {
        for (int i = 0; i < static_cast<int>(sizeof order / sizeof order[0]); ++i)
            if (order[i] == status) return i;
        // A status that is not in the list ranks above all that are, so it is never hidden by a
        // known one.
        return static_cast<int>(sizeof order / sizeof order[0]);
    };
    return rank(second) > rank(first) ? second : first;
}

bool printResult(const char* text) {
    std::size_t length = std::strlen(text);
    // A short write counts as failure just as an error does.
    return platform.consoleWrite(text, length) == static_cast<std::int64_t>(length);
}

bool calendarSeconds(int year, int month, int day, int hour, int minute, int second,
                     std::int64_t* seconds) {
    // The month is tested before daysInMonth uses it as an index, so the order of these tests
    // matters. A second of 60 is refused, and *seconds stays untouched on any refusal.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    *seconds = daysBefore(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
               std::int64_t{minute} * 60 + second;
    return true;
}

bool entrySeconds(const unsigned char* entry, std::int64_t* seconds) {
    // The casts make the time words signed: an hour stored as 0xFFFF becomes -1, which
    // calendarSeconds refuses.
    return calendarSeconds(wordAt(entry, YearOffset), wordAt(entry, MonthOffset),
                           wordAt(entry, DayOffset),
                           static_cast<std::int16_t>(wordAt(entry, HourOffset)),
                           static_cast<std::int16_t>(wordAt(entry, MinuteOffset)),
                           static_cast<std::int16_t>(wordAt(entry, SecondOffset)), seconds);
}

// Puts value (already checked to fit) as count digits at text.
void putDigits(unsigned value, int count, char* text) {
    // Fills from the right, so short values get leading zeros: 7 with a count of 2 gives "07".
    // Higher digits that do not fit would be lost silently, hence the check beforehand.
    for (int i = count - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

bool formTimestamp(const unsigned char* entry, char text[TimestampLength + 1]) {
    std::int64_t ignored;
    // The seconds are not wanted, only the range check: it ensures that the year fits 4 digits and
    // the other fields 2. On false, text is left unwritten.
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

bool loadKeyOrComplain() {
    if (loadCipherKey() != 0) return true;
    char subject[KeyTextRoom];
    char reason[KeyTextRoom];
    keyRefusal(subject, sizeof subject, reason, sizeof reason);
    complain(subject, reason);
    return false;
}

bool keyFitsOrComplain(FileHandle log, const char* path) {
    unsigned char entries[KeyFitEntries * LogRecordSize];
    std::size_t got = 0;
    // One read may bring fewer bytes than asked, so reading goes on from got until the buffer is
    // full or the log ends.
    while (got < sizeof entries) {
        std::int64_t n = platform.readAt(systemFileOf(log), entries + got, sizeof entries - got,
                                         static_cast<std::int64_t>(got));
        if (n <= 0) break; // a read that fails is met again, and named, by the walk after this
        got += static_cast<std::size_t>(n);
    }
    // The division drops a partial record at the end, so only whole entries are judged.
    KeyFit fit = keyFitOf(entries, got / LogRecordSize, cipherKey());
    // Only these two answers speak against the key; any other lets the log pass.
    if (fit != KeyFit::otherHeader && fit != KeyFit::garbled) return true;
    char setting[KeyTextRoom];
    keySettingName(setting, sizeof setting);
    char reason[KeyTextRoom + 256];
    std::snprintf(reason, sizeof reason,
                  "wrong key setting: %s %s; set MARKLET_KEY or MARKLET_KEY_FILE to the key of "
                  "this log",
                  fit == KeyFit::otherHeader
                      ? "the header entry is enciphered under another key than"
                      : "not one of the first entries reads back as text under",
                  setting);
    complain(path, reason);
    return false;
}
