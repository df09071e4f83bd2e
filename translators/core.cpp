#include "core.h"

#include "cipher.h"
#include "engine.h"
#include "frame.h"
#include "logrecord.h"
#include "pathname.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int StatusUsage = 1;
constexpr int StatusOutput = 2;
constexpr int StatusInput = 3;
constexpr int StatusVersion = 4;
constexpr int StatusKey = 5;
constexpr int StatusIo = 6;

constexpr const char* WriteFailedMessage = "Could not write output file";
constexpr const char* OutputFailedMessage = "Could not open/create log file";

// Why the exists test found no input at path, in words; error is set instead when the system
// keeps the path from being looked at. A name that holds no file, or a file the test passes
// over, in the translators' own words; any other kind as every program of the kit words it.
const char* notFoundReason(const char* path, int* error) {
    *error = 0;
    OsPathKind kind = platform.pathKind(path);
    if (kind == OsPathKind::none) {
        *error = hiddenPathError(path);
        return "no such file";
    }
    if (kind == OsPathKind::regular) return "a hidden or system file, which is not read as a log";
    return notLogText(kind);
}

// Why an output whose name something other than a file holds is refused, in the words of what
// holds it; null when a file holds it (or nothing), whose own error says why.
const char* takenOutputReason(const char* path) {
    return notOutputText(platform.pathKind(path));
}

// The end of a run that a stop signal interrupted: the output holds whole lines only, and
// the process ends by the signal, so that its caller sees the status it expects.
void endIfStopped() {
    int signal = stopSignalSeen();
    if (signal != 0) platform.endBySignal(signal);
}

// Says on standard error which entry a translation stopped at, and what reads on past it.
void sayWhereItStopped(const TranslatorLayout* layout, const char* path, std::int64_t at) {
    char reason[256];
    std::snprintf(reason, sizeof reason,
                  "entry %lld at byte %lld has a wrong version word: no line is written for it "
                  "or for any entry after it ('tallyset show' reads past damage)",
                  static_cast<long long>(at / EntrySize), static_cast<long long>(at));
    sayOnStandardError(layout->program, path, reason);
}

} // namespace

TranslateEnd translateRecords(FileHandle input, FileHandle output, FormEntryLine formEntryLine,
                              std::int64_t* stoppedAt) {
    KeyStream key;
    makeKeyStream(cipherKey(), &key);
    return translateEntries(input, output, formEntryLine, &key, stoppedAt);
}

int translateLog(int argc, char** argv, const TranslatorLayout* layout) {
    startPlatform();
    platform.catchStopSignals(noteStopSignal);
    startFrame(argc, argv);
    refuseOutputIntoParam(layout->program, 1, StatusOutput);
    printList(layout->title, layout->notice, nullptr);
    // --help and --version as the only parameter answer after the banner and touch no file; a
    // log of either name is still reached as ./--help.
    if (FrontDoor door = frontDoorOption(); door != FrontDoor::none) {
        if (door == FrontDoor::help) {
            printList(layout->usage[0], layout->usage[1], layout->usage[2], nullptr);
            printLine(layout->usage[3]);
            printLine("");
            printLine(
                "Exit status: 0 translated, 1 wrong number of parameters, 2 the output cannot");
            printLine("be opened or created, 3 the input cannot be found or opened, 4 a wrong");
            printLine("version of entry, 5 the key setting is refused, 6 a read or write failed.");
        }
        return 0;
    }
    if (paramCount() < 2) {
        beep(1);
        printList(layout->usage[0], layout->usage[1], layout->usage[2], nullptr);
        printLine(layout->usage[3]);
        fatalExit(StatusUsage, "Incorrect Number of Parameters");
    }
    char* inputPath = paramWhole(1);
    char* outputPath = paramWhole(2);
    pathForPlatform(inputPath);
    pathForPlatform(outputPath);
    const char* program = layout->program;
    if (loadCipherKey() == 0) {
        sayKeyRefused(program);
        fatalExit(StatusKey, InvalidKeyMessage);
    }

    // Each refusal keeps its DOS text on standard output, which scripts read, and says why on
    // standard error.
    if (isExistingFile(inputPath) == 0) {
        int hidden = 0;
        const char* reason = notFoundReason(inputPath, &hidden);
        if (hidden != 0)
            sayErrorOnStandardError(program, inputPath, hidden);
        else
            sayOnStandardError(program, inputPath, reason);
        fatalExit(StatusInput, "Could not locate input file");
    }
    FileHandle input = openFile(inputPath, sharedReadOnly);
    if (input == noFile) {
        sayErrorOnStandardError(program, inputPath, lastError());
        fatalExit(StatusInput, "Could not open input file");
    }
    OpenedAs how;
    constexpr OpenMode outputMode = sharedWriteOnly | appendAtEnd;
    FileHandle output = openOrCreate(outputPath, outputMode, outputMode, &how);
    if (lastError() != 0) {
        // A name taken by what is no file fails as taken ("File exists"): say what takes it.
        const char* taken =
            platform.isExistsError(lastError()) ? takenOutputReason(outputPath) : nullptr;
        if (taken != nullptr)
            sayOnStandardError(program, outputPath, taken);
        else
            sayErrorOnStandardError(program, outputPath, lastError());
        fatalExit(StatusOutput, OutputFailedMessage);
    }
    // Lines appended to the log being read would be read back as entries and damage it; an
    // output whose identity cannot be had might be that log.
    if (how != OpenedAs::created) {
        int same = sameFile(input, output);
        if (lastError() != 0) {
            sayErrorOnStandardError(program, outputPath, lastError());
            fatalExit(StatusOutput, OutputFailedMessage);
        }
        if (same != 0) {
            sayOnStandardError(program, outputPath, "the output is the input file");
            fatalExit(StatusOutput, OutputFailedMessage);
        }
    }

    endIfStopped();
    std::int64_t stoppedAt = -1;
    TranslateEnd end = translateRecords(input, output, layout->formEntryLine, &stoppedAt);
    endIfStopped();
    if (end == TranslateEnd::writeFailed) fatalExit(StatusIo, WriteFailedMessage);
    if (end == TranslateEnd::readFailed) fatalExit(StatusIo, "Could not read input file");
    if (end == TranslateEnd::wrongVersion) {
        sayWhereItStopped(layout, inputPath, stoppedAt);
        fatalExit(StatusVersion, "Wrong version of FENNIX for this logfile");
    }
    closeFile(input);
    if (closeFile(output) == 0) fatalExit(StatusIo, WriteFailedMessage);
    return 0;
}
