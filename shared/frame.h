// The program frame that the programs share: command-line parameters, capitals, console
// output and the fatal-error exit.
//
// Errors at this boundary: the frame is the programs' own front, and the only part of the
// library that prints. fatalExit is the one way a program ends on an error, called from the
// program's main run alone, never from a layer beneath it.
#pragma once

#include <cstddef>
#include <cstdint>

// A parameter's buffer: long enough for any path the platform accepts.
constexpr std::size_t ParamTextSize = 4096;
// Parameters kept after the program's own path; a longer command line still counts them all.
constexpr int MaxParams = 63;

extern const unsigned char upperCaseTable[256];

// Takes the program's arguments once, at the start of main. Where the platform hands over a raw
// command line instead, that line is split with splitCommandTail and the vector is used only
// for the program's own path.
void startFrame(int argc, char** argv);

// Splits a command tail in place: blanks and tabs separate parameters, a double quote opens a
// parameter that runs to the next double quote (or the end), and text right after a closing
// quote begins a parameter of its own. Stores up to maxParams starts in params and answers how
// many parameters the tail holds, those beyond maxParams included.
int splitCommandTail(char* tail, char** params, int maxParams);

// The number of parameters after the program's name.
int paramCount();

// Copies parameter n (0 is the program's path) into buffer, cut to size - 1 bytes; an empty
// text when there is no such parameter. Answers the buffer.
char* paramText(unsigned n, char* buffer, std::size_t size = ParamTextSize);

// Parameter n whole (0 is the program's path), in a buffer allocated for it at the first call,
// which later calls answer again and which lasts until the frame is started anew; the caller
// may change it in place. An empty text when there is no such parameter. Where the memory cannot be
// had, an empty text as well, which names no file: a path is then refused like one that cannot be
// opened, never cut to name another file.
char* paramWhole(unsigned n);

// The options that a program answers whatever it is for: --help or --version as the only
// parameter (none when there is another, or it is a path such as ./--help).
enum class FrontDoor { none, help, version };
FrontDoor frontDoorOption();

// Puts text in capitals by upperCaseTable, into dest or, when dest is null, in place. Answers
// the converted text.
char* upperCase(char* text, char* dest = nullptr);

// Converts a path parameter to capitals where the platform's file names ignore case, a to z
// only: those capitals name the same file, while the table's letters beyond 127 (é to E) would
// name another, since such a system folds those letters in its own way. Elsewhere capitals
// would name another file, so the path stays as typed.
void pathForPlatform(char* path);

// Console output, each call handed to standard output at once and in order. A null text
// prints "(NULL)". printList takes texts up to a null pointer.
void printText(const char* text);
void printLine(const char* text);
void printList(const char* first, ...) __attribute__((sentinel));

// Rings the terminal bell count times; never writes to standard output.
void beep(int count);

// Says on standard error why a run did what it did, "program: file: reason" ("program: file"
// when reason is null), as one line in one write, so that lines of programs that share standard
// error do not mix; between colorStart and colorEnd when they are given (the SGR sequences of a
// terminal). The file and the reason go out with their control bytes escaped, as either may
// carry a name from outside. The reason always goes out whole, and so does the name up to 64 KiB;
// a longer name goes out as its first 64 KiB and a word of its length. A line longer than its
// room on the stack gets a room allocated for it; where none is to be had, it goes out whole in
// several writes. This is the one writer of every diagnostic line.
void sayOnStandardError(const char* program, const char* file, const char* reason,
                        const char* colorStart = "", const char* colorEnd = "");

// The program that complain and its kin name, set once at the start of its main (a program of
// many commands, whose layers complain without knowing the program); empty until then.
void setProgramName(const char* name);
const char* programName();

// "<program>: <file>: <reason>" on standard error, through sayOnStandardError.
void complain(const char* file, const char* reason);
// The same line between the SGR sequences start and end, for a terminal.
void complainInColor(const char* file, const char* reason, const char* start, const char* end);
// The same with the system's text for error as the reason.
void complainOfError(const char* file, int error);
// "<program>: <text>".
void complainOfUsage(const char* text);
// "<program>: <file>: " and the formatted reason, as one line; the reason is never cut.
void complainFormatted(const char* file, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints message as a line and ends the process with the low byte of status.
[[noreturn]] void fatalExit(int status, const char* message);

// Ends the run with status, before a byte goes to standard output, when standard output is the
// file that parameter n names: the banner and the answer written there would land in the log
// ("marklet a.log text >> a.log") as foreign bytes. Says why on standard error; returns when
// the parameter is missing, standard output is no file, or it is another file.
void refuseOutputIntoParam(const char* program, unsigned n, int status);

// The same with the system's text for error as the reason.
void sayErrorOnStandardError(const char* program, const char* file, int error);

// Says on standard error why the key setting was refused (keyRefusal), after loadCipherKey
// answered 0.
void sayKeyRefused(const char* program);
