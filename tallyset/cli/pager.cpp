#include "pager.h"

#include "status.h"

#include "frame.h"
#include "platform.h"

#include <cstdio>
#include <cstring>

namespace {

bool paging = false;       // a pager runs
bool pagerIsUsers = false; // it is PAGER's, run through the shell

} // namespace

void startPaging(bool wanted) {
    if (!wanted || paging) return;
    const char* terminal = platform.setting("TERM");
    if (terminal == nullptr || *terminal == '\0' || std::strcmp(terminal, "dumb") == 0) return;
    const char* pager = platform.setting("PAGER");
    if (pager != nullptr && (*pager == '\0' || std::strcmp(pager, "cat") == 0)) return;
    bool users = pager != nullptr;
    // less takes its options from LESS as well: a PAGER of less alone then shows the colours
    // and ends at once on a text that fits, as under journalctl. A LESS of the user's own is
    // left as it is.
    const char* lessOptions = platform.setting("LESS") == nullptr ? "LESS=FRSX" : nullptr;
    std::int64_t started = platform.startPager(users ? pager : "less -FRSX", users, lessOptions);
    if (started < 0 && users) complainOfError("PAGER", static_cast<int>(-started));
    paging = started == 0;
    pagerIsUsers = users;
}

int finishPaging(int status) {
    if (!paging) return status;
    paging = false;
    int ended = platform.awaitPager();
    if (pagerIsUsers && (ended == 126 || ended == 127)) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "the pager could not be run (the shell's status %d); nothing was shown",
                      ended);
        complain("PAGER", text);
        return worseStatus(status, StatusOutput);
    }
    return status;
}
