// tallyset show: writes the chosen entries of a log as short lines, report lines,
// comma-delimited lines or JSON Lines.
#include "showrun.h"

#include "codepage.h"
#include "entrytime.h"
#include "fieldtext.h"
#include "filteroptions.h"
#include "fixedtext.h"
#include "follower.h"
#include "frame.h"
#include "jsonl.h"
#include "logargs.h"
#include "notices.h"
#include "options.h"
#include "pager.h"
#include "pattern.h"
#include "status.h"
#include "stdinlog.h"
#include "when.h"

#include "allocation.h"
#include "cipher.h"
#include "platform.h"
#include "stopsignal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string_view>

namespace {

constexpr std::size_t OutputBlockSize = 1 << 20;
constexpr int CursorFileOption = 256; // a long option only

// The help: show's own lines around the filter's, which stats shares.
constexpr auto ShowUsage = joinTexts(
    "Usage:\n"
    " tallyset show [options] <log>...\n"
    "\n"
    "Write the chosen entries of each log in the order given, oldest first. A log of -\n"
    "is read from standard input. Options may stand anywhere; -- ends them.\n"
    "\n"
    "Options:\n"
    " -n, --lines <N|all>     the last N chosen entries (read from the log's end);\n"
    "                         all from the start; --follow begins with the last 10\n"
    " -r, --reverse           newest first; with -n N the N newest\n",
    FilterHelp,
    " -v, --invert-match      entries whose message matches no --grep\n"
    "     --count             write only the number of chosen entries\n"
    " -o, --format <format>   ",
    FormatNamesNoted.text,
    "; default short\n"
    "     --color[=<when>]    colour short lines: auto (on a terminal, unless NO_COLOR\n"
    "                         is set), always or never; default auto\n",
    NoPagerHelp,
    " -f, --follow            go on writing entries as they are appended; waits for a\n"
    "                         log that does not exist yet (one log, not standard input)\n"
    "     --cursor-file <file>\n"
    "                         start after the entry that file names, and save there the\n"
    "                         place after each batch written (made when missing; one log;\n"
    "                         -n N: where a new one begins; one run at a time)\n"
    " -h, --help              display this help\n"
    " -V, --version           display version\n"
    "\n",
    WhenHelp,
    "--grep matches the message without its trailing blanks, so $ anchors at its last\n"
    "character. Damaged entries are never chosen.\n"
    "\n"
    "Examples:\n"
    " tallyset show -n 20 apps.log              the last 20 entries\n"
    " tallyset show apps.log -g 'backup (failed|aborted)' -o json\n"
    " zcat apps.1.log.gz | tallyset show - --user root\n"
    " tallyset show -f apps.log                 the last 10, then as they come\n"
    "\n"
    "Exit status: 0 done, 2 command-line error, 3 a log cannot be read, 4 damage met\n"
    "(named on standard error; the entries after it are written), 5 the key setting is\n"
    "refused, 6 standard output cannot be written; of several logs, the worst. When the\n"
    "reader of standard output goes away (head, a pager that is quit), show ends at once\n"
    "and quietly by SIGPIPE, as cat does: 141 in a shell.\n");

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// -n: a count of entries, or all.
bool parseLines(const char* text, std::int64_t* lines) {
    if (std::strcmp(text, "all") == 0) {
        *lines = AllLines;
        return true;
    }
    // More entries than a file of the largest size can hold: a larger count asks for the same,
    // every entry, and is taken as this one.
    constexpr std::int64_t MostLines = INT64_MAX / static_cast<std::int64_t>(LogRecordSize);
    std::int64_t value = 0;
    if (*text == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (!isDigit(*c)) return false;
        if (value < MostLines) value = value * 10 + (*c - '0');
        if (value > MostLines) value = MostLines;
    }
    *lines = value;
    return true;
}

// What the command line asks of show beyond the filter and the format.
struct ShowChoice {
    bool follow;
    bool reverse;
    bool count;
    bool fixed;
    bool noPager;
    std::int64_t lines; // -n, or AllLines
    bool haveLines;
    const char* cursorPath; // --cursor-file, or null
    const char** paths;
    std::size_t pathCount;
};

// --count and --color have no short letter: their codes lie beyond every character.
constexpr int ColorOption = 257; // a long option only
constexpr int CountOption = 258;
enum class ColorChoice { automatic, always, never };

// The value of --color; without a value it is always, as in grep and ls.
bool parseColor(const char* text, ColorChoice* color) {
    static constexpr WordChoice<ColorChoice> Colors[] = {{"always", ColorChoice::always},
                                                         {"auto", ColorChoice::automatic},
                                                         {"never", ColorChoice::never}};
    if (text != nullptr) return chooseWord(text, Colors, color);
    *color = ColorChoice::always;
    return true;
}

// Whether the stream (1 standard output, 2 standard error) is coloured: always and never as
// they say; auto on a terminal, unless NO_COLOR is set to anything but the empty text.
bool colorsStream(ColorChoice color, int stream) {
    if (color != ColorChoice::automatic) return color == ColorChoice::always;
    const char* noColor = platform.setting("NO_COLOR");
    if (noColor != nullptr && *noColor != '\0') return false;
    return platform.isColorTerminal(stream);
}

// What show's own options go into.
struct ShowOptions {
    ShowRun* run;
    ShowChoice* choice;
    ColorChoice* color;
};

OptionTake takeShowOption(void* context, int option, const char* argument) {
    auto* into = static_cast<ShowOptions*>(context);
    ShowChoice* choice = into->choice;
    switch (option) {
    case 'n':
        if (!parseLines(argument, &choice->lines))
            return refuseArgument(argument,
                                  "not a number of entries for --lines (a number, or all)");
        choice->haveLines = true;
        return OptionTake::taken;
    case 'r':
        choice->reverse = true;
        return OptionTake::taken;
    case 'F':
        choice->fixed = true;
        return OptionTake::taken;
    case 'v':
        into->run->filter.invert = true;
        return OptionTake::taken;
    case CountOption:
        choice->count = true;
        return OptionTake::taken;
    case NoPagerOption:
        choice->noPager = true;
        return OptionTake::taken;
    case 'o': {
        static constexpr auto Unknown = joinTexts("unknown format (", FormatNames.text, ")");
        ShowFormat format = findFormat(argument);
        if (format == nullptr) return refuseArgument(argument, Unknown.text);
        into->run->format = format;
        return OptionTake::taken;
    }
    case 'f':
        choice->follow = true;
        return OptionTake::taken;
    case CursorFileOption:
        choice->cursorPath = argument;
        return OptionTake::taken;
    case ColorOption:
        if (!parseColor(argument, into->color))
            return refuseArgument(argument, "not a colour choice (auto, always or never)");
        return OptionTake::taken;
    default:
        return OptionTake::unknown;
    }
}

constexpr struct option ShowOwnRows[] = {
    {"lines", required_argument, nullptr, 'n'},
    {"reverse", no_argument, nullptr, 'r'},
    {"invert-match", no_argument, nullptr, 'v'},
    {"count", no_argument, nullptr, CountOption},
    {"format", required_argument, nullptr, 'o'},
    {"follow", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"cursor-file", required_argument, nullptr, CursorFileOption},
    {"color", optional_argument, nullptr, ColorOption},
    {"no-pager", no_argument, nullptr, NoPagerOption},
};
constexpr auto ShowOptionRows = joinOptions(FilterOptionRows, ShowOwnRows);
constexpr auto ShowShortOptions = joinTexts(FilterShortOptions, "n:rvo:fhV");
constexpr CommandLine ShowLine = {.name = "show",
                                  .usage = ShowUsage.text,
                                  .shortOptions = ShowShortOptions.text,
                                  .longOptions = ShowOptionRows.data(),
                                  .take = takeShowOption,
                                  .takesFilter = true};

// Parses the options into run and choice; answers StatusOk, or the status to end with (with
// *done when the parse itself ended the run).
int parseOptions(int argc, char** argv, ShowRun* run, ShowChoice* choice, bool* done,
                 ColorChoice* color) {
    ShowFilter* filter = &run->filter;
    ShowOptions into{run, choice, color};
    ParsedLine parsed{};
    if (parseCommandLine(&ShowLine, argc, argv, &into, filter, &parsed) == OptionsEnd::ended) {
        *done = true;
        return parsed.status;
    }
    choice->paths = const_cast<const char**>(parsed.logs);
    choice->pathCount = static_cast<std::size_t>(parsed.logCount);
    std::size_t inputs = 0; // logs given as -
    for (std::size_t i = 0; i < choice->pathCount; ++i)
        if (isStandardInputPath(choice->paths[i])) ++inputs;
    const char* wrong = nullptr;
    if (choice->follow && choice->pathCount > 1)
        wrong = "show: --follow follows one log";
    else if (choice->follow && isStandardInputPath(choice->paths[0]))
        wrong = "show: --follow cannot follow standard input, which has no end to wait at";
    else if (choice->follow && (choice->reverse || choice->count))
        wrong = "show: --follow writes entries as they come: not with --reverse or --count";
    else if (filter->invert && filter->grepCount == 0)
        wrong = "show: --invert-match needs a --grep";
    else if (inputs > 1)
        wrong = "show: standard input (-) can be read once only";
    else if (choice->cursorPath != nullptr && inputs > 0)
        wrong = "show: --cursor-file keeps the place of a log, not of standard input";
    else if (choice->cursorPath != nullptr && choice->pathCount > 1)
        wrong = "show: a cursor follows one log";
    else if (choice->cursorPath != nullptr && (choice->reverse || choice->count))
        wrong = "show: --cursor-file ships entries in order: not with --reverse or --count";
    // Of several logs, --count's lines and JSON's objects carry the log's name.
    for (std::size_t i = 0; wrong == nullptr && choice->pathCount > 1 && i < choice->pathCount; ++i)
        if ((choice->count || run->format->namesLog) &&
            std::strlen(choice->paths[i]) > MaxLogNameShown)
            wrong = "show: a log's name is too long to go with its lines (at most 4096 bytes)";
    if (wrong != nullptr) return refuseCommandLine("show", wrong);
    if (!prepareGreps(filter, choice->fixed)) return StatusUsage;
    // A follower begins with the last 10 entries, unless told where.
    if (!choice->haveLines) choice->lines = choice->follow && !filter->haveSince ? 10 : AllLines;
    return StatusOk;
}

} // namespace

void complainOfDamage(ShowRun* run, const ScanDamage* damage) {
    run->damaged = true;
    complainOfDamage(run->path, damage, run->colorDamage);
}

namespace {

// Shows one log (or standard input) as choice asks; answers the exit status.
int showOneLog(ShowRun* run, const ShowChoice* choice, const char* path, JsonLogKey* logKey) {
    bool fromInput = isStandardInputPath(path);
    run->path = fromInput ? StandardInputName : path;
    run->damaged = false;
    if (choice->pathCount > 1) {
        // As grep names standard input among several files.
        run->shownName = fromInput ? "(standard input)" : path;
        if (run->format->namesLog && formJsonLogKey(run->shownName, logKey)) run->logKey = logKey;
    }
    bool fresh = false; // the log appeared while the follower waited: all of it is new
    if (choice->follow && platform.pathKind(path) == OsPathKind::none) {
        // A log that cannot be looked at is no log still to come: waiting would be for ever.
        if (int hidden = hiddenPathError(path); hidden != 0) {
            complainOfError(path, hidden);
            return StatusUnreadable;
        }
        if (!awaitLog(path)) {
            if (stopSignalSeen() != 0) return StatusOk;
            run->out.failed = true; // standard output's reader has gone while it waited
            run->out.readerGone = true;
            return StatusOutput;
        }
        fresh = true;
    }
    LogScan scan;
    if (!openNamedLog(&scan, path)) return StatusUnreadable;
    if (!keyFitsOrComplain(scan.file, run->path)) {
        closeScan(&scan);
        dropStandardInputCopy();
        return StatusKey;
    }
    int status = StatusOk;
    if (choice->lines == 0 && !choice->follow && !choice->count) {
        // -n 0: nothing to write, and nothing of the log to read.
    } else if (!choice->follow) {
        LinesChoice lines{choice->count, choice->reverse, choice->lines};
        status = runLines(run, &scan, &lines);
    } else {
        std::int64_t start = 0;
        if (!fresh && !runStartOffset(run, &scan, choice->lines, &start)) {
            status = StatusUnreadable;
        } else {
            skipTo(&scan, start);
            FollowChoice follow{nullptr, false};
            status = followLog(run, &scan, &follow);
        }
    }
    if (complainOfCompression(run->path, &scan)) status = worseStatus(status, StatusWrongVersion);
    closeScan(&scan);
    dropStandardInputCopy();
    return status;
}

// Everything after the filter's lists are had; answers the exit status.
int runShow(ShowRun* run, int argc, char** argv) {
    ShowChoice choice{};
    bool done = false;
    ColorChoice color = ColorChoice::automatic;
    int status = parseOptions(argc, argv, run, &choice, &done, &color);
    if (status != StatusOk || done) return status;
    if (outputIsALog(nullptr, choice.paths, static_cast<int>(choice.pathCount))) return StatusUsage;
    run->color = run->format->colored && colorsStream(color, 1);
    // The lines that name damage are for a person: always colours them only where standard
    // error is a terminal.
    run->colorDamage =
        color == ColorChoice::always ? platform.isColorTerminal(2) : colorsStream(color, 2);
    if (!loadKeyOrComplain()) return StatusKey;
    if (!loadCodePageOrComplain()) return StatusUsage;
    makeKeyStream(cipherKey(), &run->key);
    // A follower and a shipper never page: their output has no end to page to.
    startPaging(!choice.noPager && !choice.follow && choice.cursorPath == nullptr);
    if (!startOutput(&run->out, OutputBlockSize)) return StatusUnreadable;
    // A follower runs until it is stopped: a stop signal ends it after the line in hand, so
    // that what it wrote ends on a whole line, and then by the signal, as its caller expects.
    bool ships = choice.cursorPath != nullptr;
    if (choice.follow || ships) platform.catchStopSignals(noteStopSignal);
    if (ships) {
        // Shipping: the follower's walk from the cursor's place, once through without --follow.
        LogScan scan;
        CursorFile cursor{};
        cursor.path = choice.cursorPath;
        run->path = choice.paths[0];
        CursorRefusal refused{};
        status = StatusOk;
        if (!startAtCursor(&cursor, run->path, &scan, sayFollowNotice, &refused)) {
            sayCursorRefusal(refused);
            status = StatusUnreadable;
        }
        if (status == StatusOk && !keyFitsOrComplain(scan.file, run->path)) status = StatusKey;
        if (status == StatusOk && !cursor.saved && choice.haveLines) {
            // A cursor without a place yet begins where -n says, as show does.
            std::int64_t start = 0;
            if (!runStartOffset(run, &scan, choice.lines, &start))
                status = StatusUnreadable;
            else
                skipTo(&scan, start);
        }
        FollowChoice follow{&cursor, !choice.follow};
        if (status == StatusOk) status = followLog(run, &scan, &follow);
        closeScan(&scan);
        releaseCursor(&cursor);
    }
    JsonLogKey logKey;
    for (std::size_t i = 0; !ships && i < choice.pathCount && status != StatusOutput; ++i) {
        if (stopSignalSeen() != 0) break;
        status = worseStatus(status, showOneLog(run, &choice, choice.paths[i], &logKey));
    }
    if (choice.count && choice.pathCount > 1 && status != StatusOutput && stopSignalSeen() == 0 &&
        !writeCount(run, "total", run->countTotal))
        status = StatusOutput;
    endOutput(&run->out);
    return status;
}

} // namespace

int showCommand(int argc, char** argv) {
    ShowRun run{};
    run.format = DefaultFormat;
    // Every repeatable option may be given as often as there are arguments.
    const std::size_t room = static_cast<std::size_t>(argc) + 1;
    // Zeroed: releaseGreps frees the patterns prepareGreps made before it stopped, and no more.
    run.filter.users = static_cast<const char**>(allocateZeroed(room, sizeof(const char*)));
    run.filter.nodes = static_cast<NodeAddressText*>(allocateZeroed(room, sizeof(NodeAddressText)));
    run.filter.greps =
        static_cast<ShowFilter::Grep*>(allocateZeroed(room, sizeof(ShowFilter::Grep)));
    int status = StatusUnreadable;
    if (run.filter.users == nullptr || run.filter.nodes == nullptr || run.filter.greps == nullptr)
        complain(ProgramName, "out of memory");
    else
        status = runShow(&run, argc, argv);
    if (run.filter.greps != nullptr) releaseGreps(&run.filter);
    platform.release(static_cast<void*>(run.filter.users));
    platform.release(static_cast<void*>(run.filter.nodes));
    platform.release(run.filter.greps);
    // A pager that was quit ends the run quietly; one that could not be run is named.
    if (run.out.readerGone) {
        if (int paged = finishPaging(StatusOk); paged != StatusOk) return paged;
        platform.endReaderGone();
    }
    if (int signal = stopSignalSeen(); signal != 0 && status == StatusOk)
        platform.endBySignal(signal);
    return status;
}
