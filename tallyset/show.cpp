// tallyset show: writes the chosen entries of a log as report lines, comma-delimited lines or
// JSON Lines.
#include "show.h"

#include "jsonl.h"
#include "tallyset.h"
#include "when.h"

#include "cipher.h"
#include "platform.h"
#include "stopsignal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

// Parses the command line into one ShowRun, loads the key, starts the output buffer and hands the
// log to one of two walks: showWholeLog, or followLog for --follow and for a cursor file. The
// functions outside the unnamed namespaces work on single entries: passDamage checks an entry and
// names damage, while showEntry reserves room, has formChosenLine filter and format the entry, and
// takes the result into the buffer. Filter, output buffer, key stream and damage flag are all
// shared through ShowRun. The key must be loaded before a filter by user or text runs, since that
// one deciphers the entry.
constexpr std::size_t OutputBlockSize = 1 << 20;
// 256 lies above every character code, so getopt_long's answer for this option cannot collide with
// that of a short option.
constexpr int CursorFileOption = 256; // a long option only

void printUsage() {
    printResult(
        "Usage:\n"
        " tallyset show [options] <log>\n"
        "\n"
        "Write the chosen entries of a log, oldest first.\n"
        "\n"
        "Options:\n"
        " -s, --since <when>      entries at or after this date and time\n"
        " -u, --until <when>      entries before this date and time\n"
        " -l, --user <name>       entries of this login name (ignoring case); repeatable\n"
        " -n, --node <address>    entries of this node address (12 hex digits); repeatable\n"
        " -g, --grep <text>       entries whose message holds this text\n"
        " -i, --ignore-case       match --grep ignoring case\n"
        " -o, --format <format>   report, csv or json (JSON Lines); default report\n"
        " -f, --follow            go on writing entries as they are appended\n"
        "     --cursor-file <file>\n"
        "                         start after the entry that file names, and save there the\n"
        "                         place after each batch written (made when missing)\n"
        " -h, --help              display this help\n"
        " -V, --version           display version\n"
        "\n"
        "<when> is YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS] (or with T), HH:MM[:SS] (today), now,\n"
        "today, yesterday, tomorrow, -1h, -30min, -2d, +1h (s, min, h, d, w) or @EPOCH; a Z\n"
        "or +HH:MM/-HH:MM after a time names its zone. Entries are in local time.\n"
        "\n"
        "Exit status: 0 done, 2 command-line error, 3 the log cannot be read, 4 damage met\n"
        "(named on standard error; the entries after it are written), 5 the key setting is\n"
        "refused, 6 standard output cannot be written. When the reader of standard output\n"
        "goes away (head, a pager that is quit), show ends at once and quietly by SIGPIPE,\n"
        "as cat does: 141 in a shell.\n");
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length is tested first, so the loop covers the whole string and a longer text that merely
// begins with a valid address is refused. Digits of either case pass, since the later comparison
// ignores case.
bool isNodeAddress(const char* text) {
    if (std::strlen(text) != NodeAddressLength) return false;
    for (std::size_t i = 0; i < NodeAddressLength; ++i) {
        char c = text[i];
        if (!isDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F')) return false;
    }
    return true;
}

// Changes the ASCII letters only: 'A' (65) becomes 97, 'a'. Bytes above 127 come back as they are,
// so accented letters of different case do not match.
unsigned char lowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// The first text is counted and need not end in a zero byte; the second must. Lengths have to
// agree, so a name never matches on its beginning alone.
bool equalIgnoringCase(const char* a, std::size_t aLength, const char* b) {
    std::size_t bLength = std::strlen(b);
    if (aLength != bLength) return false;
    for (std::size_t i = 0; i < aLength; ++i)
        if (lowerAscii(static_cast<unsigned char>(a[i])) !=
            lowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Tries each start in turn. Both texts are counted, and an empty part is found in any text.
bool containsText(const char* text, std::size_t length, const char* part, std::size_t partLength,
                  bool ignoreCase) {
    if (partLength == 0) return true;
    // Written as a sum because length - partLength would wrap around for a part longer than the
    // text. With length 3 and partLength 5, 0 + 5 <= 3 fails at once and the answer is false; with
    // 5 and 2, the starts 0 to 3 are tried.
    for (std::size_t i = 0; i + partLength <= length; ++i) {
        std::size_t j = 0;
        if (ignoreCase) {
            while (j < partLength && lowerAscii(static_cast<unsigned char>(text[i + j])) ==
                                         lowerAscii(static_cast<unsigned char>(part[j])))
                ++j;
        } else {
            while (j < partLength && text[i + j] == part[j])
                ++j;
        }
        if (j == partLength) return true;
    }
    return false;
}

// The tests on the entry's words and node address, which need no deciphering.
bool takesPlainFields(const ShowFilter* filter, const unsigned char* entry) {
    // The time is worked out only when a bound is set. An entry whose time cannot be had is
    // therefore refused under --since or --until, but passes this test when neither is given.
    if (filter->haveSince || filter->haveUntil) {
        std::int64_t seconds;
        if (!entrySeconds(entry, &seconds)) return false;
        // The lower bound is included and the upper one is not: with since 100 and until 200,
        // seconds 100 and 199 pass and 200 does not. Two runs that meet at the same moment thus
        // never show an entry twice.
        if (filter->haveSince && seconds < filter->since) return false;
        if (filter->haveUntil && seconds >= filter->until) return false;
    }
    if (filter->nodeCount > 0) {
        const char* node = reinterpret_cast<const char*>(entry + NodeAddressOffset);
        // strnlen keeps the read inside the field even when no zero byte ends it.
        std::size_t length = strnlen(node, NodeAddressWidth);
        bool found = false;
        // One matching address is enough, while the different kinds of test must all pass.
        for (std::size_t i = 0; i < filter->nodeCount && !found; ++i)
            found = equalIgnoringCase(node, length, filter->nodes[i]);
        if (!found) return false;
    }
    return true;
}

// Works on the deciphered record, whose texts must end in a zero byte. Any one of the users may
// match, but the --grep text must be found as well when both are given.
bool takesTexts(const ShowFilter* filter, const LogRecord* record) {
    if (filter->userCount > 0) {
        std::size_t length = trimmedLength(record->loginName, std::strlen(record->loginName));
        bool found = false;
        for (std::size_t i = 0; i < filter->userCount && !found; ++i)
            found = equalIgnoringCase(record->loginName, length, filter->users[i]);
        if (!found) return false;
    }
    // Null means that --grep was not given. An empty text is not null, yet refuses nothing,
    // because containsText finds it everywhere.
    if (filter->grep != nullptr &&
        !containsText(record->message, trimmedLength(record->message, std::strlen(record->message)),
                      filter->grep, filter->grepLength, filter->ignoreCase))
        return false;
    return true;
}

// Parses the options into run; answers StatusOk, or the status to end with.
int parseOptions(int argc, char** argv, ShowRun* run, bool* follow, bool* done) {
    static const struct option options[] = {
        {"since", required_argument, nullptr, 's'},
        {"until", required_argument, nullptr, 'u'},
        {"user", required_argument, nullptr, 'l'},
        {"node", required_argument, nullptr, 'n'},
        {"grep", required_argument, nullptr, 'g'},
        {"ignore-case", no_argument, nullptr, 'i'},
        {"format", required_argument, nullptr, 'o'},
        {"follow", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"cursor-file", required_argument, nullptr, CursorFileOption},
        {nullptr, 0, nullptr, 0},
    };
    ShowFilter* filter = &run->filter;
    int option;
    // Options are parsed before any thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    while ((option = getopt_long(argc, argv, "+s:u:l:n:g:io:fhV", options, nullptr)) != -1) {
        switch (option) {
        case 's':
        case 'u': {
            std::int64_t seconds;
            if (!parseWhen(optarg, &seconds)) {
                complainOfWhen(option == 's' ? "--since" : "--until", optarg);
                return StatusUsage;
            }
            // The bounds have flags of their own because every number of seconds, 0 included, can
            // be a real time. An option given again replaces the earlier value.
            if (option == 's') {
                filter->haveSince = true;
                filter->since = seconds;
            } else {
                filter->haveUntil = true;
                filter->until = seconds;
            }
            break;
        }
        case 'l':
            // Only the pointer into argv is kept. No bounds check is needed: each use of the
            // option takes at least one argument, and showCommand makes both lists argc + 1 long.
            filter->users[filter->userCount++] = optarg;
            break;
        case 'n':
            if (!isNodeAddress(optarg)) {
                complain(optarg, "not a node address of 12 hexadecimal digits");
                return StatusUsage;
            }
            filter->nodes[filter->nodeCount++] = optarg;
            break;
        case 'g':
            filter->grep = optarg;
            filter->grepLength = std::strlen(optarg);
            break;
        case 'i':
            filter->ignoreCase = true;
            break;
        case 'o':
            if (std::strcmp(optarg, "report") == 0)
                run->format = ShowFormat::report;
            else if (std::strcmp(optarg, "csv") == 0)
                run->format = ShowFormat::csv;
            else if (std::strcmp(optarg, "json") == 0)
                run->format = ShowFormat::json;
            else {
                complain(optarg, "unknown format (report, csv or json)");
                return StatusUsage;
            }
            break;
        case 'f':
            *follow = true;
            break;
        case CursorFileOption:
            // A path that stays null is how runShow knows that no cursor file was asked for.
            run->cursor->path = optarg;
            break;
        // Acts as soon as it is met: a bad option before it is still refused, one after it is not
        // looked at. Setting done makes runShow return before the key is loaded.
        case 'h':
            *done = true;
            printUsage();
            return StatusOk;
        case 'V':
            *done = true;
            printResult(VersionLine);
            return StatusOk;
        default:
            return refuseCommandLine("show", nullptr);
        }
    }
    // The leading + in the option string stops the parsing at the first argument that is no
    // option. In "show a.log -f" two arguments are therefore left over, and the line is refused as
    // naming more than one log.
    if (argc - optind != 1) {
        return refuseCommandLine("show",
                                 argc - optind == 0 ? "show: no log given" : "show: one log only");
    }
    run->path = argv[optind];
    return StatusOk;
}

} // namespace

void complainOfDamage(ShowRun* run, const ScanDamage* damage) {
    // Signed like the offsets, so that the remainder and the rounding below stay in signed
    // arithmetic.
    constexpr std::int64_t EntrySize = static_cast<std::int64_t>(LogRecordSize);
    run->damaged = true;
    long long at = damage->at;
    long long length = damage->next - damage->at;
    unsigned version = damage->version;
    char reason[200];
    // A remainder means that the entries after the damage no longer lie at whole steps from those
    // before it. If entries were 100 bytes, damage from 1000 to 1060 would be out of step, and
    // damage from 1000 to 1200 would be two whole entries.
    if (damage->entryFollows && length % EntrySize != 0) {
        // Out of step with the entries before: an entry cut short, or bytes of another length.
        if (version == LogRecordVersion && length < EntrySize)
            std::snprintf(reason, sizeof reason,
                          "the entry at byte %lld is cut short to %lld bytes; entries go on at "
                          "byte %lld",
                          at, length, static_cast<long long>(damage->next));
        else
            std::snprintf(reason, sizeof reason,
                          "%lld bytes from byte %lld are no whole entry (wrong version word %u); "
                          "entries go on at byte %lld",
                          length, at, version, static_cast<long long>(damage->next));
    } else {
        // In step: whole entries, the last of them perhaps torn at the log's end.
        long long count = (length + EntrySize - 1) / EntrySize;
        // The count is rounded up so that a torn tail counts as an entry: with entries of 100
        // bytes, 250 bytes give (250 + 99) / 100 = 3.
        if (count <= 1)
            std::snprintf(reason, sizeof reason, "wrong version word %u in the entry at byte %lld",
                          version, at);
        else
            std::snprintf(reason, sizeof reason,
                          "%lld damaged entries in a row from byte %lld (the first with wrong "
                          "version word %u)",
                          count, at, version);
    }
    complain(run->path, reason);
}

// Sets *next only when it answers passed: the offset where entries go on, or -1 when none follows.
// For the other answers the caller must not read it.
DamageStep passDamage(ShowRun* run, LogScan* scan, const unsigned char* entry, std::int64_t at,
                      std::int64_t limit, bool waitForMore, std::int64_t* next) {
    ScanDamage damage;
    switch (checkEntry(scan, entry, at, limit, &damage)) {
    case ScanCheck::entry:
        return DamageStep::entry;
    case ScanCheck::failed:
        return DamageStep::failed;
    case ScanCheck::damaged:
        break;
    }
    // A tail that no entry follows may be an entry still being written. The return comes before
    // anything is flushed, named or marked as damaged, so the same place can be checked again once
    // the log has grown.
    if (!damage.entryFollows && waitForMore) return DamageStep::open;
    // The lines before the damage go out before it is named, so that both keep the log's order.
    flushOutput(&run->out);
    complainOfDamage(run, &damage);
    *next = damage.entryFollows ? damage.next : -1;
    return DamageStep::passed;
}

// The plain tests run first, so an entry they refuse is never deciphered, and without --user or
// --grep none is. A filter with nothing set takes every entry.
bool filterTakesEntry(const ShowFilter* filter, const unsigned char* entry) {
    if (!takesPlainFields(filter, entry)) return false;
    if (filter->userCount > 0 || filter->grep != nullptr) {
        LogRecord record;
        decodeLogRecord(entry, LogRecordSize, cipherKey(), &record);
        if (!takesTexts(filter, &record)) return false;
    }
    return true;
}

// Answers the length of the line, or 0 with line untouched when the filter refuses the entry. The
// caller provides the room, MaxShowLineLength in showEntry; the offset at matters to the JSON form
// alone.
std::size_t formChosenLine(const ShowRun* run, const unsigned char* entry, std::int64_t at,
                           char* line) {
    if (!filterTakesEntry(&run->filter, entry)) return 0;
    switch (run->format) {
    case ShowFormat::report:
        return formReportLine(entry, &run->key, line);
    case ShowFormat::csv:
        return formDelimitedLine(entry, &run->key, line);
    default:
        return formJsonLine(entry, at, &run->key, line);
    }
}

// Room for the longest line is reserved before the filter is asked, and a refused entry then takes
// 0 bytes of it. So shown means that the output is in order, not that a line was written.
ShowVerdict showEntry(ShowRun* run, const unsigned char* entry, std::int64_t at) {
    char* line = outputRoom(&run->out, MaxShowLineLength);
    if (line == nullptr) return ShowVerdict::outputFailed;
    takeOutput(&run->out, formChosenLine(run, entry, at, line));
    return ShowVerdict::shown;
}

namespace {

// Everything after the filter's lists are had; answers the exit status.
int runShow(ShowRun* run, int argc, char** argv) {
    bool follow = false;
    bool done = false;
    int status = parseOptions(argc, argv, run, &follow, &done);
    if (status != StatusOk || done) return status;
    // Must come before cipherKey is used, both for the key stream below and in filterTakesEntry.
    if (!loadKeyOrComplain()) return StatusKey;
    makeKeyStream(cipherKey(), &run->key);
    // From here on no path returns early, so endOutput is reached once whichever walk is chosen.
    if (!startOutput(&run->out, OutputBlockSize)) return StatusUnreadable;
    // A follower runs until it is stopped: a stop signal ends it after the line in hand, so
    // that what it wrote ends on a whole line, and then by the signal, as its caller expects.
    if (run->cursor->path == nullptr) run->cursor = nullptr;
    // A single pass without a cursor file leaves the signals as they were, so a stop signal is not
    // noted here for showCommand to act on.
    if (follow || run->cursor != nullptr) platform.catchStopSignals(noteStopSignal);
    LogScan scan;
    if (run->cursor != nullptr) {
        // Shipping: the follower's walk from the cursor's place, once through without --follow.
        run->once = !follow;
        status =
            startAtCursor(run->cursor, run->path, &scan) ? followLog(run, &scan) : StatusUnreadable;
        // Runs even when startAtCursor refused, so that function has to leave a scan that can be
        // closed. In the branch below only a scan that was opened is closed.
        closeScan(&scan);
    } else if (openScan(&scan, run->path, follow ? 0 : ScanBlockEntries)) {
        status = follow ? followLog(run, &scan) : showWholeLog(run, &scan);
        closeScan(&scan);
    } else {
        status = StatusUnreadable;
    }
    endOutput(&run->out);
    return status;
}

} // namespace

// Owns the filter's lists and the cursor for the whole run; ShowRun only points to them, so they
// have to outlive runShow.
int showCommand(int argc, char** argv) {
    ShowRun run{};
    run.format = ShowFormat::report;
    CursorFile cursor{};
    run.cursor = &cursor;
    // Every repeatable option may be given as often as there are arguments.
    const std::size_t room = static_cast<std::size_t>(argc) + 1;
    run.filter.users = static_cast<const char**>(std::calloc(room, sizeof(const char*)));
    run.filter.nodes = static_cast<const char**>(std::calloc(room, sizeof(const char*)));
    int status = StatusUnreadable;
    // If just one list was had, it is still released below, as free does nothing with a null
    // pointer.
    if (run.filter.users == nullptr || run.filter.nodes == nullptr)
        complain(ProgramName, "out of memory");
    else
        status = runShow(&run, argc, argv);
    std::free(run.filter.users);
    std::free(run.filter.nodes);
    // Comes after the lists are freed and before the stop signal is looked at, so a reader that
    // went away decides how the process ends, whatever the status.
    if (run.out.readerGone) platform.endReaderGone();
    // Only a run that went well ends by the signal. One that failed keeps its own exit status, so
    // a stop signal does not hide, say, an unreadable log.
    if (int signal = stopSignalSeen(); signal != 0 && status == StatusOk)
        platform.endBySignal(signal);
    return status;
}
