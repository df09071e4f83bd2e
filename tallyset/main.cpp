// tallyset: checks, searches, follows and rotates a shared activity log. main only picks the
// subcommand; each subcommand parses its own options.
#include "tallyset.h"

#include "platform.h"

#include <cstring>

namespace {

constexpr const char* UsageText =
    "Usage:\n"
    " tallyset check [--repair] [--json] <log>...\n"
    " tallyset show [options] <log>...\n"
    " tallyset stats [options] <log>...\n"
    " tallyset rotate <log> <archive>\n"
    "\n"
    "Check, search, follow and rotate an activity log written by marklet.\n"
    "\n"
    "Commands:\n"
    " check    read the whole log and report what is wrong with it\n"
    " show     write the chosen entries as short lines, a report, comma-delimited lines or\n"
    "          JSON Lines\n"
    " stats    count entries per day, hour, user, station and message\n"
    " rotate   move the log to an archive and put a new log in its place\n"
    "\n"
    "Options:\n"
    " -h, --help     display this help\n"
    " -V, --version  display version\n"
    "\n"
    "Run 'tallyset <command> --help' for a command's options.\n";

} // namespace

int main(int argc, char** argv) {
    startPlatform();
    // tallyset's texts are UTF-8 on every platform: the parameters as typed, whatever the
    // system's code pages, and the paths opened from them.
    platform.textsInUtf8();
    char** arguments = nullptr;
    std::int64_t count = platform.commandArguments(&arguments);
    if (count < 0) {
        complainOfError("the command line", static_cast<int>(-count));
        return StatusUsage;
    }
    if (count > 0) {
        argc = static_cast<int>(count);
        argv = arguments;
    }
    if (argc < 2) {
        return refuseCommandLine("", "no command given");
    }
    const char* command = argv[1];
    if (std::strcmp(command, "-h") == 0 || std::strcmp(command, "--help") == 0)
        return printResult(UsageText) ? StatusOk : StatusOutput;
    if (std::strcmp(command, "-V") == 0 || std::strcmp(command, "--version") == 0)
        return printResult(VersionLine) ? StatusOk : StatusOutput;
    // Each command parses what follows its name; getopt_long names the program in its messages.
    argv[1] = const_cast<char*>(ProgramName);
    if (std::strcmp(command, "check") == 0) return checkCommand(argc - 1, argv + 1);
    if (std::strcmp(command, "show") == 0) return showCommand(argc - 1, argv + 1);
    if (std::strcmp(command, "stats") == 0) return statsCommand(argc - 1, argv + 1);
    if (std::strcmp(command, "rotate") == 0) return rotateCommand(argc - 1, argv + 1);
    complain(command, "unknown command");
    return refuseCommandLine("", nullptr);
}
