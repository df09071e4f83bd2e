/*
 * Turns a command's raw arguments into either a list of log names or an exit status.
 * parseCommandLine drives the work: it pulls options through nextOption, tries each on the filter
 * where the command takes one, then on the command's own handler, and settles the names last.
 * Refusals are printed where they are found, so what travels up is only a status or a '?'.
 * getopt's globals optind, optarg and optopt carry state between the steps, so a refusal has to be
 * worded before getopt_long is called again.
 */
#include "options.h"

#include "filteroptions.h"
#include "output.h"
#include "status.h"

#include "frame.h"
#include "platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What a long option's text (after its --, up to an =) names: the option of that name, else the
// one option it begins; ambiguous when it begins several that differ.
struct LongMatch {
    const struct option* found;
    bool ambiguous;
};

LongMatch matchLongOption(const char* text, std::size_t length, const struct option* options) {
    LongMatch match{nullptr, false};
    for (const struct option* o = options; o->name != nullptr; ++o) {
        if (std::strncmp(o->name, text, length) != 0) continue;
        // A whole name wins over longer ones that it begins, even after those have made the match
        // ambiguous: with rows logfile, logs and log, --log is log.
        if (std::strlen(o->name) == length) return {o, false};
        // Rows alike in has_arg, flag and val are spellings of one option, so a beginning they
        // share is not ambiguous and the first of them stands.
        if (match.found == nullptr)
            match.found = o;
        else if (match.found->has_arg != o->has_arg || match.found->flag != o->flag ||
                 match.found->val != o->val)
            match.ambiguous = true;
    }
    return match;
}

void complainOfOption(int answer, char** argv, const struct option* options) {
    const char* text = optind > 0 ? argv[optind - 1] : "";
    char line[1024];
    if (std::strncmp(text, "--", 2) == 0 && text[2] != '\0') {
        const char* name = text + 2;
        const char* equals = std::strchr(name, '=');
        std::size_t length =
            equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
        LongMatch match = matchLongOption(name, length, options);
        // getopt_long leaves optopt at 0 for a long option that it cannot place, and at the row's
        // val when only the argument is wrong.
        if (match.found == nullptr && optopt == 0) {
            std::snprintf(line, sizeof line, "unrecognized option '%s'", text);
            complainOfUsage(line);
            return;
        }
        if (match.ambiguous && optopt == 0) {
            int used =
                std::snprintf(line, sizeof line, "option '%s' is ambiguous; possibilities:", text);
            // snprintf answers the length it wanted to write, so used can pass the size of line;
            // the size test then stops further writes and the list ends cut short.
            for (const struct option* o = options; o->name != nullptr && used > 0; ++o)
                if (std::strncmp(o->name, name, length) == 0 &&
                    static_cast<std::size_t>(used) < sizeof line)
                    used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                                          " '--%s'", o->name);
            complainOfUsage(line);
            return;
        }
        // A refused letter with more letters behind it leaves optind on its own argument, so text
        // is then the argument before it. After --name -xq with x refused, text is --name while
        // optopt is 'x'; comparing val keeps the blame off --name.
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

int printAnswer(const char* text) {
    const std::size_t length = std::strlen(text);
    std::int64_t written = platform.consoleWrite(text, length);
    if (written == static_cast<std::int64_t>(length)) return StatusOk;
    // A short write carries no error of its own and is told as an I/O error. A reader that has
    // gone silences the message, but the status is still StatusOutput.
    int error = written < 0 ? static_cast<int>(-written) : osError.io;
    if (!platform.isReaderGoneError(error)) complainOfError(StandardOutputName, error);
    return StatusOutput;
}

int nextOption(int argc, char** argv, const char* shortOptions, const struct option* longOptions) {
    // A leading colon tells a missing argument (':') from an unknown option ('?').
    char withColon[128];
    // Holds the colon, up to 126 characters of shortOptions and the closing null; anything longer
    // would be cut off.
    std::snprintf(withColon, sizeof withColon, ":%s", shortOptions);
    opterr = 0;
    // Options are parsed before any thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    int answer = getopt_long(argc, argv, withColon, longOptions, nullptr);
    if (answer != '?' && answer != ':') return answer;
    complainOfOption(answer, argv, longOptions);
    return '?';
}

bool expandLogNames(int* argc, char*** argv, int first) {
    // The names stay for the run, as main's vector does.
    static std::vector<std::string> names;
    static std::vector<char*> vector;
    // The arguments before first are copied unchanged, so an index such as optind still points at
    // the first log in the new vector.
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
        if (found == 0) expanded.emplace_back((*argv)[i]);
    }
    // Swapped in only after every name has been looked up, so a folder that fails leaves *argc and
    // *argv untouched. The pointers are collected after the swap, from the strings that stay.
    names.swap(expanded);
    vector.clear();
    for (std::string& name : names)
        vector.push_back(name.data());
    // Ends the vector as main's argv ends; the null is not counted in *argc.
    vector.push_back(nullptr);
    *argc = static_cast<int>(names.size());
    *argv = vector.data();
    return true;
}

OptionTake refuseArgument(const char* argument, const char* why) {
    complain(argument, why);
    return OptionTake::refused;
}

OptionsEnd parseCommandLine(const CommandLine* line, int argc, char** argv, void* context,
                            ShowFilter* filter, ParsedLine* parsed) {
    auto end = [parsed](int status) {
        parsed->status = status;
        return OptionsEnd::ended;
    };
    int option;
    while ((option = nextOption(argc, argv, line->shortOptions, line->longOptions)) != -1) {
        // Answered as soon as it is met: a wrong option before -h is refused first, one after it
        // is never looked at.
        if (option == 'h' || option == 'V')
            return end(printAnswer(option == 'h' ? line->usage : VersionLine));
        if (line->takesFilter) {
            FilterTake taken = takeFilterOption(filter, option, optarg);
            if (taken == FilterTake::refused) return end(StatusUsage);
            if (taken == FilterTake::taken) continue;
        }
        OptionTake take = OptionTake::unknown;
        if (option != '?' && line->take != nullptr) take = line->take(context, option, optarg);
        if (take == OptionTake::refused) return end(StatusUsage);
        // The text is null because nextOption has already complained of a '?'; only the hint is
        // added.
        if (take == OptionTake::unknown) return end(refuseCommandLine(line->name, nullptr));
    }
    if (line->takesFilter && !filterTimesInOrder(filter, line->name)) return end(StatusUsage);
    if (line->optionsTaken != nullptr) {
        int status = line->optionsTaken(context);
        if (status != StatusOk) return end(status);
    }
    // Moves the local argc and argv to the expanded vector, so the names below are counted after
    // expansion.
    if (line->namesNeeded == 0 && !expandLogNames(&argc, &argv, optind))
        return end(StatusUnreadable);
    parsed->logs = argv + optind;
    parsed->logCount = argc - optind;
    // With namesNeeded 1 and namesAllowed 2, one or two names pass; with 2 and 0, exactly two do.
    int most = line->namesAllowed > line->namesNeeded ? line->namesAllowed : line->namesNeeded;
    if (line->namesNeeded != 0 && (parsed->logCount < line->namesNeeded || parsed->logCount > most))
        return end(refuseCommandLine(line->name, line->wrongNames));
    if (parsed->logCount == 0) {
        char noLog[64];
        std::snprintf(noLog, sizeof noLog, "%s: no log given", line->name);
        return end(refuseCommandLine(line->name, noLog));
    }
    return OptionsEnd::logs;
}
