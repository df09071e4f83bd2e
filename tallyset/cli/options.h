// The command line of a command: its options one by one, and the names of its logs with the
// wildcards the platform leaves to the program expanded.
#pragma once

// getopt_long over the command's arguments, its complaints in one set of words on every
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
