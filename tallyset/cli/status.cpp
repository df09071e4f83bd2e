/*
 * Words the hint after a wrong command line, ranks exit statuses so that a run over several logs
 * can keep the worst, and writes a result in one call.
 */
#include "status.h"

#include "frame.h"
#include "platform.h"

#include <cstdio>
#include <cstring>

int refuseCommandLine(const char* command, const char* text) {
    if (text != nullptr) complainOfUsage(text);
    // An empty command drops its blank too, giving 'tallyset --help'.
    char hint[64];
    std::snprintf(hint, sizeof hint, "try 'tallyset %s%s--help' for more information", command,
                  *command != '\0' ? " " : "");
    complainOfUsage(hint);
    return StatusUsage;
}

int worseStatus(int first, int second) {
    // Severity is the place in this list, not the number: StatusUnreadable (3) outranks
    // StatusWrongVersion (4).
    static const int order[] = {StatusOk,    StatusProblem, StatusWrongVersion, StatusUnreadable,
                                StatusUsage, StatusKey,     StatusOutput};
    auto rank = [](int status) {
        for (int i = 0; i < static_cast<int>(sizeof order / sizeof order[0]); ++i)
            if (order[i] == status) return i;
        // A status not listed ranks above all that are.
        return static_cast<int>(sizeof order / sizeof order[0]);
    };
    return rank(second) > rank(first) ? second : first;
}

bool printResult(const char* text) {
    std::size_t length = std::strlen(text);
    return platform.consoleWrite(text, length) == static_cast<std::int64_t>(length);
}
