// The filter's options as a command line gives them.
#pragma once

#include "filter.h"

// The filter's options, as show and stats both take them: -S/--since, -U/--until, -l/--user,
// --node (this code: it has no letter), -g/--grep and -i/--ignore-case. takeFilterOption takes
// one of them, with its argument, into filter (whose lists have room for every argument):
// taken; refused when its argument is wrong (complained of, the command line's fault);
// notFilter for any other option, which the caller parses.
constexpr int FilterNodeOption = 1000;
enum class FilterTake { taken, refused, notFilter };
FilterTake takeFilterOption(ShowFilter* filter, int option, const char* argument);
