// tallyset check: its options, and the check of one log after another: the walk into findings,
// the looks beside the log and, with --repair, the mending, then the report and the status.
#include "findings.h"
#include "frame.h"
#include "logargs.h"
#include "options.h"
#include "output.h"
#include "repair.h"
#include "report.h"
#include "status.h"

#include "codepage.h"
#include "logcreate.h"
#include "loglock.h"
#include "rotation.h"
#include "stdinlog.h"

#include <getopt.h>

namespace {

constexpr char CheckUsage[] =
    "Usage:\n"
    " tallyset check [options] <log>...\n"
    "\n"
    "Read each whole log and tell its number of entries, whether the header entry is\n"
    "first, its first and last date and time, each run of damage (read past as show\n"
    "reads past it), a torn tail, a field without its terminator, the hidden files\n"
    "that killed runs left beside the log, and an old log a rotation set aside\n"
    "(<log>.<process>.replaced). A log of - is read from standard input (no --repair\n"
    "then). Options may stand anywhere; -- ends them.\n"
    "\n"
    "Options:\n"
    " -r, --repair   pad a torn tail to a whole entry, as marklet does; keep foreign\n"
    "                bytes at the end in a file beside the log and cut them off;\n"
    "                remove the hidden files of runs that have ended and an old\n"
    "                log set aside that is a second name of its archive; check\n"
    "                again\n"
    " -j, --json     write the findings as one JSON object\n"
    " -h, --help     display this help\n"
    " -V, --version  display version\n"
    "\n"
    "Examples:\n"
    " tallyset check /logs/*.log\n"
    " zcat apps.1.log.gz | tallyset check -\n"
    "\n"
    "Exit status: 0 clean, 1 a problem found, 2 command-line error, 3 a log cannot\n"
    "be read, 5 the key setting is refused, 6 standard output cannot be written; of\n"
    "several logs, the worst.\n";

// Opens the log at path in mode and takes the writers' lock of kind on the file that its name
// holds then (a rotation may give the name to another file while this waits), within the wait
// of every run; a log whose delete is pending is refused, as what is written to it goes with
// it. noFile, complained of, when it cannot.
FileHandle openLockedLog(const char* path, OpenMode mode, OsLock kind) {
    FileHandle log = openFile(path, mode);
    if (log == noFile) {
        complainOfError(path, lastError());
        return noFile;
    }
    if (lockNamedLog(&log, path, mode, kind, LogLockWaitMs) == 0) {
        complainOfError(path, lastError());
        closeFile(log);
        return noFile;
    }
    return log;
}

// Walks the log at path into findings, lists the hidden files beside it and tells for each
// whether a live run holds it, and with a repair mends what it may. The hidden files are told
// under the writers' lock of the log (exclusive for a repair, shared else): a rotation holds it
// from the making of its new log under a hidden name until it has put it in place, so none of
// its hidden files is taken for dead. StatusOk, or the failure's status (complained of).
int inspect(const char* path, Findings* findings, Repair* repair) {
    *findings = Findings{};
    findings->tornAt = -1;
    findings->foreignEnd = -1;
    bool fromInput = isStandardInputPath(path);
    LogScan scan;
    if (!openNamedLog(&scan, path)) return StatusUnreadable;
    int error = 0;
    bool walked = walkFindings(&scan, findings, &error);
    findings->compressed = scan.compressed;
    findings->compressionDamaged =
        walked && complainOfCompression(fromInput ? StandardInputName : path, &scan);
    closeScan(&scan);
    dropStandardInputCopy();
    if (!walked) {
        complainOfReadError(fromInput ? StandardInputName : path, error);
        return StatusUnreadable;
    }
    // Standard input has no folder of its own and no writers to wait for.
    if (fromInput) return StatusOk;
    // A compressed log is an archive that no writer appends to: what a repair would change is
    // the inflated copy, which nobody keeps.
    if (repair != nullptr && findings->compressed) {
        complain(path, "a compressed log is not repaired: inflate it (gunzip), repair that, and "
                       "compress it again if need be");
        return StatusProblem;
    }
    // A file that is no log is not the repair's to change: its bytes are not foreign bytes
    // behind entries, they are all it holds.
    if (repair != nullptr && findings->header == HeaderState::notALog) {
        complain(path, NotALog);
        return StatusProblem;
    }

    std::int64_t listed = listHiddenBeside(path, collectHidden, &findings->hidden);
    if (listed != 0) findings->hidden.listError = static_cast<int>(-listed);
    if (findings->hidden.shortOfMemory) {
        complain(path, "out of memory");
        return StatusUnreadable;
    }
    // A torn tail behind entries out of step is the end of the last of them or foreign bytes;
    // which, the log's size cannot tell, and a pad in either step misleads a reader of the other.
    bool mendTail = repair != nullptr && findings->tornBytes > 0 && findings->phase == 0;
    if (repair != nullptr && findings->tornBytes > 0 && !mendTail) repair->tailOutOfStep = true;
    findSetAside(path, false, &findings->setAside);
    bool mendEnd = repair != nullptr && findings->foreignEnd > 0;
    if (findings->hidden.count == 0 && findings->setAside.count == 0 && !mendTail && !mendEnd)
        return StatusOk;
    FileHandle log = repair != nullptr
                         ? openLockedLog(path, sharedWriteOnly | appendAtEnd, OsLock::exclusive)
                         : openLockedLog(path, sharedReadOnly, OsLock::shared);
    if (log == noFile) return StatusUnreadable;
    for (std::size_t i = 0; i < findings->hidden.count; ++i) {
        HiddenLeft* hidden = &findings->hidden.files[i];
        tellHidden(log, hidden, repair != nullptr);
        if (hidden->state == HiddenState::removed) {
            repair->changed = true;
            ++repair->removedHidden;
        }
    }
    // Under the lock, as a rotation sets a name aside and takes it back under it.
    if (repair != nullptr && findings->setAside.count > 0) {
        releaseSetAside(&findings->setAside);
        findSetAside(path, true, &findings->setAside);
        for (std::size_t i = 0; i < findings->setAside.count; ++i)
            if (wasRemoved(findings->setAside.files[i].state)) repair->changed = true;
    }
    bool mended = (!mendTail || repairTail(log, path, repair, -1)) &&
                  (!mendEnd || repairTail(log, path, repair, findings->foreignEnd));
    unlockLog(log);
    closeFile(log);
    return mended ? StatusOk : StatusUnreadable;
}

// Checks one log (or standard input); answers the exit status.
int checkOneLog(const char* path, bool repair, bool json) {
    if (repair && !finishUnfinishedRotation(path, sayRotationNotice, sayJournalDoubt))
        return StatusUnreadable;
    const char* name = isStandardInputPath(path) ? StandardInputName : path;
    Findings findings{};
    Repair mended{};
    int status = inspect(path, &findings, repair ? &mended : nullptr);
    // What a repair changed is checked again from the start, so that "clean" is said only of
    // the log as it stands afterwards.
    Findings again{};
    bool checkedAgain = status == StatusOk && repair &&
                        (mended.changed || findings.tornBytes > 0 || findings.hidden.count > 0);
    if (checkedAgain) status = inspect(path, &again, nullptr);
    if (status == StatusOk) {
        const Findings* verdict = checkedAgain ? &again : &findings;
        bool written = json ? writeJsonReport(&findings, repair ? &mended : nullptr,
                                              checkedAgain ? &again : nullptr)
                            : writeTextReport(name, &findings, repair ? &mended : nullptr,
                                              checkedAgain ? &again : nullptr);
        if (!written) {
            complain(StandardOutputName, "write error");
            status = StatusOutput;
        } else {
            status = problemCount(verdict) == 0 ? StatusOk : StatusProblem;
        }
    }
    releaseFindings(&findings);
    releaseFindings(&again);
    platform.release(mended.keptIn);
    return status;
}

// What check's options ask for.
struct CheckChoice {
    bool repair;
    bool json;
};

OptionTake takeCheckOption(void* context, int option, const char*) {
    auto* choice = static_cast<CheckChoice*>(context);
    if (option == 'r')
        choice->repair = true;
    else if (option == 'j')
        choice->json = true;
    else
        return OptionTake::unknown;
    return OptionTake::taken;
}

} // namespace

int checkCommand(int argc, char** argv) {
    static constexpr struct option CheckRows[] = {{"repair", no_argument, nullptr, 'r'},
                                                  {"json", no_argument, nullptr, 'j'}};
    static constexpr auto Options = joinOptions(CheckRows, FrameOptionRows);
    static constexpr CommandLine Line = {.name = "check",
                                         .usage = CheckUsage,
                                         .shortOptions = "rjhV",
                                         .longOptions = Options.data(),
                                         .take = takeCheckOption};
    CheckChoice choice{};
    ParsedLine parsed{};
    if (parseCommandLine(&Line, argc, argv, &choice, nullptr, &parsed) == OptionsEnd::ended)
        return parsed.status;
    int inputs = 0;
    for (int i = 0; i < parsed.logCount; ++i)
        if (isStandardInputPath(parsed.logs[i])) ++inputs;
    if (inputs > 1)
        return refuseCommandLine("check", "check: standard input (-) can be read once only");
    if (inputs > 0 && choice.repair)
        return refuseCommandLine("check",
                                 "check: --repair mends a log in place, not standard input");
    if (!loadKeyOrComplain()) return StatusKey;
    if (!loadCodePageOrComplain()) return StatusUsage;
    int status = StatusOk;
    for (int i = 0; i < parsed.logCount && status != StatusOutput; ++i)
        status = worseStatus(status, checkOneLog(parsed.logs[i], choice.repair, choice.json));
    return status;
}
