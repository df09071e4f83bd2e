// tallyset: checks, searches, follows and rotates a shared activity log. main only picks the
// command from the table of commands.h; each command parses its own options.
#include "commands.h"
#include "frame.h"
#include "options.h"
#include "pager.h"
#include "status.h"

#include "platform.h"

#include <cstring>
#include <string>

namespace {

// The usage text: a line for each command, a summary for each, then the options of main.
std::string usageText() {
    std::string text = "Usage:\n";
    for (const CommandRow& row : Commands)
        text.append(" tallyset ").append(row.name).append(" ").append(row.synopsis).append("\n");
    text += "\n"
            "Check, search, follow, count, rotate, seal and ship marklet's activity logs.\n"
            "\n"
            "Commands:\n";
    for (const CommandRow& row : Commands) {
        std::string name = row.name;
        name.resize(9, ' ');
        text.append(" ").append(name).append(row.summary).append("\n");
    }
    text += "\n"
            "Options:\n"
            " -h, --help     display this help\n"
            " -V, --version  display version\n"
            "\n"
            "Run 'tallyset <command> --help' for a command's options.\n";
    return text;
}

} // namespace

int main(int argc, char** argv) {
    startPlatform();
    setProgramName(ProgramName);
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
        return printAnswer(usageText().c_str());
    if (std::strcmp(command, "-V") == 0 || std::strcmp(command, "--version") == 0)
        return printAnswer(VersionLine);
    // Each command parses what follows its name; getopt_long names the program in its messages.
    argv[1] = const_cast<char*>(ProgramName);
    for (const CommandRow& row : Commands)
        if (std::strcmp(command, row.name) == 0) return finishPaging(row.run(argc - 1, argv + 1));
    complain(command, "unknown command");
    return refuseCommandLine("", nullptr);
}
