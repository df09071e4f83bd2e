// What every command of tallyset answers: its exit status, the version line, the refusal of a
// wrong command line, and a result written to standard output.
//
// Errors in tallyset: a step that fails tells the user at once, through frame's complain,
// complainOfError or complainOfUsage on standard error (one line, "tallyset: <file>: <reason>"),
// and answers false, or a failed step of its enum, "complained of". Its callers only pass the
// failure up; each command answers its exit status, which main returns. A step that only looks
// something up (the journal, the identities of rotation.h) complains of nothing: its caller
// chooses what to tell.
#pragma once

constexpr int StatusOk = 0;
constexpr int StatusProblem = 1;      // check found a problem
constexpr int StatusUsage = 2;        // the command line is wrong
constexpr int StatusUnreadable = 3;   // the log cannot be read (or, for rotate, replaced)
constexpr int StatusWrongVersion = 4; // show met an entry whose version word is not 101
constexpr int StatusKey = 5;          // the key setting is refused
constexpr int StatusOutput = 6;       // standard output cannot be written

constexpr const char* ProgramName = "tallyset";

// The version line of --version.
constexpr const char* VersionLine = "tallyset from marklet-kit 1.01\n";

// A wrong command line: text (unless null), then where to look, for the command (or the
// program when command is empty). Answers StatusUsage.
int refuseCommandLine(const char* command, const char* text);
// The worse of two exit statuses of runs over several logs: output that failed, then a refused
// key, a wrong command line, a log that cannot be read, damage met, a problem found, success.
int worseStatus(int first, int second);
// Writes text to standard output at once. true when all of it was written.
bool printResult(const char* text);
