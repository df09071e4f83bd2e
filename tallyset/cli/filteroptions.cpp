/*
 * Turns the filter options of a command line into a ShowFilter and refuses those that cannot work.
 * takeFilterOption is called for one option at a time and stores its argument. Checks that need
 * the whole command line wait until all options are taken: filterTimesInOrder compares the two
 * times, and prepareGreps compiles the expressions.
 */
#include "filteroptions.h"

#include "frame.h"
#include "status.h"
#include "when.h"

#include <cstdio>
#include <cstring>

bool filterTimesInOrder(const ShowFilter* filter, const char* command) {
    // The order is a question only when both times were given; one alone leaves its side open.
    if (!filter->haveSince || !filter->haveUntil || filter->since <= filter->until) return true;
    char since[32], until[32], text[192];
    putWhen(filter->since, since);
    putWhen(filter->until, until);
    std::snprintf(text, sizeof text,
                  "%s: --since (%s) is after --until (%s): no entry could be chosen", command,
                  since, until);
    refuseCommandLine(command, text);
    return false;
}

FilterTake takeFilterOption(ShowFilter* filter, int option, const char* argument) {
    switch (option) {
    case 'S':
    case 'U': {
        std::int64_t seconds;
        // The filter is changed only after the argument has been read as a time. A repeated
        // --since or --until replaces the earlier one.
        if (WhenRead read = readWhen(argument, &seconds); read != WhenRead::time) {
            complainOfWhen(option == 'S' ? "--since" : "--until", argument, read);
            return FilterTake::refused;
        }
        if (option == 'S') {
            filter->haveSince = true;
            filter->since = seconds;
        } else {
            filter->haveUntil = true;
            filter->until = seconds;
        }
        return FilterTake::taken;
    }
    case 'l':
        filter->users[filter->userCount++] = argument;
        return FilterTake::taken;
    case FilterNodeOption:
        // The address is read straight into the next free slot, and nodeCount moves only on
        // success, so a refused address is never counted.
        if (!readNodeAddress(argument, &filter->nodes[filter->nodeCount])) {
            complain(argument, "not a node address: 12 hexadecimal digits, as 00001b8a2c4f, "
                               "00:00:1b:8a:2c:4f, 00-00-1b-8a-2c-4f or 0000.1b8a.2c4f");
            return FilterTake::refused;
        }
        ++filter->nodeCount;
        return FilterTake::taken;
    // The expression is only stored here, as -F may still follow on the command line and change
    // how it is to be read.
    case 'g':
        filter->greps[filter->grepCount++] = {argument, std::strlen(argument), false, true, false,
                                              nullptr};
        return FilterTake::taken;
    case 'i':
        filter->ignoreCase = true;
        return FilterTake::taken;
    // -F ends here too, so the caller must handle it and pass it to prepareGreps as fixed.
    default:
        return FilterTake::notFilter;
    }
}

bool prepareGreps(ShowFilter* filter, bool fixed) {
    GrepRefusal refused{};
    if (compileGreps(filter, fixed, &refused)) return true;
    char text[320];
    std::snprintf(text, sizeof text, "not an extended regular expression: %s", refused.reason);
    // A long expression is named, not written back whole.
    constexpr std::size_t MostQuoted = 200;
    char name[64];
    std::snprintf(name, sizeof name, "--grep (an expression of %zu bytes)", refused.grep->length);
    // An expression of 200 bytes is still quoted; one of 250 appears as "--grep (an expression of
    // 250 bytes)".
    complain(refused.grep->length > MostQuoted ? name : refused.grep->text, text);
    return false;
}
