#include "fileops_dos.h"

#include "cipher.h"
#include "filetable.h"
#include "frame.h"

#include <cstring>

namespace {

bool isNameSeparator(char c) {
    return c == ' ' || c == ';' || c == ',';
}

} // namespace

int fileExists(const char* names, int) {
    bool sawName = false;
    const char* p = names;
    for (;;) {
        while (isNameSeparator(*p))
            ++p;
        if (*p == '\0') break;
        char name[ParamTextSize];
        std::size_t length = 0;
        while (p[length] != '\0' && !isNameSeparator(p[length]))
            ++length;
        bool fits = length < sizeof name;
        if (fits) {
            std::memcpy(name, p, length);
            name[length] = '\0';
        }
        p += length;
        sawName = true;
        fileError = 0;
        if (!fits || platform.isRegularFile(name) != 1) return 0;
    }
    return sawName ? 1 : 0;
}

int atEnd(FileHandle file) {
    std::int64_t size = fileSize(file);
    return size < 0 || readPosition(file) == size ? 1 : 0;
}

std::uint16_t readWord(FileHandle file) {
    unsigned char bytes[2] = {0, 0};
    if (readInto(file, bytes, 2) < 0) return 0;
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

char* readBytes(FileHandle file, char* buffer, int count) {
    std::int64_t n = readInto(file, buffer, count);
    buffer[n < 0 ? 0 : n] = '\0';
    return buffer;
}

int writeChar(FileHandle file, char c) {
    return writeBytes(file, &c, 1) == 1 ? 1 : 0;
}

int writeWord(FileHandle file, std::uint16_t word) {
    unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF),
                              static_cast<unsigned char>(word >> 8)};
    return writeBytes(file, bytes, 2) == 2 ? 1 : 0;
}

std::int64_t writeText(FileHandle file, const char* text) {
    return writeBytes(file, text, static_cast<std::int64_t>(std::strlen(text)));
}

std::int64_t writeTextZ(FileHandle file, const char* text) {
    return writeBytes(file, text, static_cast<std::int64_t>(std::strlen(text)) + 1);
}

int writeLine(FileHandle file, const char* text) {
    fileError = 0;
    OpenFileSlot* slot = slotOf(file);
    if (slot == nullptr) return 0;
    std::size_t length = std::strlen(text);
    // One call for the text and its line end, so the line reaches the file in one piece.
    char line[ParamTextSize + 2];
    if (length > ParamTextSize) {
        fileError = osError.invalid;
        return 0;
    }
    std::memcpy(line, text, length);
    line[length] = '\r';
    line[length + 1] = '\n';
    std::int64_t want = static_cast<std::int64_t>(length) + 2;
    return systemWrite(slot, line, want) == want ? 1 : 0;
}

int writeLogRecord(FileHandle file, const LogRecord* record) {
    unsigned char entry[LogRecordSize];
    encodeLogRecord(record, cipherKey(), entry);
    return writeBytes(file, entry, LogRecordSize) == static_cast<std::int64_t>(LogRecordSize) ? 1
                                                                                              : 0;
}

RecordRead readLogEntry(FileHandle file, unsigned char* entry) {
    // A read may come up short before the end (a network share, a signal); only the end of the
    // file makes an entry incomplete, else the entries after it would be read out of step.
    constexpr std::int64_t size = static_cast<std::int64_t>(LogRecordSize);
    std::int64_t count = 0;
    while (count < size) {
        std::int64_t n = readInto(file, entry + count, size - count);
        if (n < 0) return RecordRead::readFailed;
        if (n == 0) break;
        count += n;
    }
    if (count == 0) return RecordRead::nothingLeft;
    std::memset(entry + count, 0, static_cast<std::size_t>(size - count));
    if (wordAt(entry, VersionOffset) != LogRecordVersion) return RecordRead::wrongVersion;
    return RecordRead::ok;
}

RecordRead readLogRecord(FileHandle file, LogRecord* record) {
    unsigned char entry[LogRecordSize];
    RecordRead read = readLogEntry(file, entry);
    if (read != RecordRead::ok) return read;
    decodeLogRecord(entry, LogRecordSize, cipherKey(), record);
    return RecordRead::ok;
}
