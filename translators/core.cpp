#include "core.h"

#include "cipher.h"
#include "engine.h"
#include "frame.h"
#include "logrecord.h"

#include <cstring>

namespace {

constexpr int StatusUsage = 1;
constexpr int StatusOutput = 2;
constexpr int StatusInput = 3;
constexpr int StatusVersion = 4;
constexpr int StatusKey = 5;
constexpr int StatusIo = 6;

constexpr const char* WriteFailedMessage = "Could not write output file";

// The two characters of every group of 0 to 255: the digit pairs up to 99, and beyond that
// the characters after 9 that the rule gives.
struct GroupTable {
    char pairs[256][2];
};

constexpr GroupTable makeGroupTable() {
    GroupTable table{};
    for (unsigned n = 0; n < 256; ++n) {
        table.pairs[n][0] = static_cast<char>('0' + n / 10);
        table.pairs[n][1] = static_cast<char>('0' + n % 10);
    }
    return table;
}

constexpr GroupTable groupTable = makeGroupTable();

void putGroup(std::uint16_t n, char* at) {
    const char* pair = groupTable.pairs[n % 256];
    at[0] = pair[0];
    at[1] = pair[1];
}

void putPair(std::uint16_t word, char* at) {
    int value = static_cast<std::int16_t>(word);
    if (value >= 0 && value <= 99) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    } else if (value < 0 && value >= -9) {
        at[0] = '-';
        at[1] = static_cast<char>('0' - value);
    } else {
        at[0] = at[1] = '*'; // the decimal text needs more than two places
    }
}

// The end of a run that a stop signal interrupted: the output holds whole lines only, and
// the process ends by the signal, so that its caller sees the status it expects.
void endIfStopped() {
    int signal = stopSignalSeen();
    if (signal != 0) platform.endBySignal(signal);
}

} // namespace

void formatLogDate(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                   char text[DateTextLength + 1]) {
    putGroup(static_cast<std::uint16_t>(year / 100), text);
    putGroup(static_cast<std::uint16_t>(year % 100), text + 2);
    putGroup(month, text + 4);
    putGroup(day, text + 6);
    text[DateTextLength] = '\0';
}

void formatLogTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                   char text[TimeTextLength + 1]) {
    putPair(hour, text);
    text[2] = ':';
    putPair(minute, text + 3);
    text[5] = ':';
    putPair(second, text + 6);
    text[TimeTextLength] = '\0';
}

TranslateEnd translateRecords(FileHandle input, FileHandle output, FormEntryLine formEntryLine) {
    KeyStream key;
    makeKeyStream(cipherKey(), &key);
    return translateEntries(input, output, formEntryLine, &key);
}

int translateLog(int argc, char** argv, const TranslatorLayout* layout) {
    startPlatform();
    platform.catchStopSignals(noteStopSignal);
    startFrame(argc, argv);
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
    if (loadCipherKey() == 0) fatalExit(StatusKey, InvalidKeyMessage);

    if (isExistingFile(inputPath) == 0) fatalExit(StatusInput, "Could not locate input file");
    FileHandle input = openFile(inputPath, sharedReadOnly);
    if (input == noFile) fatalExit(StatusInput, "Could not open input file");
    OpenedAs how;
    constexpr OpenMode outputMode = sharedWriteOnly | appendAtEnd;
    FileHandle output = openOrCreate(outputPath, outputMode, outputMode, &how);
    if (lastError() != 0) fatalExit(StatusOutput, "Could not open/create log file");
    // Lines appended to the log being read would be read back as entries and damage it; an
    // output whose identity cannot be had might be that log.
    if (how != OpenedAs::created && (sameFile(input, output) != 0 || lastError() != 0))
        fatalExit(StatusOutput, "Could not open/create log file");

    endIfStopped();
    TranslateEnd end = translateRecords(input, output, layout->formEntryLine);
    endIfStopped();
    if (end == TranslateEnd::writeFailed) fatalExit(StatusIo, WriteFailedMessage);
    if (end == TranslateEnd::readFailed) fatalExit(StatusIo, "Could not read input file");
    if (end == TranslateEnd::wrongVersion)
        fatalExit(StatusVersion, "Wrong version of FENNIX for this logfile");
    closeFile(input);
    if (closeFile(output) == 0) fatalExit(StatusIo, WriteFailedMessage);
    return 0;
}
