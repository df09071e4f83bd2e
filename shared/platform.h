// The platform seam: every call that the kit makes to the operating system goes through the
// table `platform`. The table starts out holding the implementation for the machine the kit was
// built for; tests replace single entries to make a call fail, come up short or answer as they
// need, without touching the logic that calls it.
//
// Errors at this boundary: a call that can fail answers a count, or 0, on success and the
// negated system error number on failure (errno on Linux, GetLastError on Windows), so that the
// caller has the error at hand without a second call; where a call answers otherwise (1 for
// "not now", a bool, nothing) its comment says so. The errors the kit finds itself are the
// codes of osError. Nothing under the seam prints a complaint or ends the process but the calls
// whose work that is (exitProcess, endBySignal, endReaderGone).
#pragma once

#include <cstddef>
#include <cstdint>

// A file as the platform knows it. Valid handles are never negative.
using OsFile = std::int64_t;

enum class OsAccess { readOnly, writeOnly, readWrite, append };
enum class OsLock { shared, exclusive };

// What a path names, for telling a user why it is no log: nothing at all, a regular file, a
// folder, a FIFO (named pipe), a device, or anything else (a socket).
enum class OsPathKind { none, regular, folder, fifo, device, other };

// The classes of characters that an expression names ([[:alpha:]] and the others).
enum class OsCharacterClass {
    alnum,
    alpha,
    blank,
    cntrl,
    digit,
    graph,
    lower,
    print,
    punct,
    space,
    upper,
    xdigit
};

// What a console shows of the text written to it.
enum class OsConsoleShows { notConsole, letters, lettersAndBlocks };

// What tells two open files apart: equal identities are one file, however it was named.
struct OsFileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
};

// Who may change a file: its owner, and whether anyone else (its group, everyone) may write it.
struct OsFileOwner {
    std::uint64_t user;
    bool othersMayWrite;
};

struct OsLocalTime {
    int year; // in full, such as 1995
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

constexpr int OsNodeAddressSize = 6;
constexpr int OsLoginReplySize = 62;

// The errors that the kit itself finds above the seam (a wait that ran out, a write that made
// no way) and puts into an error state beside the system's own. Each platform file gives them
// the numbers of its own error domain, so that errorText tells them in that system's words:
// errno values on Linux, GetLastError values on Windows. Nothing above the seam names a
// system's error constant itself.
struct OsErrorCodes {
    int io;           // a read or write failed or made no way
    int noSpace;      // the disk or the file-size limit is full
    int timedOut;     // a wait (for the writers' lock) ran out
    int badHandle;    // no such open file
    int tooManyFiles; // no handle left
    int invalid;      // an argument that the call cannot take
    int noMemory;     // no memory to be had
    int exists;       // the name is taken
    int crossDevice;  // a name on another file system or mount than the file
    int beingDeleted; // the log is being deleted: its last handle takes it
    int wouldBlock;   // a socket cannot take or give a byte now
};
extern const OsErrorCodes osError;
// The text of beingDeleted, the same on every platform.
constexpr const char* BeingDeletedText = "the log is being deleted";

// The table, one group of calls a concern; their errors as the top of this file tells.
struct PlatformCalls {
    // Console: the bytes to standard output, in order; the bell to the terminal, never to
    // standard output; the end of the process with an exit code.
    std::int64_t (*consoleWrite)(const char* bytes, std::size_t count);
    void (*ringBell)();
    void (*exitProcess)(int code);

    // Command line and settings. commandTail: the raw command line after the program's name, on
    // platforms that hand one over instead of an argument vector: answers its length, or -1 when
    // the platform splits the arguments itself. At most size - 1 bytes and a NUL are stored.
    // namesIgnoreCase: whether file names ignore case, so that paths may be put in capitals.
    // setting: a setting of the environment, or a null pointer when it is not set.
    std::int64_t (*commandTail)(char* buffer, std::size_t size);
    bool (*namesIgnoreCase)();
    const char* (*setting)(const char* name);
    // Texts of a program of today: textsInUtf8 makes every text that crosses the seam from now on
    // (paths, settings, names in a folder, error texts, what goes to a console) UTF-8, as it is
    // on Linux, where otherwise it is in the OEM code page of the DOS stations' programs.
    // commandArguments: the program's parameters, its own name first, split from the command
    // line as the platform's programs split it, in the texts' encoding: answers their count and
    // sets *arguments to a vector that lasts as long as the process (a null pointer after the
    // last); 0 where main's own vector is already that (Linux), or the negated error.
    void (*textsInUtf8)();
    std::int64_t (*commandArguments)(char*** arguments);

    // Files. open answers the handle; with createExclusive it creates the file and refuses
    // any name that is taken. openNoLink: open for a regular file only: a symbolic link
    // as the last part of path is refused with an error and never followed, and anything but a
    // regular file (a FIFO, a device) is refused without waiting for it to open.
    std::int64_t (*open)(const char* path, OsAccess access, bool createExclusive);
    std::int64_t (*openNoLink)(const char* path, OsAccess access, bool createExclusive);
    std::int64_t (*close)(OsFile file);
    std::int64_t (*readAt)(OsFile file, void* buffer, std::size_t count, std::int64_t offset);
    std::int64_t (*writeAt)(OsFile file, const void* data, std::size_t count, std::int64_t offset);
    std::int64_t (*append)(OsFile file, const void* data, std::size_t count);
    // The file's own position: after an append, the end of the bytes that it put in the file.
    std::int64_t (*position)(OsFile file);
    std::int64_t (*size)(OsFile file);
    std::int64_t (*truncate)(OsFile file, std::int64_t size);
    std::int64_t (*sync)(OsFile file);
    // Makes a file's directory entry durable, for a file this run created.
    std::int64_t (*syncFolderOf)(const char* path);
    // What a file is: its identity from the open file, or from the path (a symbolic link
    // followed) without opening it for reading or writing, 0 or the negated error; isRegularFile
    // 1 when the path names a regular file (a link is followed), else 0; nameCount how many
    // names (hard links) the open file has.
    std::int64_t (*identity)(OsFile file, OsFileIdentity* identity);
    std::int64_t (*pathIdentity)(const char* path, OsFileIdentity* identity);
    std::int64_t (*isRegularFile)(const char* path);
    std::int64_t (*nameCount)(OsFile file);
    // Whether an error number means that a name is already taken; that nothing stands at a
    // name (nor, perhaps, a folder on its way).
    bool (*isExistsError)(int error);
    bool (*isNotFoundError)(int error);
    // Whether the open file is to go with its last handle: a delete is pending on it (Windows),
    // or it has no name left. 1 when it is, 0 when not, or the negated error.
    std::int64_t (*isBeingDeleted)(OsFile file);

    // A file read from its start to its end, one read after another, as a pipe is read:
    // openStream never waits for a writer (a FIFO that has none reads as empty at once), and
    // readStream answers the count read, 0 at the end. close closes it.
    std::int64_t (*openStream)(const char* path);
    std::int64_t (*readStream)(OsFile file, void* buffer, std::size_t count);

    // Names and links, for placing and rotating a log. place gives the closed file at from
    // the name to in one step that fails when to is taken (by anything), so that no one ever
    // sees to half written; afterwards from names nothing. 0 when placed; 1 when the file system
    // cannot give a file a second name, from left as it was. remove removes the name path.
    // link gives the file at existing the second name newName and fails when newName is
    // taken. replace gives the file at from the name to in one step, whatever to named
    // before. removeFolder removes the folder at path when it is empty (one that holds anything
    // stays, with an error). Each but place answers 0 or the negated error.
    std::int64_t (*place)(const char* from, const char* to);
    std::int64_t (*remove)(const char* path);
    std::int64_t (*removeFolder)(const char* path);
    std::int64_t (*link)(const char* existing, const char* newName);
    std::int64_t (*replace)(const char* from, const char* to);
    // Names that are not what they seem: 1 when the last part of path is a symbolic link (on
    // Windows, any reparse point), with the link's text in buffer (at most size - 1 bytes and a
    // NUL); 0 when it is not one or names nothing; or the negated error.
    std::int64_t (*symbolicLinkTarget)(const char* path, char* buffer, std::size_t size);
    // The rights a rotation needs, asked before it changes anything. mayRename answers 0 when
    // this process may give the open file file the name path in path's folder and take that
    // name away again (path names nothing yet, or names file already: a rename over it), else
    // the negated error the change would meet: osError.crossDevice when the folder is on another
    // file system or mount than the file, the folder's own error when it is missing or may not
    // be written, and "not permitted" when it is sticky and neither the file nor the folder is
    // this process's (nor is the process the administrator). Nothing is changed. storedName puts
    // path into buffer (at most size - 1 bytes and a NUL) with its last part spelled as the
    // folder holds it: on a system whose names ignore case, in the case the file was made with;
    // 0, or the negated error (no such file).
    std::int64_t (*mayRename)(OsFile file, const char* path);
    std::int64_t (*storedName)(const char* path, char* buffer, std::size_t size);
    // Folders, for finding the files that runs leave beside a log: onName is called with each
    // name in the folder that holds path ("." and ".." left out), in the system's order, and
    // context. 0 once all were passed, or the negated error of opening or reading the folder.
    std::int64_t (*listFolderOf)(const char* path, void (*onName)(const char* name, void* context),
                                 void* context);
    // Names given with wildcards, where the platform's shell leaves them to the program (Windows;
    // a shell on Linux has already expanded them): onName is called with each path that pattern
    // names, its folder part as given and a name found there in place of the last part's * and
    // ?, in the order of the names. Answers how many were passed: 0 when pattern has no wildcard
    // there (or the platform expands none) or names nothing, or the negated error of reading the
    // folder.
    std::int64_t (*matchNames)(const char* pattern, void (*onName)(const char* path, void* context),
                               void* context);

    // Permissions. copyOwnership gives the file to the permissions of the file from, and its
    // owner and group as far as the process may set them; where the group cannot be kept, the
    // group's permissions are cut to those of everyone else, so that no other group gains a
    // right. 0 or the negated error of setting the permissions. keepWritesToOwner takes the
    // right to write the open file away from everyone but its owner, so that a file beside a
    // shared log is changed only by its owner or by whoever may write the folder (who may
    // replace it); 0 or the negated error. Where permissions are inherited from the folder
    // (Windows), both answer 0.
    std::int64_t (*copyOwnership)(OsFile from, OsFile to);
    std::int64_t (*keepWritesToOwner)(OsFile file);
    // owner tells who owns the open file and whether anyone else may write it, 0 or the negated
    // error; userId is the user this process acts as. Where permissions are inherited from the
    // folder (Windows), every file is the process's own and no one else's to write.
    std::int64_t (*owner)(OsFile file, OsFileOwner* owner);
    std::uint64_t (*userId)();

    // Locks on byte ranges. tryLock tries once: 0 when the range is locked, 1 when another
    // holds a lock that conflicts. waitForLock waits for the lock by blocking, not by polling,
    // for up to waitMs: 0 when the range is locked, 1 when another still held a conflicting lock
    // at the deadline.
    std::int64_t (*tryLock)(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length);
    std::int64_t (*waitForLock)(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length,
                                int waitMs);
    std::int64_t (*unlock)(OsFile file, std::int64_t offset, std::int64_t length);

    // Clock: the local date and time from one reading; a steady count of milliseconds; a pause.
    void (*localTime)(OsLocalTime* time);
    std::int64_t (*monotonicMs)();
    void (*sleepMs)(int milliseconds);
    // The clock as instants, for times given on a command line: currentInstant answers the
    // seconds since 1970-01-01T00:00:00 UTC now; localTimeAt gives the local wall-clock date and
    // time of such an instant in this machine's zone, summer time of that day included (a leap
    // second reads as :59). false when the instant is outside what the system can turn.
    std::int64_t (*currentInstant)();
    bool (*localTimeAt)(std::int64_t instant, OsLocalTime* time);

    // Identity of the station, in place of a network shell: the 6-byte node address, the
    // station's connection number, and the name logged in at a connection, laid out in the reply
    // area from its offset 6 up to a NUL. The address and the name answer 0, or the negated error
    // when the system could not be asked; a machine without a network interface (an address of
    // zeros) and an account without a name (its number) are answers, not failures. processId:
    // this process's number; a child made by fork has another, and none of its parent's threads.
    std::int64_t (*nodeAddress)(std::uint8_t address[OsNodeAddressSize]);
    std::uint8_t (*connectionNumber)();
    std::int64_t (*loginNameAt)(std::uint8_t connection, std::uint8_t reply[OsLoginReplySize]);
    std::int64_t (*processId)();

    // Sockets, for the shipper's connection to a collector. connectTcp resolves host (a name,
    // an IPv4 or an IPv6 address) and port and connects to the first of its addresses that
    // answers within waitMs: a socket (never negative) whose calls never block, or the negated
    // error (one of resolving the name too, which errorText words). socketSend sends what can go
    // of count bytes now: the count sent, or -osError.wouldBlock when none can. socketReceive
    // answers the count received, 0 when the peer has closed its side, or -osError.wouldBlock
    // when nothing has come. socketWait waits up to waitMs until something can be received (1)
    // or, with wantWrite, sent (2), both (3); 0 when the time ran out or a signal came between.
    // closeSocket closes it. hostName puts this machine's name at buffer (at most size - 1
    // bytes and a NUL): 0 or the negated error.
    std::int64_t (*connectTcp)(const char* host, const char* port, int waitMs);
    std::int64_t (*socketSend)(std::int64_t socket, const void* data, std::size_t count);
    std::int64_t (*socketReceive)(std::int64_t socket, void* buffer, std::size_t count);
    std::int64_t (*socketWait)(std::int64_t socket, bool wantWrite, int waitMs);
    void (*closeSocket)(std::int64_t socket);
    std::int64_t (*hostName)(char* buffer, std::size_t size);

    // Libraries that only some runs need (TLS), loaded by such a run alone, so that no other
    // run pays for loading them: openLibrary answers the library by its file name, or a null
    // pointer with the system's reason at problem (at most size - 1 bytes and a NUL);
    // librarySymbol the address of a name it exports, or a null pointer.
    void* (*openLibrary)(const char* name, char* problem, std::size_t size);
    void* (*librarySymbol)(void* library, const char* name);

    // Threads and memory: the processors this process may run on; a thread that runs
    // run(argument) on a small stack, answering its handle (never negative) or the negated system
    // error; the wait for a thread's end; size bytes, or a null pointer when none are to be had;
    // memory had so moved to size bytes, its bytes kept (a null pointer when they cannot be had,
    // the memory then as it was); and their release.
    int (*processorCount)();
    std::int64_t (*startThread)(void (*run)(void*), void* argument);
    void (*joinThread)(std::int64_t thread);
    void* (*allocate)(std::size_t size);
    void* (*reallocate)(void* memory, std::size_t size);
    void (*release)(void* memory);

    // Signals that stop a program (interrupt, terminate, hang-up). holdStopSignals holds them
    // back while a short step that must not be torn runs; releasing lets one that came in act at
    // once. catchStopSignals: from now on each calls onStop with its number, on any thread, and
    // the process goes on. endBySignal ends the process by that signal with its default action,
    // as though it had never been caught.
    void (*holdStopSignals)();
    void (*releaseStopSignals)();
    void (*catchStopSignals)(void (*onStop)(int signal));
    void (*endBySignal)(int signal);

    // Watching a file for change. openWatch starts watching the folder that holds path and
    // answers a watch, or a negative number where the file system reports no changes.
    // waitForChange waits up to waitMs for a change in that folder, or simply waits waitMs
    // without a watch; closeWatch ends a watch.
    std::int64_t (*openWatch)(const char* path);
    void (*waitForChange)(std::int64_t watch, int waitMs);
    void (*closeWatch)(std::int64_t watch);

    // Standard output as a file, so that a writer can cut a line that a full disk tore back
    // off it: the handle of standard output when it names a regular file (append, position,
    // size and truncate then act on it), or -1 when it is anything else (a terminal, a
    // pipe, a device) or cannot be asked. The handle stays the process's; it is never closed.
    std::int64_t (*standardOutputFile)();

    // Standard output's reader, for a follower and a pipeline. isReaderGoneError tells whether an
    // error of consoleWrite means that standard output is a pipe or socket whose reader has gone.
    // waitForChangeOrHangUp waits as waitForChange does, and ends the wait at once when standard
    // output is a pipe or socket whose reader has gone: 1 then, else 0 (a file or a terminal is
    // never found gone; where the system cannot tell, the next write finds it).
    // endReaderGone ends the process quietly as a program ends whose reader has gone: by
    // SIGPIPE's default action where there is one (status 141 in a shell, as cat and grep end),
    // else with exit code 141.
    // A pager that startPager started is waited for first, so that the terminal is the shell's
    // again when the process ends.
    bool (*isReaderGoneError)(int error);
    std::int64_t (*waitForChangeOrHangUp)(std::int64_t watch, int waitMs);
    void (*endReaderGone)();

    // A pager for standard output, as the system journal's viewer and git run one. startPager
    // runs command, the user's own choice of pager: throughShell, as the system's shell runs a
    // command line (sh -c); else command is a program found as the shell finds one and the
    // options after it, split at blanks. Its standard input is a pipe, to which standard output
    // goes from then on; its standard output and error are this process's, its signals as
    // though it had been started from the shell. No text but command goes into its command line.
    // While it runs, an interrupt or quit typed at the terminal is the pager's to act on and does
    // not end this process (the pager's quit does, at the next write, as a reader gone). Answers
    // 0 when it runs; 1 when standard output is no terminal or the platform has no pager, and
    // nothing was started; or the negated error, standard output left as it was. awaitPager
    // gives standard output back to what it was, so that the pager reads to its end, and waits
    // for the pager to end: its exit status (128 and the signal's number when a signal ended
    // it, as a shell tells), or -1 when no pager runs. addedSetting (NAME=value, or null) is
    // put into the pager's environment beside this process's own, which it must not name.
    std::int64_t (*startPager)(const char* command, bool throughShell, const char* addedSetting);
    int (*awaitPager)();

    // Diagnostics: the bytes to standard error, in order; the system's text for an error
    // number, at most size - 1 bytes and a NUL in buffer.
    std::int64_t (*diagnosticWrite)(const char* bytes, std::size_t count);
    void (*errorText)(int error, char* buffer, std::size_t size);

    // Terminals, for output that is coloured only where a person reads it: whether standard
    // output (stream 1) or standard error (stream 2) is a terminal that shows SGR colours.
    bool (*isColorTerminal)(int stream);
    // What a console shows that standard output (stream 1) or standard error (2) is: where the
    // stream is no console, or the platform leaves it to the locale (Linux), notConsole; else
    // whether it shows every letter alone, or the block elements of a bar as well.
    OsConsoleShows (*consoleShows)(int stream);

    // Characters, for matching text as the user means it. textIsUtf8: whether the user's
    // settings read text as UTF-8 characters (a UTF-8 locale; on Windows always, as its command
    // line is taken wide) rather than as bytes. The facts of a character from U+0080 on, from
    // the system's own tables: its lower and its upper case (the character itself when it has
    // none), and whether it is of a class.
    bool (*textIsUtf8)();
    char32_t (*lowerCharacter)(char32_t c);
    char32_t (*upperCharacter)(char32_t c);
    bool (*characterIs)(OsCharacterClass kind, char32_t c);

    // A log given on the command line: what the path names (a symbolic link followed), without
    // opening it, so that a FIFO is never waited on; and standard input, to be read with
    // readStream ("-" for a log), or -1 when there is none.
    OsPathKind (*pathKind)(const char* path);
    std::int64_t (*standardInput)();

    // Secrets kept by their owner alone. makePrivateFolder makes the folder path, which only
    // this user may enter (0700; on Windows it takes the rights its folder hands down): 0, or the
    // negated error (isExistsError when the name is taken). createPrivate creates the regular
    // file path, open for reading and writing, which no one but its owner may read or write from
    // its first moment (0600), never through a symbolic link and never over a name that is
    // taken: its handle or the negated error. isPrivate: 1 when the open file is this user's and
    // no one else may read or write it, 0 when another may or owns it, or the negated error
    // (where permissions come from the folder, Windows, 1). fullPath puts path from the root into
    // buffer, symbolic links resolved where the system has them, at most size - 1 bytes and a
    // NUL: 0 or the negated error. stateFolder puts into buffer the folder where this user's
    // programs keep their own state ($XDG_STATE_HOME, else $HOME/.local/state; %LOCALAPPDATA%):
    // 0, or the negated error when no such folder is known. Neither looks whether it exists.
    std::int64_t (*makePrivateFolder)(const char* path);
    std::int64_t (*createPrivate)(const char* path);
    std::int64_t (*isPrivate)(OsFile file);
    std::int64_t (*fullPath)(const char* path, char* buffer, std::size_t size);
    std::int64_t (*stateFolder)(char* buffer, std::size_t size);
};

extern PlatformCalls platform;

// The stack of a thread that startThread starts: enough for the line formers, small enough that
// several fit a narrow address space.
constexpr std::size_t OsThreadStackSize = std::size_t{256} * 1024;

// The table as the platform implements it, for tests that wrap single entries.
extern const PlatformCalls nativePlatform;

// The status of a run that cannot even begin: a standard descriptor was closed and neither the
// null device nor a pipe could be had in its place. No file has been touched then.
constexpr int OsStartFailedStatus = 125;

// Prepares the process once at start, before any file is opened: descriptors 0, 1 and 2 are
// open (on the null device where they were closed), a console write that fails ends nothing,
// and a write beyond a file-size limit comes back as an error, not as a signal.
void startPlatform();
