#include "filteroptions.h"

#include "frame.h"
#include "when.h"

#include <cstdio>
#include <cstring>

FilterTake takeFilterOption(ShowFilter* filter, int option, const char* argument) {
    switch (option) {
    case 'S':
    case 'U': {
        std::int64_t seconds;
        if (!parseWhen(argument, &seconds)) {
            complainOfWhen(option == 'S' ? "--since" : "--until", argument);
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
        if (!isNodeAddress(argument)) {
            complain(argument, "not a node address of 12 hexadecimal digits");
            return FilterTake::refused;
        }
        filter->nodes[filter->nodeCount++] = argument;
        return FilterTake::taken;
    case 'g':
        filter->greps[filter->grepCount++] = {argument, std::strlen(argument), false, true, false,
                                              nullptr};
        return FilterTake::taken;
    case 'i':
        filter->ignoreCase = true;
        return FilterTake::taken;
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
    complain(refused.grep->length > MostQuoted ? name : refused.grep->text, text);
    return false;
}
