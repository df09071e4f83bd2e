#include "frame.h"

#include "allocation.h"
#include "cipher.h"
#include "fileops.h"
#include "platform.h"
#include "utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Code page 437: a to z and the small letters that have a capital, or an unaccented one.
constexpr unsigned char upperCaseTable[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

namespace {

// The parameter store: the program's path, then up to MaxParams parameters, each pointing into
// the argument vector or into the split copy of a raw command line.
constexpr std::size_t CommandTailSize = 32768;
char commandTailCopy[CommandTailSize];
const char* programPath = "";
const char* params[MaxParams];
int storedParams = 0;
int countedParams = 0;
// The copies that paramWhole has made, by parameter number; they last the run.
char* wholeParams[MaxParams + 1];

bool isSeparator(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

int splitCommandTail(char* tail, char** starts, int maxParams) {
    int count = 0;
    char* p = tail;
    for (;;) {
        while (isSeparator(*p))
            ++p;
        if (*p == '\0') break;
        char* start;
        if (*p == '"') {
            start = ++p;
            while (*p != '\0' && *p != '"')
                ++p;
            if (*p == '"') *p++ = '\0'; // what follows directly begins the next parameter
        } else {
            start = p;
            while (*p != '\0' && !isSeparator(*p))
                ++p;
            if (*p != '\0') *p++ = '\0';
        }
        if (count < maxParams) starts[count] = start;
        ++count;
    }
    return count;
}

void startFrame(int argc, char** argv) {
    for (char*& copy : wholeParams) {
        platform.release(copy);
        copy = nullptr;
    }
    programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    std::int64_t length = platform.commandTail(commandTailCopy, CommandTailSize);
    if (length >= 0) {
        char* split[MaxParams];
        char* tail = commandTailCopy;
        countedParams = splitCommandTail(tail, split, MaxParams);
        storedParams = countedParams < MaxParams ? countedParams : MaxParams;
        for (int i = 0; i < storedParams; ++i)
            params[i] = split[i];
        return;
    }
    countedParams = argc > 1 ? argc - 1 : 0;
    storedParams = countedParams < MaxParams ? countedParams : MaxParams;
    for (int i = 0; i < storedParams; ++i)
        params[i] = argv[i + 1];
}

int paramCount() {
    return countedParams;
}

FrontDoor frontDoorOption() {
    if (countedParams != 1) return FrontDoor::none;
    const char* only = paramWhole(1);
    if (std::strcmp(only, "--help") == 0) return FrontDoor::help;
    if (std::strcmp(only, "--version") == 0) return FrontDoor::version;
    return FrontDoor::none;
}

char* paramText(unsigned n, char* buffer, std::size_t size) {
    const char* source = "";
    if (n == 0)
        source = programPath;
    else if (n <= static_cast<unsigned>(storedParams))
        source = params[n - 1];
    std::size_t length = std::strlen(source);
    if (length >= size) length = size - 1;
    std::memcpy(buffer, source, length);
    buffer[length] = '\0';
    return buffer;
}

char* paramWhole(unsigned n) {
    static char noText[1];
    noText[0] = '\0';
    const char* source = nullptr;
    if (n == 0)
        source = programPath;
    else if (n <= static_cast<unsigned>(storedParams))
        source = params[n - 1];
    if (source == nullptr) return noText;
    if (wholeParams[n] == nullptr) {
        char* copy = copyText(source, std::strlen(source));
        if (copy == nullptr) return noText;
        wholeParams[n] = copy;
    }
    return wholeParams[n];
}

char* upperCase(char* text, char* dest) {
    char* out = dest != nullptr ? dest : text;
    std::size_t i = 0;
    do {
        out[i] = static_cast<char>(upperCaseTable[static_cast<unsigned char>(text[i])]);
    } while (text[i++] != '\0');
    return out;
}

void pathForPlatform(char* path) {
    if (!platform.namesIgnoreCase()) return;
    for (char* c = path; *c != '\0'; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
}

namespace {

// Collects one call's output so that it reaches standard output in one piece, in order.
struct ConsoleLine {
    char bytes[1024];
    std::size_t used;
};

void flushConsole(ConsoleLine* line) {
    if (line->used > 0) platform.consoleWrite(line->bytes, line->used);
    line->used = 0;
}

void addText(ConsoleLine* line, const char* text) {
    if (text == nullptr) text = "(NULL)";
    for (; *text != '\0'; ++text) {
        if (line->used == sizeof line->bytes) flushConsole(line);
        line->bytes[line->used++] = *text;
    }
}

} // namespace

void printText(const char* text) {
    ConsoleLine line{{}, 0};
    addText(&line, text);
    flushConsole(&line);
}

void printLine(const char* text) {
    ConsoleLine line{{}, 0};
    addText(&line, text);
    addText(&line, "\r\n");
    flushConsole(&line);
}

void printList(const char* first, ...) {
    ConsoleLine line{{}, 0};
    va_list texts;
    va_start(texts, first);
    for (const char* text = first; text != nullptr; text = va_arg(texts, const char*))
        addText(&line, text);
    va_end(texts);
    flushConsole(&line);
}

void beep(int count) {
    for (int i = 0; i < count; ++i)
        platform.ringBell();
}

namespace {

// A name longer than this (no path the platform accepts is) goes out as its start and a word
// of its length: no one reads further, and a line of it would bury the reason.
constexpr std::size_t NameShown = std::size_t{64} * 1024;
// The line's room on the stack: the longest path the platform accepts and the words around it.
// A longer line gets a room allocated for it, so that it still goes out in one write; where no
// memory is to be had, it goes out whole in pieces through this room.
constexpr std::size_t LineRoom = ParamTextSize + 512;
// The bytes of a text from outside escaped at a time: each escaped byte takes at most four.
constexpr std::size_t EscapedPiece = 256;

// A diagnostic line on its way: counted first (bytes null), then written into its room, which is
// handed over before it is filled again.
struct DiagnosticLine {
    char* bytes = nullptr;
    std::size_t room = 0;
    std::size_t used = 0;
    std::size_t counted = 0;
};

void putBytes(DiagnosticLine* line, const char* text, std::size_t length) {
    line->counted += length;
    if (line->bytes == nullptr) return;
    while (length > 0) {
        if (line->used == line->room) {
            platform.diagnosticWrite(line->bytes, line->used);
            line->used = 0;
        }
        std::size_t take = line->room - line->used < length ? line->room - line->used : length;
        std::memcpy(line->bytes + line->used, text, take);
        line->used += take;
        text += take;
        length -= take;
    }
}

void putWords(DiagnosticLine* line, const char* words) {
    putBytes(line, words, std::strlen(words));
}

// Puts length bytes of a text from outside through putTerminalSafe, a piece at a time; a piece
// ends before a byte that continues a character, so that no character is escaped as cut.
void putOutsideText(DiagnosticLine* line, const char* text, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    char escaped[4 * EscapedPiece];
    for (std::size_t at = 0; at < length;) {
        std::size_t take = length - at;
        if (take > EscapedPiece) {
            take = EscapedPiece;
            while (take > EscapedPiece - 3 && (bytes[at + take] & 0xC0) == 0x80)
                --take;
        }
        bool whole = true;
        putBytes(line, escaped, putTerminalSafe(text + at, take, escaped, sizeof escaped, &whole));
        at += take;
    }
}

void composeLine(DiagnosticLine* line, const char* program, const char* file, const char* reason,
                 const char* colorStart, const char* colorEnd) {
    putWords(line, colorStart);
    putWords(line, program);
    putWords(line, ": ");
    std::size_t fileLength = std::strlen(file);
    std::size_t shown = cutTextLength(file, fileLength, NameShown);
    putOutsideText(line, file, shown);
    if (shown < fileLength) {
        char word[96];
        std::snprintf(word, sizeof word, "... (the name cut: it is %zu bytes long)", fileLength);
        putWords(line, word);
    }
    if (reason != nullptr) {
        putWords(line, ": ");
        putOutsideText(line, reason, std::strlen(reason));
    }
    putWords(line, colorEnd);
    putWords(line, "\n");
}

const char* storedProgramName = "";

} // namespace

void sayOnStandardError(const char* program, const char* file, const char* reason,
                        const char* colorStart, const char* colorEnd) {
    DiagnosticLine measured;
    composeLine(&measured, program, file, reason, colorStart, colorEnd);
    char stackRoom[LineRoom];
    DiagnosticLine line;
    line.bytes = stackRoom;
    line.room = sizeof stackRoom;
    char* grown = nullptr;
    if (measured.counted > line.room) {
        grown = static_cast<char*>(platform.allocate(measured.counted));
        if (grown != nullptr) {
            line.bytes = grown;
            line.room = measured.counted;
        }
    }
    composeLine(&line, program, file, reason, colorStart, colorEnd);
    if (line.used > 0) platform.diagnosticWrite(line.bytes, line.used);
    platform.release(grown);
}

void setProgramName(const char* name) {
    storedProgramName = name;
}

const char* programName() {
    return storedProgramName;
}

void complain(const char* file, const char* reason) {
    sayOnStandardError(storedProgramName, file, reason);
}

void complainInColor(const char* file, const char* reason, const char* start, const char* end) {
    sayOnStandardError(storedProgramName, file, reason, start, end);
}

void complainOfError(const char* file, int error) {
    sayErrorOnStandardError(storedProgramName, file, error);
}

void complainOfUsage(const char* text) {
    sayOnStandardError(storedProgramName, text, nullptr);
}

void complainFormatted(const char* file, const char* format, ...) {
    // Most reasons fit the stack; a longer one gets a room of its length, never a cut.
    char stackReason[1024];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int needed = std::vsnprintf(stackReason, sizeof stackReason, format, arguments);
    va_end(arguments);
    if (needed < 0) {
        va_end(again);
        complain(file, "the reason could not be put in words");
        return;
    }
    if (static_cast<std::size_t>(needed) < sizeof stackReason) {
        va_end(again);
        complain(file, stackReason);
        return;
    }
    std::size_t room = static_cast<std::size_t>(needed) + 1;
    char* reason = static_cast<char*>(platform.allocate(room));
    if (reason == nullptr) {
        va_end(again);
        // The start of the reason, and a word that the rest had no memory.
        std::memcpy(stackReason + sizeof stackReason - 24, "... (out of memory)", 20);
        complain(file, stackReason);
        return;
    }
    std::vsnprintf(reason, room, format, again);
    va_end(again);
    complain(file, reason);
    platform.release(reason);
}

void fatalExit(int status, const char* message) {
    printLine(message);
    platform.exitProcess(status & 0xFF);
    std::_Exit(status & 0xFF); // a stand-in exit that returns must not fall back into the run
}

void refuseOutputIntoParam(const char* program, unsigned n, int status) {
    if (paramCount() < static_cast<int>(n)) return;
    const char* path = paramWhole(n);
    std::int64_t standard = platform.standardOutputFile();
    OsFileIdentity written{};
    OsFileIdentity named{};
    if (standard < 0 || platform.identity(standard, &written) != 0 ||
        platform.pathIdentity(path, &named) != 0 || written.device != named.device ||
        written.inode != named.inode)
        return;
    sayOnStandardError(program, path,
                       "standard output is this log; nothing is done, so that no text of the "
                       "program lands in the log");
    platform.exitProcess(status & 0xFF);
    std::_Exit(status & 0xFF);
}

void sayErrorOnStandardError(const char* program, const char* file, int error) {
    char reason[256];
    platform.errorText(error, reason, sizeof reason);
    sayOnStandardError(program, file, reason);
}

void sayKeyRefused(const char* program) {
    char subject[KeyTextRoom];
    char reason[KeyTextRoom];
    keyRefusal(subject, sizeof subject, reason, sizeof reason);
    sayOnStandardError(program, subject, reason);
}
