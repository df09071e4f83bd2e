// The commands of tallyset and their table: main finds a command by its row and forms its usage
// text from the rows. A new command is its folder and one row here.
#pragma once

// Each command: the arguments after its name (argv[0] is the command), the exit status.
int checkCommand(int argc, char** argv);
int showCommand(int argc, char** argv);
int statsCommand(int argc, char** argv);
int rotateCommand(int argc, char** argv);
int sealCommand(int argc, char** argv);
int verifyCommand(int argc, char** argv);
int shipCommand(int argc, char** argv);

struct CommandRow {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* synopsis; // what follows the name in the usage line
    const char* summary;  // its line in the list of commands, a line end and 10 blanks a wrap
};

constexpr CommandRow Commands[] = {
    {"check", checkCommand, "[--repair] [--json] <log>...",
     "read the whole log and report what is wrong with it"},
    {"show", showCommand, "[options] <log>...",
     "write the chosen entries as short lines, a report, comma-delimited lines or\n"
     "          JSON Lines"},
    {"stats", statsCommand, "[options] <log>...",
     "count entries per day, hour, user, station and message"},
    {"rotate", rotateCommand, "[options] <log> [<archive>]",
     "move the log to an archive and put a new log in its place; keep, compress and\n"
     "          remove archives"},
    {"seal", sealCommand, "[--setup | --follow] [options] <log>",
     "seal the log's entries by intervals, so that a change made later shows"},
    {"verify", verifyCommand, "--verify-key KEY [options] <log>...",
     "check logs against their seals and the verification key"},
    {"ship", shipCommand, "--to <host:port> --cursor-file <file> [options] <log>",
     "send each entry to a collector over RELP, acknowledged, across restarts"},
};
