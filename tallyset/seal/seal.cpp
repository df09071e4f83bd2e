// tallyset seal: the setup of a log's sealing keys, and the seals of the intervals that have
// ended, once or at each interval's end; the words of what the sealer did.
#include "frame.h"
#include "instant.h"
#include "journal.h"
#include "logargs.h"
#include "options.h"
#include "output.h"
#include "rotation.h"
#include "scan.h"
#include "status.h"
#include "when.h"

#include "logcreate.h"
#include "platform.h"
#include "sealcrypto.h"
#include "sealer.h"
#include "stopsignal.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

constexpr char SealUsage[] =
    "Usage:\n"
    " tallyset seal --setup [--interval DURATION] [--lifetime DURATION]\n"
    "               [--sealing-key FILE] <log>\n"
    " tallyset seal [--follow] [--sealing-key FILE] <log>\n"
    "\n"
    "Seal the log by intervals of this clock, counted from the setup, so that\n"
    "'tallyset verify' finds every entry changed, removed, inserted or moved after it\n"
    "was sealed, even by someone who steals the sealing key later. The seals go to\n"
    ".<log's name>.seals beside the log; every interval that has ended since the last\n"
    "seal gets exactly one, the entries appended since in the newest of them.\n"
    "\n"
    "--setup makes the keys and writes the verification key, public, to standard\n"
    "output: the auditor keeps it and verifies with it. The secret sealing key goes\n"
    "to FILE, by default to this user's state folder ($XDG_STATE_HOME or\n"
    "~/.local/state, tallyset/seal/), for this user alone; it is never printed.\n"
    "\n"
    "Options:\n"
    " --setup               make the keys and print the verification key\n"
    " --interval DURATION   the length of an interval (default 15m, at least 1s)\n"
    " --lifetime DURATION   how long the keys seal (default 3650d)\n"
    " --sealing-key FILE    the secret sealing key (default in the state folder)\n"
    " -f, --follow          seal at each interval's end until stopped\n"
    " -h, --help            display this help\n"
    " -V, --version         display version\n"
    "\n"
    "DURATION: a count and a unit, such as 30s, 15m, 12h, 7d or 520w (units s, min,\n"
    "h, d, w, and their words), or seconds alone.\n"
    "\n"
    "Exit status: 0 sealed or nothing to seal yet, 1 not sealed (another sealer runs,\n"
    "the clock was set back, the log or its seals changed), 2 command-line error, 3\n"
    "the log cannot be read or a file written, 5 the sealing key is refused, 6\n"
    "standard output cannot be written.\n";

// Both defaults are in seconds, 900 and 315,360,000, so one goes into the other 350,400 times.
// SealUsage spells them out as 15m and 3650d and has to change with them.
constexpr std::int64_t DefaultInterval = std::int64_t{15} * 60;
constexpr std::int64_t DefaultLifetime = std::int64_t{10} * 365 * 86400;

// What the command line asked for, filled by takeSealOption. The two Given flags tell a value that
// was typed, even one equal to the default, from the default itself; checkSealChoice needs that to
// refuse them without --setup. keyPath stays null when no file was named and is passed on like
// that.
struct SealChoice {
    bool setup = false;
    bool follow = false;
    const char* keyPath = nullptr;
    std::int64_t interval = DefaultInterval;
    std::int64_t lifetime = DefaultLifetime;
    bool intervalGiven = false;
    bool lifetimeGiven = false;
};

// Numbered from 1000, above every character code, so that an option with a long name alone cannot
// be mistaken for a letter such as 'f'.
enum SealOption { setupOption = 1000, intervalOption, lifetimeOption, keyOption };

// Stores one option in the SealChoice behind context. Options may come in any order, so whether
// they go together is left to checkSealChoice.
OptionTake takeSealOption(void* context, int option, const char* argument) {
    auto* choice = static_cast<SealChoice*>(context);
    switch (option) {
    case setupOption:
        choice->setup = true;
        return OptionTake::taken;
    case 'f':
        choice->follow = true;
        return OptionTake::taken;
    case keyOption:
        choice->keyPath = argument;
        return OptionTake::taken;
    case intervalOption:
    case lifetimeOption: {
        std::int64_t seconds = 0;
        // The length is parsed into a local first, so a refused argument leaves the choice as it
        // was.
        if (!parseDuration(argument, &seconds))
            return refuseArgument(argument, option == intervalOption
                                                ? "--interval takes a length of time such as "
                                                  "15m, 1h or 30s (units s, min, h, d, w)"
                                                : "--lifetime takes a length of time such as "
                                                  "520w or 3650d (units s, min, h, d, w)");
        if (option == intervalOption) {
            choice->interval = seconds;
            choice->intervalGiven = true;
        } else {
            choice->lifetime = seconds;
            choice->lifetimeGiven = true;
        }
        return OptionTake::taken;
    }
    default:
        return OptionTake::unknown;
    }
}

// Weighs the options against each other once they have been taken, before any key or log is
// touched.
int checkSealChoice(void* context) {
    auto* choice = static_cast<SealChoice*>(context);
    if (!choice->setup && (choice->intervalGiven || choice->lifetimeGiven))
        return refuseCommandLine("seal", "seal: --interval and --lifetime go with --setup");
    if (choice->setup && choice->follow)
        return refuseCommandLine("seal", "seal: --setup and --follow are two runs");
    // The count comes from the values in force, given or default: --interval 1s alone still meets
    // the ten-year lifetime and makes some 315 million intervals. It matters to a setup only,
    // since a sealing run makes no keys.
    std::int64_t count = intervalsOf(choice->interval, choice->lifetime);
    if (choice->setup && count > MaxIntervals) {
        char why[200];
        std::snprintf(why, sizeof why,
                      "seal: --lifetime over --interval makes %lld intervals; at most %lld",
                      static_cast<long long>(count), static_cast<long long>(MaxIntervals));
        return refuseCommandLine("seal", why);
    }
    return StatusOk;
}

// The words of why the key was refused, and its status.
int sayKeyRefused(const char* path, KeyFile why, int error) {
    // Every reason ends in StatusKey; only the words differ. There is no default case, so a
    // compiler that warns about unhandled enumerators can point at a new KeyFile value that has no
    // words yet.
    switch (why) {
    case KeyFile::missing:
        complain(path, "no sealing key here; 'tallyset seal --setup <log>' makes one");
        break;
    case KeyFile::exists:
        complain(path, "exists; a sealing key is never written over: nothing set up");
        break;
    case KeyFile::link:
        complain(path, "is a symbolic link; a sealing key is a file of its own");
        break;
    case KeyFile::notAFile:
        complain(path, "is no regular file, so no sealing key");
        break;
    case KeyFile::shared:
        complain(path, "may be read or written by someone but its owner, or is another user's; "
                       "a sealing key is its owner's alone (mode 600)");
        break;
    case KeyFile::tooLarge:
    case KeyFile::garbage:
        complain(path, "is no sealing key");
        break;
    case KeyFile::unreadable:
    case KeyFile::taken:
        // An error of 0 would be worded as no error at all, so a plain I/O error takes its place.
        complainOfError(path, error != 0 ? error : osError.io);
        break;
    }
    return StatusKey;
}

// The words of a run that sealed nothing or stopped, and its status.
int sayFailure(const char* log, const SealReport* report) {
    // The report names a file where the trouble lies in one; otherwise the complaint is about the
    // log.
    const char* file = report->file != nullptr ? report->file : log;
    char last[InstantTextSize];
    formInstant(report->lastSealedAt, last);
    // Callers may pass any report here: sealed and nothingYet fall through to StatusOk without a
    // word, and that status is their sign to go on. The other ends each complain once and give the
    // exit status that SealUsage promises.
    switch (report->end) {
    case SealEnd::keyRefused:
        return sayKeyRefused(file, report->key, report->error);
    case SealEnd::keyBesideLog:
        complain(file, "lies beside the log; a sealing key never does: nothing set up");
        return StatusKey;
    case SealEnd::otherLog:
        // Here file is the log that the key does seal, so the complaint is made of the key and
        // names both logs.
        complainFormatted(report->keyPath, "seals %s, not %s", file, log);
        return StatusKey;
    case SealEnd::busy:
        complain(log, "another sealer holds this sealing key's lock; nothing sealed");
        return StatusProblem;
    case SealEnd::clockBack:
        complainFormatted(log,
                          "the clock reads before the last seal (%s); nothing sealed until "
                          "it has passed that",
                          last);
        return StatusProblem;
    case SealEnd::lifetimeOver:
        complain(log, "every interval of the sealing key is sealed; 'tallyset seal --setup' "
                      "with a new key and a new log goes on");
        return StatusProblem;
    case SealEnd::logShorter:
        complain(log, "has fewer entries than its seals cover: entries were removed after they "
                      "were sealed; nothing sealed ('tallyset verify' names them)");
        return StatusProblem;
    case SealEnd::logReplaced:
        complain(log, "is another file than the one this key seals; nothing sealed");
        return StatusProblem;
    case SealEnd::hasSeals:
        complainFormatted(log,
                          "has seals already (%s); a new setup would not continue them: nothing "
                          "set up",
                          file);
        return StatusProblem;
    case SealEnd::sealsChanged:
        // A seals file that is gone is worded as changed, like one with other content. The second
        // wording is for a name that holds something other than a regular file.
        complain(file, report->holds == NameHolds::nothing || report->holds == NameHolds::file
                           ? "does not end where this sealer left it: it was changed; nothing "
                             "sealed ('tallyset verify' names what)"
                           : "is no file of its own (a link, a FIFO, a folder); nothing sealed");
        return StatusProblem;
    case SealEnd::pendingChanged:
        complain(log, "the entries of the seal a stopped run left changed since; nothing "
                      "sealed ('tallyset verify' names them)");
        return StatusProblem;
    case SealEnd::treeBroken:
        complain(file, "does not give the sealing key's tree; nothing sealed");
        // Counted as a refused key and not as a changed log, so the exit status is 5 and not 1.
        return StatusKey;
    case SealEnd::logUnreadable:
    case SealEnd::failed:
        complainOfError(file, report->error != 0 ? report->error : osError.io);
        return StatusUnreadable;
    case SealEnd::sealed:
    case SealEnd::nothingYet:
        break;
    }
    return StatusOk;
}

// The setup's progress on a terminal: how many interval keys are made.
void showProgress(std::int64_t done, std::int64_t count, void*) {
    char line[96];
    // The leading return without a newline makes each call write over the one before. 175,200 of
    // 350,400 keys show as 50%, and a count of 0 is divided as 1.
    int length = std::snprintf(line, sizeof line, "\rtallyset: seal: making interval keys %lld%%",
                               static_cast<long long>(done * 100 / (count > 0 ? count : 1)));
    // At the end the line is wiped with 60 blanks, more than the 40 columns that the text takes at
    // 99%, and the cursor is put back at the start for whatever is written next.
    if (done >= count) length = std::snprintf(line, sizeof line, "\r%60s\r", "");
    platform.diagnosticWrite(line, static_cast<std::size_t>(length));
}

// Makes the keys through setupSealing and prints the verification key, the one result the user
// must keep. Success and failure both run on to releaseSealReport, so a new early return would
// have to release the report itself.
int setupLog(const char* log, const SealChoice* choice) {
    SetupPlan plan{};
    plan.logPath = log;
    plan.keyPath = choice->keyPath;
    plan.interval = choice->interval;
    plan.lifetime = choice->lifetime;
    plan.now = platform.currentInstant();
    // Only a terminal gets the progress line, since its carriage returns would clutter a file or a
    // pipe; otherwise plan.progress stays null from the initializer.
    if (platform.isColorTerminal(2)) plan.progress = showProgress;
    SealReport report;
    setupSealing(&plan, &report);
    int status = StatusOk;
    // A setup that went through reports the same end as a seal that was made; any other end is
    // worded by sayFailure.
    if (report.end != SealEnd::sealed) {
        status = sayFailure(log, &report);
    } else {
        // Two bytes beyond the key's text: one for the newline added below, one for the closing
        // zero.
        char text[VerifyKeyTextLength + 2];
        formVerifyKeyText(&report.verifyKey, text);
        std::strcat(text, "\n");
        // A key that could not be handed over is taken back: no seal is made under a key that
        // no auditor holds.
        if (!printResult(text)) {
            // The path comes from the report, because choice->keyPath is null when the default
            // place was used. It has to be used before the report is released.
            undoSetup(report.keyPath);
            complain(StandardOutputName, "write error; nothing set up");
            status = StatusOutput;
        }
    }
    releaseSealReport(&report);
    return status;
}

// Given to findRotation by archiveOf, so that doubts about the journal are told under the name of
// the file they concern.
void sayJournalDoubt(const FollowNotice& notice) {
    complain(notice.file, journalDoubtText(notice.what));
}

// The rotation journal's record of the file that a rotation gave another name.
bool archiveOf(const char* logPath, OsFileIdentity file, char** archive, OsFileIdentity* successor,
               void*) {
    // Answers false with *archive and *successor untouched when the journal has no record of the
    // file. On true, *archive is handed over to the caller, whichever of the two names it is.
    RotationRecord record{};
    if (!findRotation(logPath, file, &record, sayJournalDoubt)) return false;
    // Compressed since, by rotate --compress: the compressed name holds its entries.
    char* compressed = whatNameHolds(record.archive) == NameHolds::nothing
                           ? compressedArchivePath(record.archive)
                           : nullptr;
    // The compressed name is taken only if nothing holds the archive's own name and a regular file
    // holds the compressed one. In every other case the recorded name is answered, even when
    // nothing is there.
    if (compressed != nullptr && whatNameHolds(compressed) == NameHolds::file) {
        *archive = compressed;
    } else {
        platform.release(compressed);
        *archive = record.archive;
        // The string now belongs to the caller; cleared here so that releaseRotation below does
        // not free it too.
        record.archive = nullptr;
    }
    *successor = record.successor;
    releaseRotation(&record);
    return true;
}
// The way for sealLog to get from a rotated file to the name it has now; single runs and --follow
// share it.
constexpr SealRotations Rotations = {archiveOf, nullptr};

// What one seal run did, on standard output.
bool saySealed(const char* log, const SealReport* report) {
    // The log's path can stand in the text twice, once in the line on a finished seal and once in
    // the line on this run. The 512 bytes are for the words, numbers and instants around them.
    char line[2 * MaxKeyLogPath + 512];
    char next[InstantTextSize];
    formInstant(report->nextEnd, next);
    int length = 0;
    // Interval 0 is a real interval, so a negative number is what says that no seal was left to
    // finish.
    if (report->finishedSeal >= 0)
        length = std::snprintf(line, sizeof line,
                               "%s: the seal of interval %lld that a stopped run left is whole\n",
                               log, static_cast<long long>(report->finishedSeal));
    if (report->end == SealEnd::sealed) {
        char last[InstantTextSize];
        formInstant(report->lastSealedAt, last);
        char intervals[64];
        // Both ends are included: 4 and 6 give "intervals 4 to 6", while 4 and 4 give "interval
        // 4".
        if (report->sealedTo > report->sealedFrom)
            std::snprintf(intervals, sizeof intervals, "intervals %lld to %lld",
                          static_cast<long long>(report->sealedFrom),
                          static_cast<long long>(report->sealedTo));
        else
            std::snprintf(intervals, sizeof intervals, "interval %lld",
                          static_cast<long long>(report->sealedFrom));
        // Written behind the finished seal's line if there is one; length is 0 otherwise and the
        // text starts the buffer.
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                "%s: sealed %s with %lld new entr%s at %s; the next ends %s\n", log,
                                intervals, static_cast<long long>(report->entries),
                                report->entries == 1 ? "y" : "ies", last, next);
    } else {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                "%s: nothing to seal before %s\n", log, next);
    }
    // Both lines go out in one call, so one answer covers them.
    return printResult(line);
}

// Makes one sealing run and tells its result. With quietWhenNothing, a run that found no ended
// interval prints nothing, unless it completed the seal of a stopped run.
int sealOnce(const char* log, const SealChoice* choice, bool quietWhenNothing) {
    SealReport report;
    sealLog(log, choice->keyPath, platform.currentInstant(), &Rotations, &report);
    int status = sayFailure(log, &report);
    bool tell = report.end == SealEnd::sealed || report.finishedSeal >= 0 ||
                (report.end == SealEnd::nothingYet && !quietWhenNothing);
    // The status is tested first: a run may have finished an old seal and then failed, and then
    // only the failure is told.
    if (status == StatusOk && tell && !saySealed(log, &report)) {
        complain(StandardOutputName, "write error");
        status = StatusOutput;
    }
    releaseSealReport(&report);
    return status;
}

// Seals at each interval's end until a stop signal: a run that finds the clock set back waits
// for it as for an interval's end.
int follow(const char* log, const SealChoice* choice) {
    // Set up before the first seal. The loops look for a signal only between runs and between
    // sleeps, so a seal under way is carried through and reported.
    platform.catchStopSignals(noteStopSignal);
    int status = StatusOk;
    while (stopSignalSeen() == 0) {
        SealReport report;
        sealLog(log, choice->keyPath, platform.currentInstant(), &Rotations, &report);
        // These three ends can be followed by another turn. After any other, such as a lifetime
        // that is over or a replaced log, waiting would change nothing and the loop ends with
        // sayFailure's status.
        bool waits = report.end == SealEnd::sealed || report.end == SealEnd::nothingYet ||
                     report.end == SealEnd::clockBack;
        // A clock set back is no failure here and is passed over in silence, while sealOnce
        // complains of it and exits with 1.
        status = report.end == SealEnd::clockBack ? StatusOk : sayFailure(log, &report);
        // Having nothing to seal is not told in this mode, so output appears only when a seal was
        // made or completed.
        if (status == StatusOk && (report.end == SealEnd::sealed || report.finishedSeal >= 0) &&
            !saySealed(log, &report)) {
            complain(StandardOutputName, "write error");
            status = StatusOutput;
        }
        // If the last seal was at 12:00 and the clock now reads 11:40, the next try comes once it
        // reads 12:00 again, not at the end of an interval.
        std::int64_t until =
            report.end == SealEnd::clockBack ? report.lastSealedAt : report.nextEnd;
        releaseSealReport(&report);
        if (!waits || status != StatusOk) break;
        // Slept in slices of 200 ms, so that a stop signal is noticed within about that time and a
        // clock that is changed during the wait is read anew.
        while (stopSignalSeen() == 0 && platform.currentInstant() < until)
            platform.sleepMs(200);
    }
    return status;
}

} // namespace

// Runs tallyset seal in one of three ways: setup, follow or a single run. The command line, the
// crypto library and the log's name are checked first, in that order, so a refusal at any of them
// comes before keys or seals are touched.
int sealCommand(int argc, char** argv) {
    // --follow, --help and --version return the letters of their short forms, so both spellings
    // reach the same case; the others return SealOption values.
    static constexpr struct option Options[] = {
        {"setup", no_argument, nullptr, setupOption},
        {"interval", required_argument, nullptr, intervalOption},
        {"lifetime", required_argument, nullptr, lifetimeOption},
        {"sealing-key", required_argument, nullptr, keyOption},
        {"follow", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    static constexpr CommandLine Line = {.name = "seal",
                                         .usage = SealUsage,
                                         .shortOptions = "fhV",
                                         .longOptions = Options,
                                         .take = takeSealOption,
                                         .optionsTaken = checkSealChoice,
                                         .namesNeeded = 1,
                                         .wrongNames = "seal: one log is needed"};
    SealChoice choice;
    ParsedLine parsed{};
    // Ended means that the run is over already, and parsed.status is its exit status.
    if (parseCommandLine(&Line, argc, argv, &choice, nullptr, &parsed) == OptionsEnd::ended)
        return parsed.status;
    if (!startSealCrypto()) {
        complain(ProgramName, "libgcrypt is older than the one tallyset was built with");
        return StatusUnreadable;
    }
    // There is a first name to take, because Line asks for exactly one and the parser has accepted
    // the command line.
    const char* log = parsed.logs[0];
    if (!namesLogOrComplain(log)) return StatusUnreadable;
    if (choice.setup) return setupLog(log, &choice);
    if (choice.follow) {
        int status = follow(log, &choice);
        // After a stop with nothing wrong, the process ends by the signal itself, so that a parent
        // process sees it was stopped. A failure keeps its own exit status even if a signal came
        // as well.
        if (int signal = stopSignalSeen(); signal != 0 && status == StatusOk)
            platform.endBySignal(signal);
        return status;
    }
    return sealOnce(log, &choice, false);
}
