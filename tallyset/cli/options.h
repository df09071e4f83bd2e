// The command line of a command: its options one by one, and the names of its logs with the
// wildcards the platform leaves to the program expanded; and the one frame that every command
// parses its command line with.
#pragma once

#include "filter.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <getopt.h>

// getopt_long over the command's arguments, its complaints in one set of words on every
// platform (the GNU C library's, "tallyset: unrecognized option '--x'"), naming the program as
// tallyset however it was started. Answers as getopt_long does, '?' for every refused option
// after complaining of it.
int nextOption(int argc, char** argv, const char* shortOptions, const struct option* longOptions);
// The logs named from argv[first] on, with the wildcards that the platform leaves to the program
// expanded (platform.matchNames); a name that matches nothing stays as given, so that it is found
// missing as any name is. Options never reach here, so a --grep of * stays what it is. *argv
// then points at a vector that lasts as long as the process. false, complained of, when a
// folder could not be read.
bool expandLogNames(int* argc, char*** argv, int first);

// What a command did with one of its options: taken; refused, complained of (a wrong argument:
// the command line's fault, StatusUsage); unknown, which the frame refuses as it refuses an
// option that getopt_long does not know.
enum class OptionTake { taken, refused, unknown };
// The refusal of an option's argument: "tallyset: <argument>: <why>", then refused.
OptionTake refuseArgument(const char* argument, const char* why);

// A command's command line, one constant row a command: what the frame needs to take it. A row
// names what its command has beyond the first four.
struct CommandLine {
    const char* name;                 // the command, as its refusals name it
    const char* usage;                // the text of -h and --help
    const char* shortOptions;         // getopt's letters, h and V among them
    const struct option* longOptions; // ended by a row of nulls; help and version among them
    // Each option but -h, -V and the filter's, in the order given, with its argument (or null),
    // into the context given. Null: the command has no options of its own.
    OptionTake (*take)(void* context, int option, const char* argument) = nullptr;
    bool takesFilter = false; // the filter's options go to the ShowFilter given
    // Once every option is taken and before the logs are looked at: StatusOk to go on, else the
    // status to end with (complained of). Null: nothing to do then.
    int (*optionsTaken)(void* context) = nullptr;
    // The names wanted: one log or more, their wildcards expanded (expandLogNames), when
    // namesNeeded is 0 ("<name>: no log given" when none is); else exactly namesNeeded names as
    // given, which name files rather than patterns (some still to come), refused in the words
    // of wrongNames. namesAllowed, when above namesNeeded, lets the last names up to it be left
    // out.
    int namesNeeded = 0;
    const char* wrongNames = nullptr;
    int namesAllowed = 0;
};

// An option's argument that names one of a few choices (a format, a table, a colour): the value
// of the word it is, matched whole and in its case. false for any other text.
template <class T> struct WordChoice {
    const char* word;
    T value;
};
template <class T, std::size_t Count>
bool chooseWord(const char* text, const WordChoice<T> (&choices)[Count], T* chosen) {
    for (const WordChoice<T>& choice : choices)
        if (std::strcmp(text, choice.word) == 0) {
            *chosen = choice.value;
            return true;
        }
    return false;
}

// How a parse ended: with the logs to run over, or with the run's status (help or the version
// written, a command line refused, complained of).
enum class OptionsEnd { logs, ended };
struct ParsedLine {
    int status;  // when ended
    char** logs; // when logs: the names, logCount of them, valid for the process
    int logCount;
};

// The help or the version line on standard output: StatusOk, else StatusOutput, said in the
// system's words but where its reader has gone (head, a pager that was quit), which is no fault
// of a pipeline.
int printAnswer(const char* text);

// The one parse of every command: the options through nextOption (they may stand anywhere among
// the logs; -- ends them), -h and -V answered (StatusOutput when standard output takes no text), an
// unknown option refused with the command's hint, the filter's options taken into filter (when the
// command takes them), every other through line->take; then line->optionsTaken, the number of logs,
// and their names expanded. Options are parsed before any thread starts.
OptionsEnd parseCommandLine(const CommandLine* line, int argc, char** argv, void* context,
                            ShowFilter* filter, ParsedLine* parsed);

// Texts and option tables joined at compile time, so that a command's help and its table are
// one constant each however many pieces they share.
template <std::size_t Length> struct JoinedText { char text[Length]; };
template <std::size_t... Sizes> constexpr auto joinTexts(const char (&... parts)[Sizes]) {
    JoinedText<(Sizes + ...) - sizeof...(Sizes) + 1> joined{};
    std::size_t at = 0;
    auto put = [&](const char* part, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            joined.text[at++] = part[i];
    };
    (put(parts, Sizes - 1), ...);
    joined.text[at] = '\0';
    return joined;
}
// The rows of each table in turn, then the row of nulls that ends a table.
template <std::size_t... Sizes>
constexpr std::array<struct option, (Sizes + ...) + 1>
joinOptions(const struct option (&... tables)[Sizes]) {
    std::array<struct option, (Sizes + ...) + 1> joined{};
    std::size_t at = 0;
    auto put = [&](const struct option* rows, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            joined[at++] = rows[i];
    };
    (put(tables, Sizes), ...);
    joined[at] = {nullptr, 0, nullptr, 0};
    return joined;
}

// The options every command has, which the frame answers: -h/--help and -V/--version.
constexpr struct option FrameOptionRows[] = {{"help", no_argument, nullptr, 'h'},
                                             {"version", no_argument, nullptr, 'V'}};
