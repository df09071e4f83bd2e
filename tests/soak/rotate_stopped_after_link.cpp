// The soak run's crash between a rotation's two names: `tallyset rotate <log> <archive>` whose
// run ends the moment the archive's name is made, as a kill right after the link would end it.
// Everything before the link is rotate's own (the new log, the journal line), so what it leaves
// is what a killed rotate leaves, not a second name that no rotation made. A kill from outside
// cannot land there: the rename follows the link within microseconds.
//
// usage: rotate-stopped-after-link <log> <archive>
// Exit status: 99 stopped after the link; else rotate's own status (the link was never made).
#include "commands.h"
#include "frame.h"

#include "platform.h"

#include <cstring>

namespace {

constexpr int StoppedAfterLink = 99;

const char* archiveName = nullptr;
std::int64_t (*systemLink)(const char*, const char*) = nullptr;

std::int64_t linkThenStop(const char* existing, const char* newName) {
    std::int64_t made = systemLink(existing, newName);
    if (made == 0 && std::strcmp(newName, archiveName) == 0) platform.exitProcess(StoppedAfterLink);
    return made;
}

} // namespace

int main(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    platform.textsInUtf8();
    if (argc != 3) {
        complain("rotate-stopped-after-link", "usage: rotate-stopped-after-link <log> <archive>");
        return 2;
    }
    archiveName = argv[2];
    systemLink = platform.link;
    platform.link = linkThenStop;
    // As tallyset's main hands a command its line: the program's name, then what follows.
    char program[] = "tallyset";
    char* words[] = {program, argv[1], argv[2], nullptr};
    return rotateCommand(3, words);
}
