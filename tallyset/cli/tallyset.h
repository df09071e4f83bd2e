// What the subcommands of tallyset share: exit statuses, messages on standard error, the
// options every subcommand takes, and the date and time of an entry.
//
// Errors in tallyset: a step that fails tells the user at once, through complain,
// complainOfError or complainOfUsage on standard error (one line, "tallyset: <file>: <reason>"),
// and answers false, or a failed step of its enum, "complained of". Its callers only pass the
// failure up; each subcommand answers its exit status, which main returns. A step that only
// looks something up (the journal, the identities of rotation.h) complains of nothing: its
// caller chooses what to tell.
#pragma once

#include "fileops.h"
#include "logrecord.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

constexpr int StatusOk = 0;
constexpr int StatusProblem = 1;      // check found a problem
constexpr int StatusUsage = 2;        // the command line is wrong
constexpr int StatusUnreadable = 3;   // the log cannot be read (or, for rotate, replaced)
constexpr int StatusWrongVersion = 4; // show met an entry whose version word is not 101
constexpr int StatusKey = 5;          // the key setting is refused
constexpr int StatusOutput = 6;       // standard output cannot be written

constexpr const char* ProgramName = "tallyset";
constexpr const char* StandardOutputName = "standard output";

// Writes "tallyset: <file>: <reason>" and a line end to standard error.
void complain(const char* file, const char* reason);

// The same line between the SGR sequences start and end, for a terminal.
void complainInColor(const char* file, const char* reason, const char* start, const char* end);
// The same with the system's text for error as the reason.
void complainOfError(const char* file, int error);
// Writes "tallyset: <text>" and a line end to standard error.
void complainOfUsage(const char* text);
// A wrong command line: text (unless null), then where to look, for the command (or the
// program when command is empty). Answers StatusUsage.
int refuseCommandLine(const char* command, const char* text);
// Whether path names a regular file, as a log must; else complains, naming what path names
// instead ("no such log file", "a folder, not a log file", a FIFO, a device), and answers false.
// Nothing is opened, so a FIFO without a writer holds up nothing.
bool namesLogOrComplain(const char* path);
// What a path of that kind is, in the words of namesLogOrComplain: "a folder, not a log file".
const char* notLogText(OsPathKind kind);
// Whether output, the name of a command's output file (standard output when null), names the
// same file as one of the count logs, by identity however it is named (another spelling, a
// second hard link, a symbolic link, /dev/stdout), so that a command never writes over or into
// a log it reads; complains when it does. An output or a log that names nothing is not one.
bool outputIsALog(const char* output, const char* const* logs, int count);
// getopt_long over the subcommand's arguments, its complaints in one set of words on every
// platform (the GNU C library's, "tallyset: unrecognized option '--x'"), naming the program as
// tallyset however it was started. Answers as getopt_long does, '?' for every refused option
// after complaining of it.
struct option;
int nextOption(int argc, char** argv, const char* shortOptions, const struct option* longOptions);
// The logs named from argv[first] on, with the wildcards that the platform leaves to the program
// expanded (platform.matchNames); a name that matches nothing stays as given, so that it is found
// missing as any name is. Options never reach here, so a --grep of * stays what it is. *argv
// then points at a vector that lasts as long as the process. false, complained of, when a
// folder could not be read.
bool expandLogNames(int* argc, char*** argv, int first);
// The worse of two exit statuses of runs over several logs: output that failed, then a refused
// key, a wrong command line, a log that cannot be read, damage met, a problem found, success.
int worseStatus(int first, int second);
// Writes text to standard output at once. true when all of it was written.
bool printResult(const char* text);

// Each subcommand: the arguments after its name (argv[0] is the subcommand), the exit status.
int checkCommand(int argc, char** argv);
int showCommand(int argc, char** argv);
int rotateCommand(int argc, char** argv);
int statsCommand(int argc, char** argv);

// The version line of --version.
constexpr const char* VersionLine = "tallyset from marklet-kit 1.01\n";

// YYYY-MM-DDTHH:MM:SS of an entry's date and time words, when they make a valid date (year 1 to
// 9999) and time; false otherwise.
constexpr std::size_t TimestampLength = 19;
bool formTimestamp(const unsigned char* entry, char text[TimestampLength + 1]);

// The entry's date and time as one number that orders as the time does: seconds of a
// proleptic calendar. false when the words make no valid date and time.
bool entrySeconds(const unsigned char* entry, std::int64_t* seconds);
bool calendarSeconds(int year, int month, int day, int hour, int minute, int second,
                     std::int64_t* seconds);

// The key setting, loaded once; complains, naming the setting and why, and answers false when
// it is refused.
bool loadKeyOrComplain();

// Whether the log open as log was written under the key in force, as its first entries tell
// (keyFitOf): false, complained of with the setting named (never the key), when its header
// entry or its first entries say it was written under another key. A log with no entry to tell
// by passes.
bool keyFitsOrComplain(FileHandle log, const char* path);
