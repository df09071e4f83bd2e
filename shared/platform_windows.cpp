// The platform seam on Windows. Texts cross the seam as bytes of the OEM code page, the character
// set of the DOS stations that share the logs: the command line and the login name are turned
// into it, and paths are turned back from it for the wide-character calls. A program of today
// (tallyset) has its texts cross as UTF-8 instead; the login name in an entry stays in the OEM
// code page whatever the program.
#include "platform.h"

#include "pathrule.h"
#include "utf8.h"

// winsock2 (and ws2tcpip) must come before windows, iphlpapi after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace {

// The longest path or setting the wide-character calls take.
constexpr int WideTextSize = 32768;

// Larger transfers go in more than one call of the system's, which counts in 32 bits.
constexpr std::size_t MaxTransfer = 1u << 30;

std::int64_t failureOf(DWORD error) {
    return -static_cast<std::int64_t>(error != 0 ? error : ERROR_GEN_FAILURE);
}

std::int64_t failure() {
    return failureOf(::GetLastError());
}

HANDLE handleOf(OsFile file) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}

DWORD transferSize(std::size_t count) {
    return static_cast<DWORD>(count < MaxTransfer ? count : MaxTransfer);
}

OVERLAPPED overlappedAt(std::int64_t offset) {
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    std::uint64_t value = static_cast<std::uint64_t>(offset);
    at.Offset = static_cast<DWORD>(value & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(value >> 32);
    return at;
}

// The code page of the texts that cross the seam: the OEM one, or UTF-8 after textsInUtf8. It is
// set once at the start, before any thread.
UINT textCodePage = CP_OEMCP;

// A text of the seam's code page as wide characters; false when it does not fit or, in UTF-8,
// is no UTF-8 (such a path would name another file than the one meant).
bool wideOf(const char* text, wchar_t* wide, int size) {
    DWORD flags = textCodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    return ::MultiByteToWideChar(textCodePage, flags, text, -1, wide, size) > 0;
}

// Wide characters as bytes of codePage, cut to what fits in size - 1 bytes and a NUL;
// characters the code page lacks become its default character. Answers the length.
std::size_t bytesOf(UINT codePage, const wchar_t* wide, int wideLength, char* text,
                    std::size_t size) {
    int room = static_cast<int>(size - 1 < WideTextSize ? size - 1 : WideTextSize);
    int length = 0;
    if (wideLength > room) wideLength = room;
    while (wideLength > 0) {
        length = ::WideCharToMultiByte(codePage, 0, wide, wideLength, text, room, nullptr, nullptr);
        if (length > 0) break;
        --wideLength; // a character took more than one byte; try a shorter start
    }
    text[length] = '\0';
    return static_cast<std::size_t>(length);
}

// The same in the OEM code page, for what a DOS station reads (the login name, marklet's
// command line).
std::size_t oemOf(const wchar_t* wide, int wideLength, char* text, std::size_t size) {
    return bytesOf(CP_OEMCP, wide, wideLength, text, size);
}

// The same in the seam's code page, for a name handed up.
std::size_t narrowOf(const wchar_t* wide, int wideLength, char* text, std::size_t size) {
    return bytesOf(textCodePage, wide, wideLength, text, size);
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// UTF-8 for a console, which takes wide characters whatever its code page. A byte that starts
// no character is the console's own code page's (the bytes of a log written as they are, as
// comma-delimited lines are); a character cut at the end of one write waits for the rest in
// carry, so that blocks of output may end anywhere.
struct ConsoleCarry {
    unsigned char bytes[4];
    std::size_t count;
};

std::size_t wideOfConsoleByte(unsigned char byte, wchar_t* out) {
    char single = static_cast<char>(byte);
    if (::MultiByteToWideChar(::GetConsoleOutputCP(), 0, &single, 1, out, 1) == 1) return 1;
    *out = L'?';
    return 1;
}

// Puts the code point at out as one or two wide characters; answers how many.
std::size_t putWide(std::uint32_t point, wchar_t* out) {
    if (point < 0x10000) {
        out[0] = static_cast<wchar_t>(point);
        return 1;
    }
    point -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (point >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
    return 2;
}

std::uint32_t pointOf(const unsigned char* bytes, std::size_t length) {
    if (length == 1) return bytes[0];
    std::uint32_t point = bytes[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        point = point << 6 | (bytes[i] & 0x3F);
    return point;
}

bool writeWide(HANDLE console, const wchar_t* wide, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide + done, static_cast<DWORD>(count - done), &written,
                             nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

// Whether the bytes at text (left of them) are the start of a UTF-8 character that more bytes
// may finish.
bool startsCutCharacter(const unsigned char* text, std::size_t left) {
    if (left >= 4 || utf8SequenceLength(text, left) != 0) return false;
    unsigned char lead = text[0];
    std::size_t need = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (need <= left) return false;
    for (std::size_t i = 1; i < left; ++i)
        if ((text[i] & 0xC0) != 0x80) return false;
    return true;
}

std::int64_t writeConsoleUtf8(HANDLE console, ConsoleCarry* carry, const char* bytes,
                              std::size_t count) {
    constexpr std::size_t Room = 4096;
    wchar_t wide[Room + 8];
    std::size_t filled = 0;
    unsigned char joined[8];
    std::size_t at = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(bytes);
    // A character cut at the end of the last write is finished first.
    while (carry->count > 0 && at < count) {
        carry->bytes[carry->count++] = text[at++];
        std::memcpy(joined, carry->bytes, carry->count);
        std::size_t length = utf8SequenceLength(joined, carry->count);
        if (length != 0) {
            filled += putWide(pointOf(joined, length), wide + filled);
            carry->count = 0;
        } else if (!startsCutCharacter(joined, carry->count)) {
            for (std::size_t i = 0; i < carry->count; ++i)
                filled += wideOfConsoleByte(joined[i], wide + filled);
            carry->count = 0;
        }
    }
    while (at < count) {
        if (filled >= Room) {
            if (!writeWide(console, wide, filled)) return failure();
            filled = 0;
        }
        std::size_t length = utf8SequenceLength(text + at, count - at);
        if (length != 0) {
            filled += putWide(pointOf(text + at, length), wide + filled);
            at += length;
        } else if (startsCutCharacter(text + at, count - at)) {
            carry->count = count - at;
            std::memcpy(carry->bytes, text + at, carry->count);
            at = count;
        } else {
            filled += wideOfConsoleByte(text[at++], wide + filled);
        }
    }
    if (filled > 0 && !writeWide(console, wide, filled)) return failure();
    return static_cast<std::int64_t>(count);
}

// Bytes to a standard handle: to a console as wide characters where the texts are UTF-8, else
// as they are, to a file, a pipe or a console of the OEM code page.
std::int64_t writeStandard(DWORD which, ConsoleCarry* carry, const char* bytes, std::size_t count) {
    HANDLE out = ::GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return failureOf(ERROR_INVALID_HANDLE);
    if (textCodePage == CP_UTF8 && isConsole(out))
        return writeConsoleUtf8(out, carry, bytes, count);
    std::size_t done = 0;
    while (done < count) {
        DWORD written = 0;
        if (!::WriteFile(out, bytes + done, transferSize(count - done), &written, nullptr))
            return failure();
        if (written == 0) return failureOf(ERROR_WRITE_FAULT);
        done += written;
    }
    return static_cast<std::int64_t>(done);
}

ConsoleCarry outputCarry{};
ConsoleCarry errorCarry{};

std::int64_t windowsConsoleWrite(const char* bytes, std::size_t count) {
    return writeStandard(STD_OUTPUT_HANDLE, &outputCarry, bytes, count);
}

// The bell goes to the console itself, which standard output may no longer be.
void windowsRingBell() {
    HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (::GetConsoleMode(console, &mode)) {
        DWORD written = 0;
        ::WriteFile(console, "\a", 1, &written, nullptr);
    }
    ::CloseHandle(console);
}

void windowsExitProcess(int code) {
    ::ExitProcess(static_cast<UINT>(code));
}

// What follows the program's name on the raw command line: the name runs to its closing quote
// when it starts with one, else to the first blank or tab.
std::int64_t windowsCommandTail(char* buffer, std::size_t size) {
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) line = L"";
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"')
            ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    return static_cast<std::int64_t>(
        oemOf(line, static_cast<int>(std::wcslen(line)), buffer, size));
}

bool windowsNamesIgnoreCase() {
    return true;
}

void windowsTextsInUtf8() {
    textCodePage = CP_UTF8;
}

// Splits the wide command line as the C runtime splits it for main: the program's name runs to
// the next blank, or from a double quote to the next one, as it is; after it, blanks and tabs
// separate parameters outside double quotes, a double quote opens or closes a quoted part, two
// of them inside one stand for one, and backslashes are themselves but before a double quote,
// where each pair stands for one backslash and an odd one makes the quote a character. Answers
// the parameters' count, each ended by a NUL in out, which holds as many characters as line.
int splitCommandLine(const wchar_t* line, wchar_t* out, wchar_t** starts, int room) {
    int count = 0;
    starts[count++] = out;
    if (*line == L'"') {
        for (++line; *line != L'\0' && *line != L'"'; ++line)
            *out++ = *line;
        if (*line == L'"') ++line;
    } else {
        for (; *line != L'\0' && *line != L' ' && *line != L'\t'; ++line)
            *out++ = *line;
    }
    *out++ = L'\0';
    for (;;) {
        while (*line == L' ' || *line == L'\t')
            ++line;
        if (*line == L'\0') break;
        if (count < room) starts[count] = out;
        ++count;
        bool quoted = false;
        while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
            if (*line == L'\\') {
                std::size_t slashes = 0;
                while (line[slashes] == L'\\')
                    ++slashes;
                bool beforeQuote = line[slashes] == L'"';
                for (std::size_t i = 0; i < (beforeQuote ? slashes / 2 : slashes); ++i)
                    *out++ = L'\\';
                line += slashes;
                if (beforeQuote && slashes % 2 == 1) *out++ = *line++;
                continue;
            }
            if (*line == L'"') {
                if (quoted && line[1] == L'"') {
                    *out++ = L'"';
                    line += 2;
                } else {
                    quoted = !quoted;
                    ++line;
                }
                continue;
            }
            *out++ = *line++;
        }
        *out++ = L'\0';
    }
    return count;
}

// The parameters in the seam's code page, from the wide command line, so that a name holds the
// letters that were typed whatever the ANSI code page; a character that cannot be turned (a
// lone half of a surrogate pair) refuses the line rather than name another file.
std::int64_t windowsCommandArguments(char*** arguments) {
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) line = L"";
    std::size_t length = std::wcslen(line);
    int room = static_cast<int>(length + 2); // each parameter takes a character at least
    auto* wide = static_cast<wchar_t*>(std::malloc((2 * length + 2) * sizeof(wchar_t)));
    auto* starts =
        static_cast<wchar_t**>(std::malloc(static_cast<std::size_t>(room) * sizeof(wchar_t*)));
    if (wide == nullptr || starts == nullptr) {
        std::free(wide);
        std::free(starts);
        return failureOf(ERROR_NOT_ENOUGH_MEMORY);
    }
    int count = splitCommandLine(line, wide, starts, room);
    auto* vector =
        static_cast<char**>(std::malloc((static_cast<std::size_t>(count) + 1) * sizeof(char*)));
    std::int64_t answer = vector == nullptr ? failureOf(ERROR_NOT_ENOUGH_MEMORY) : count;
    UINT codePage = textCodePage;
    DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    for (int i = 0; i < count && answer > 0; ++i) {
        int size =
            ::WideCharToMultiByte(codePage, flags, starts[i], -1, nullptr, 0, nullptr, nullptr);
        vector[i] =
            size > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(size))) : nullptr;
        if (vector[i] == nullptr || ::WideCharToMultiByte(codePage, flags, starts[i], -1, vector[i],
                                                          size, nullptr, nullptr) != size)
            answer = size > 0 ? failureOf(ERROR_NOT_ENOUGH_MEMORY) : failure();
    }
    std::free(wide);
    std::free(starts);
    if (answer <= 0) return answer; // what was had is the process's until it ends
    vector[count] = nullptr;
    *arguments = vector;
    return answer;
}

// Settings in the code page of the command line, so that a path in one names the same file as
// it does on the command line. A few answers are kept at once, each until its slot comes round.
const char* windowsSetting(const char* name) {
    constexpr int Slots = 4;
    static char values[Slots][WideTextSize];
    static int next = 0;
    wchar_t wideName[256];
    wchar_t wide[WideTextSize];
    if (!wideOf(name, wideName, 256)) return nullptr;
    ::SetLastError(0);
    DWORD length = ::GetEnvironmentVariableW(wideName, wide, WideTextSize);
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (length >= static_cast<DWORD>(WideTextSize)) return nullptr;
    char* value = values[next];
    next = (next + 1) % Slots;
    narrowOf(wide, static_cast<int>(length), value, WideTextSize);
    return value;
}

// The error of an open that failed. Windows refuses to open a file whose delete is pending with
// "access denied", which would send the user after the file's permissions; the status under it
// tells the two apart.
std::int64_t openFailure() {
    DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED) return failureOf(error);
    using LastStatus = LONG(WINAPI*)();
    static const auto lastStatus = reinterpret_cast<LastStatus>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
    constexpr LONG StatusDeletePending = static_cast<LONG>(0xC0000056);
    if (lastStatus != nullptr && lastStatus() == StatusDeletePending)
        return failureOf(ERROR_DELETE_PENDING);
    return failureOf(error);
}

// Every file is opened sharing read and write, so that other stations can read and append
// while it is open, and sharing deletion, so that a rotation can give an open log a second name
// and put a new log in its place, as on POSIX systems; a handle keeps its file whatever names
// it has. Appending keeps write access as well, so that a failed append can be cut back; its
// writes then name the end of the file explicitly.
std::int64_t openWithFlags(const char* path, OsAccess access, bool createExclusive, DWORD extra) {
    wchar_t wide[WideTextSize];
    if (!wideOf(path, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    DWORD rights = FILE_READ_ATTRIBUTES;
    switch (access) {
    case OsAccess::readOnly:
        rights |= GENERIC_READ;
        break;
    case OsAccess::writeOnly:
        rights |= GENERIC_WRITE;
        break;
    case OsAccess::readWrite:
        rights |= GENERIC_READ | GENERIC_WRITE;
        break;
    case OsAccess::append:
        rights |= GENERIC_WRITE | FILE_APPEND_DATA;
        break;
    }
    HANDLE file = ::CreateFileW(
        wide, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        createExclusive ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | extra, nullptr);
    if (file == INVALID_HANDLE_VALUE) return openFailure();
    return static_cast<OsFile>(reinterpret_cast<std::intptr_t>(file));
}

std::int64_t windowsOpen(const char* path, OsAccess access, bool createExclusive) {
    return openWithFlags(path, access, createExclusive, 0);
}

std::int64_t windowsClose(OsFile file) {
    return ::CloseHandle(handleOf(file)) ? 0 : failure();
}

std::int64_t windowsReadAt(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    OVERLAPPED at = overlappedAt(offset);
    DWORD read = 0;
    if (::ReadFile(handleOf(file), buffer, transferSize(count), &read, &at)) return read;
    DWORD error = ::GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : failureOf(error);
}

std::int64_t windowsWriteAt(OsFile file, const void* data, std::size_t count, std::int64_t offset) {
    OVERLAPPED at = overlappedAt(offset);
    DWORD written = 0;
    if (!::WriteFile(handleOf(file), data, transferSize(count), &written, &at)) return failure();
    return written;
}

// An offset of all ones bits writes at the end of the file as it is at that moment, whoever
// else appends.
std::int64_t windowsAppend(OsFile file, const void* data, std::size_t count) {
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = 0xFFFFFFFFu;
    at.OffsetHigh = 0xFFFFFFFFu;
    DWORD written = 0;
    if (!::WriteFile(handleOf(file), data, transferSize(count), &written, &at)) return failure();
    return written;
}

std::int64_t windowsSize(OsFile file) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handleOf(file), &size)) return failure();
    return size.QuadPart;
}

std::int64_t windowsTruncate(OsFile file, std::int64_t size) {
    LARGE_INTEGER to;
    to.QuadPart = size;
    if (!::SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN)) return failure();
    return ::SetEndOfFile(handleOf(file)) ? 0 : failure();
}

std::int64_t windowsSync(OsFile file) {
    return ::FlushFileBuffers(handleOf(file)) ? 0 : failure();
}

// Windows keeps a new file's directory entry with the file's own metadata, which the flush of
// the file puts out; there is no folder to flush.
std::int64_t windowsSyncFolderOf(const char*) {
    return 0;
}

std::int64_t windowsTryLock(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length) {
    OVERLAPPED at = overlappedAt(offset);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (kind == OsLock::exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
    std::uint64_t span = static_cast<std::uint64_t>(length);
    if (::LockFileEx(handleOf(file), flags, 0, static_cast<DWORD>(span & 0xFFFFFFFFu),
                     static_cast<DWORD>(span >> 32), &at))
        return 0;
    DWORD error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? 1 : failureOf(error);
}

std::int64_t windowsUnlock(OsFile file, std::int64_t offset, std::int64_t length) {
    OVERLAPPED at = overlappedAt(offset);
    std::uint64_t span = static_cast<std::uint64_t>(length);
    if (::UnlockFileEx(handleOf(file), 0, static_cast<DWORD>(span & 0xFFFFFFFFu),
                       static_cast<DWORD>(span >> 32), &at))
        return 0;
    return failure();
}

std::int64_t windowsIdentity(OsFile file, OsFileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handleOf(file), &info)) return failure();
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

// The attributes of what stands at a path that cannot be opened even for its attributes: a file
// whose owner lets no one else near it, one that another program holds without sharing. Its
// folder's listing still tells what it is, so that the open that follows fails with its own
// reason (access denied, a sharing violation) and not as a file that is not there. false when
// the failure was that nothing stands there, or the listing does not tell.
bool attributesDespite(DWORD error, const wchar_t* wide, DWORD* attributes) {
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(wide, GetFileExInfoStandard, &data)) {
        *attributes = data.dwFileAttributes;
        return true;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(wide, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    *attributes = found.dwFileAttributes;
    return true;
}

// A file on disk that is neither a folder nor hidden nor a system file, as a DOS search for
// normal files finds it; a link is followed to what it names.
std::int64_t windowsIsRegularFile(const char* path) {
    wchar_t wide[WideTextSize];
    if (path[0] == '\0' || !wideOf(path, wide, WideTextSize)) return 0;
    HANDLE file = ::CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    constexpr DWORD unseen = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    if (file == INVALID_HANDLE_VALUE) {
        DWORD attributes = 0;
        return attributesDespite(::GetLastError(), wide, &attributes) && (attributes & unseen) == 0
                   ? 1
                   : 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool known =
        ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    return known && (info.dwFileAttributes & unseen) == 0 ? 1 : 0;
}

bool windowsIsExistsError(int error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

bool windowsIsNotFoundError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
           error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_NAME;
}

void windowsLocalTime(OsLocalTime* time) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    time->year = now.wYear;
    time->month = now.wMonth;
    time->day = now.wDay;
    time->hour = now.wHour;
    time->minute = now.wMinute;
    time->second = now.wSecond > 59 ? 59 : now.wSecond;
}

std::int64_t windowsMonotonicMs() {
    return static_cast<std::int64_t>(::GetTickCount64());
}

void windowsSleepMs(int milliseconds) {
    ::Sleep(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds));
}

bool isUsableAddress(const IP_ADAPTER_ADDRESSES* adapter) {
    if (adapter->PhysicalAddressLength != OsNodeAddressSize) return false;
    for (int i = 0; i < OsNodeAddressSize; ++i)
        if (adapter->PhysicalAddress[i] != 0) return true;
    return false;
}

// The IPv4 adapter that carries the default route, else the first one that is up, is no loopback
// and has a 6-byte address; all zero when there is none. A list that cannot be had for another
// reason than having no adapter is a failure.
std::int64_t windowsNodeAddress(std::uint8_t address[OsNodeAddressSize]) {
    std::memset(address, 0, OsNodeAddressSize);
    static ULONGLONG fixedList[64 * 1024 / sizeof(ULONGLONG)];
    ULONG size = sizeof fixedList;
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                            GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    auto adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(fixedList);
    void* larger = nullptr;
    ULONG result = ::GetAdaptersAddresses(AF_INET, flags, nullptr, adapters, &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        larger = std::malloc(size);
        if (larger == nullptr) return failureOf(ERROR_NOT_ENOUGH_MEMORY);
        adapters = static_cast<IP_ADAPTER_ADDRESSES*>(larger);
        result = ::GetAdaptersAddresses(AF_INET, flags, nullptr, adapters, &size);
    }
    if (result == ERROR_NO_DATA) {
        std::free(larger);
        return 0;
    }
    if (result != NO_ERROR) {
        std::free(larger);
        return failureOf(result);
    }
    DWORD routeIndex = 0;
    bool haveRoute = ::GetBestInterface(0, &routeIndex) == NO_ERROR;
    const IP_ADAPTER_ADDRESSES* chosen = nullptr;
    for (const IP_ADAPTER_ADDRESSES* a = adapters; a != nullptr; a = a->Next) {
        if (haveRoute && a->IfIndex == routeIndex &&
            a->PhysicalAddressLength == OsNodeAddressSize) {
            chosen = a;
            break;
        }
        if (chosen == nullptr && a->OperStatus == IfOperStatusUp &&
            a->IfType != IF_TYPE_SOFTWARE_LOOPBACK && isUsableAddress(a))
            chosen = a;
    }
    if (chosen != nullptr) std::memcpy(address, chosen->PhysicalAddress, OsNodeAddressSize);
    std::free(larger);
    return 0;
}

std::uint8_t windowsConnectionNumber() {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return 0;
    return static_cast<std::uint8_t>(session & 0xFF);
}

// The name the process runs under, from the system alone: the environment can be set by anyone,
// and the name in an entry says who wrote it.
std::int64_t windowsLoginNameAt(std::uint8_t, std::uint8_t reply[OsLoginReplySize]) {
    constexpr std::size_t nameOffset = 6;
    wchar_t wide[257];
    DWORD length = 257;
    char* name = reinterpret_cast<char*>(reply + nameOffset);
    name[0] = '\0';
    if (!::GetUserNameW(wide, &length)) return failure();
    // The count includes the name's NUL.
    if (length > 0) oemOf(wide, static_cast<int>(length - 1), name, OsLoginReplySize - nameOffset);
    return 0;
}

std::int64_t windowsProcessId() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

std::int64_t socketFailure() {
    return failureOf(static_cast<DWORD>(::WSAGetLastError()));
}

// Winsock is started once, by the first connection, and stays for the process.
std::int64_t startWinsock() {
    static LONG started = 0;
    if (::InterlockedCompareExchange(&started, 1, 0) != 0) return 0;
    WSADATA data;
    int error = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (error == 0) return 0;
    ::InterlockedExchange(&started, 0);
    return failureOf(static_cast<DWORD>(error));
}

// Waits up to waitMs until the socket can be read or, with wantWrite, written: 1, 2 or both, 0
// when the time ran out; a failed connect reads as writable too (its error with SO_ERROR).
std::int64_t selectFor(SOCKET socket, bool wantRead, bool wantWrite, int waitMs) {
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    if (wantRead) FD_SET(socket, &reads);
    if (wantWrite) FD_SET(socket, &writes);
    FD_SET(socket, &errors);
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    int n = ::select(0, &reads, &writes, &errors, &wait);
    if (n == SOCKET_ERROR) return socketFailure();
    std::int64_t ready = 0;
    if (FD_ISSET(socket, &reads) || (wantRead && FD_ISSET(socket, &errors))) ready |= 1;
    if (FD_ISSET(socket, &writes) || (wantWrite && FD_ISSET(socket, &errors))) ready |= 2;
    return ready;
}

std::int64_t connectTo(const ADDRINFOW* address, int waitMs) {
    SOCKET socket = ::WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol,
                                 nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return socketFailure();
    u_long on = 1;
    BOOL noDelay = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof noDelay);
    if (::ioctlsocket(socket, FIONBIO, &on) != 0) {
        std::int64_t error = socketFailure();
        ::closesocket(socket);
        return error;
    }
    if (::connect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        std::int64_t error = socketFailure();
        ::closesocket(socket);
        return error;
    }
    std::int64_t ready = selectFor(socket, false, true, waitMs);
    int error = 0;
    int length = sizeof error;
    if (ready == 0)
        error = WSAETIMEDOUT;
    else if (ready < 0)
        error = static_cast<int>(-ready);
    else if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
             0)
        error = ::WSAGetLastError();
    if (error == 0) return static_cast<std::int64_t>(socket);
    ::closesocket(socket);
    return failureOf(static_cast<DWORD>(error));
}

std::int64_t windowsConnectTcp(const char* host, const char* port, int waitMs) {
    if (std::int64_t started = startWinsock(); started != 0) return started;
    wchar_t wideHost[1024];
    wchar_t widePort[64];
    if (!wideOf(host, wideHost, 1024) || !wideOf(port, widePort, 64))
        return failureOf(ERROR_INVALID_PARAMETER);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    if (int error = ::GetAddrInfoW(wideHost, widePort, &hints, &found); error != 0)
        return failureOf(static_cast<DWORD>(error));
    std::int64_t result = failureOf(WSAECONNREFUSED);
    for (const ADDRINFOW* address = found; address != nullptr; address = address->ai_next) {
        result = connectTo(address, waitMs);
        if (result >= 0) break;
    }
    ::FreeAddrInfoW(found);
    return result;
}

std::int64_t windowsSocketSend(std::int64_t socket, const void* data, std::size_t count) {
    int part = static_cast<int>(count < MaxTransfer ? count : MaxTransfer);
    int n = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), part, 0);
    if (n != SOCKET_ERROR) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? failureOf(WSAEWOULDBLOCK) : socketFailure();
}

std::int64_t windowsSocketReceive(std::int64_t socket, void* buffer, std::size_t count) {
    int part = static_cast<int>(count < MaxTransfer ? count : MaxTransfer);
    int n = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), part, 0);
    if (n != SOCKET_ERROR) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? failureOf(WSAEWOULDBLOCK) : socketFailure();
}

std::int64_t windowsSocketWait(std::int64_t socket, bool wantWrite, int waitMs) {
    return selectFor(static_cast<SOCKET>(socket), true, wantWrite, waitMs);
}

void windowsCloseSocket(std::int64_t socket) {
    if (socket >= 0) ::closesocket(static_cast<SOCKET>(socket));
}

void windowsErrorText(int error, char* buffer, std::size_t size);

void* windowsOpenLibrary(const char* name, char* problem, std::size_t size) {
    wchar_t wide[WideTextSize];
    HMODULE library = wideOf(name, wide, WideTextSize)
                          ? ::LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                          : nullptr;
    if (library == nullptr && size > 0)
        windowsErrorText(static_cast<int>(::GetLastError()), problem, size);
    return reinterpret_cast<void*>(library);
}

void* windowsLibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

std::int64_t windowsHostName(char* buffer, std::size_t size) {
    if (size == 0) return failureOf(ERROR_INVALID_PARAMETER);
    wchar_t wide[256];
    DWORD length = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, wide, &length)) return failure();
    narrowOf(wide, static_cast<int>(length), buffer, size);
    return 0;
}

// Opening a pipe never waits on Windows; a pipe whose writer is gone reads as its end.
std::int64_t windowsOpenStream(const char* path) {
    wchar_t wide[WideTextSize];
    if (!wideOf(path, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    HANDLE file = ::CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failure();
    return static_cast<OsFile>(reinterpret_cast<std::intptr_t>(file));
}

std::int64_t windowsReadStream(OsFile file, void* buffer, std::size_t count) {
    DWORD read = 0;
    if (::ReadFile(handleOf(file), buffer, transferSize(count), &read, nullptr)) return read;
    DWORD error = ::GetLastError();
    return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE ? 0 : failureOf(error);
}

// A move that does not replace refuses a name that is taken; the old name goes with it. The
// file must be closed, as every move of a file that is open for writing fails.
std::int64_t windowsPlace(const char* from, const char* to) {
    static wchar_t wideFrom[WideTextSize];
    static wchar_t wideTo[WideTextSize];
    if (!wideOf(from, wideFrom, WideTextSize) || !wideOf(to, wideTo, WideTextSize))
        return failureOf(ERROR_FILENAME_EXCED_RANGE);
    if (::MoveFileExW(wideFrom, wideTo, MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD error = ::GetLastError();
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ? 1 : failureOf(error);
}

// Removes the name wide. A read-only file refuses to lose any name, though its folder allows
// it, and a rotation in steps would leave the old log's name set aside for good: the attribute
// is taken off for the removal and put back, through a handle that keeps the file, so that the
// file keeps it under its other names.
std::int64_t removeName(const wchar_t* wide) {
    if (::DeleteFileW(wide)) return 0;
    DWORD error = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(wide);
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return failureOf(error);
    HANDLE file = ::CreateFileW(wide, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failureOf(error);
    FILE_BASIC_INFO basic;
    std::int64_t answer = failureOf(error);
    if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        DWORD kept = basic.FileAttributes;
        basic.FileAttributes = kept & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
            FILE_DISPOSITION_INFO disposition;
            disposition.DeleteFile = TRUE;
            answer = ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                  sizeof disposition)
                         ? 0
                         : failure();
            basic.FileAttributes = kept;
            ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
        }
    }
    ::CloseHandle(file);
    return answer;
}

std::int64_t windowsRemove(const char* path) {
    static wchar_t wide[WideTextSize];
    if (!wideOf(path, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    return removeName(wide);
}

std::int64_t windowsRemoveFolder(const char* path) {
    static wchar_t wide[WideTextSize];
    if (!wideOf(path, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    return ::RemoveDirectoryW(wide) ? 0 : failure();
}

std::int64_t windowsPosition(OsFile file) {
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    if (!::SetFilePointerEx(handleOf(file), zero, &at, FILE_CURRENT)) return failure();
    return at.QuadPart;
}

// A handle opened for plain, waiting I/O cannot wait for a lock with a deadline, so the lock
// is tried again at short, growing intervals.
std::int64_t windowsWaitForLock(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length,
                                int waitMs) {
    std::int64_t deadline = windowsMonotonicMs() + (waitMs < 0 ? 0 : waitMs);
    for (int pause = 1;; pause = pause < 8 ? pause * 2 : 10) {
        std::int64_t result = windowsTryLock(file, kind, offset, length);
        if (result != 1) return result;
        if (windowsMonotonicMs() >= deadline) return 1;
        windowsSleepMs(pause);
    }
}

// Console control events (Ctrl-C, Ctrl-Break, a closed window, a shutdown) arrive on a thread
// of their own, at one handler that startPlatform sets for the whole run: Ctrl-C is the
// interrupt (2), the others end the program as a termination does (15). A program that catches
// them has its handler called and goes on; while they are held an event is only noted, and the
// release delivers it; otherwise the event ends the process at once with the status of a
// program that Ctrl-C ended, whatever it was waiting for, never with 0. The guard makes the test
// of the hold and the end one step, so that no end falls inside a held step.
SRWLOCK stopGuard = SRWLOCK_INIT;
int stopsHeld = 0;
int stopArrived = 0; // the signal of the event held back, or 0
void (*stopHandler)(int) = nullptr;

// With stopGuard held.
void deliverStop(int signal) {
    if (stopHandler != nullptr)
        stopHandler(signal);
    else
        ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

BOOL WINAPI windowsOnConsoleEvent(DWORD event) {
    int signal = event == CTRL_C_EVENT ? 2 : 15;
    ::AcquireSRWLockExclusive(&stopGuard);
    if (stopsHeld > 0) {
        if (stopArrived == 0) stopArrived = signal;
    } else {
        deliverStop(signal);
    }
    ::ReleaseSRWLockExclusive(&stopGuard);
    return TRUE;
}

void windowsHoldStopSignals() {
    ::AcquireSRWLockExclusive(&stopGuard);
    ++stopsHeld;
    ::ReleaseSRWLockExclusive(&stopGuard);
}

void windowsReleaseStopSignals() {
    ::AcquireSRWLockExclusive(&stopGuard);
    if (stopsHeld > 0 && --stopsHeld == 0 && stopArrived != 0) {
        int signal = stopArrived;
        stopArrived = 0;
        deliverStop(signal);
    }
    ::ReleaseSRWLockExclusive(&stopGuard);
}

int windowsProcessorCount() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

struct ThreadStart {
    void (*run)(void*);
    void* argument;
};

DWORD WINAPI windowsThreadMain(LPVOID start) {
    ThreadStart* job = static_cast<ThreadStart*>(start);
    job->run(job->argument);
    std::free(job);
    return 0;
}

std::int64_t windowsStartThread(void (*run)(void*), void* argument) {
    auto* job = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (job == nullptr) return -ENOMEM;
    *job = {run, argument};
    HANDLE thread = ::CreateThread(nullptr, OsThreadStackSize, windowsThreadMain, job,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        std::free(job);
        return -EAGAIN;
    }
    return reinterpret_cast<std::int64_t>(thread);
}

void windowsJoinThread(std::int64_t thread) {
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
}

void* windowsAllocate(std::size_t size) {
    return std::malloc(size);
}

void* windowsReallocate(void* memory, std::size_t size) {
    return std::realloc(memory, size);
}

void windowsRelease(void* memory) {
    std::free(memory);
}

void windowsCatchStopSignals(void (*onStop)(int signal)) {
    ::AcquireSRWLockExclusive(&stopGuard);
    stopHandler = onStop;
    ::ReleaseSRWLockExclusive(&stopGuard);
}

// The status that Windows gives a program that Ctrl-C ended.
void windowsEndBySignal(int) {
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::int64_t windowsLink(const char* existing, const char* newName) {
    static wchar_t wideExisting[WideTextSize];
    static wchar_t wideNew[WideTextSize];
    if (!wideOf(existing, wideExisting, WideTextSize) || !wideOf(newName, wideNew, WideTextSize))
        return failureOf(ERROR_FILENAME_EXCED_RANGE);
    return ::CreateHardLinkW(wideNew, wideExisting, nullptr) ? 0 : failure();
}

// The rename request of SetFileInformationByHandle, laid out as FILE_RENAME_INFO with room for
// the longest name.
struct RenameRequest {
    DWORD flags;
    HANDLE root;
    DWORD nameBytes;
    wchar_t name[WideTextSize];
};
// FileRenameInfoEx and its flags, from Windows 10 on.
constexpr int RenameInfoExClass = 22;
constexpr DWORD RenameReplaceIfExists = 0x1;
constexpr DWORD RenamePosixSemantics = 0x2;

// Gives from the name to with POSIX semantics: a to that others hold open (sharing deletion)
// is replaced all the same and lives on under its other names. 0, or the negated error; the
// error of a system or file system without it is ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED.
std::int64_t replaceOpenFile(const wchar_t* from, const wchar_t* to) {
    static RenameRequest request;
    DWORD length = ::GetFullPathNameW(to, WideTextSize, request.name, nullptr);
    if (length == 0 || length >= WideTextSize) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    HANDLE file = ::CreateFileW(from, DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failure();
    request.flags = RenameReplaceIfExists | RenamePosixSemantics;
    request.root = nullptr;
    request.nameBytes = length * sizeof(wchar_t);
    std::size_t size = offsetof(RenameRequest, name) + (length + 1) * sizeof(wchar_t);
    BOOL renamed = ::SetFileInformationByHandle(
        file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(RenameInfoExClass), &request,
        static_cast<DWORD>(size));
    std::int64_t result = renamed ? 0 : failure();
    ::CloseHandle(file);
    return result;
}

// Replaces a to that others hold open where there is no POSIX rename (older systems, Wine): to
// moves aside to a name of its own, which an open file allows when its handles share deletion,
// from takes the name, and the name set aside is removed. For that moment to names nothing; a
// writer that made a new file there meanwhile keeps it, and from is removed instead.
std::int64_t replaceInSteps(const wchar_t* from, const wchar_t* to) {
    static wchar_t aside[WideTextSize];
    int length = std::swprintf(aside, WideTextSize, L"%ls.%lu.replaced", to,
                               static_cast<unsigned long>(::GetCurrentProcessId()));
    if (length < 0) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    if (!::MoveFileExW(to, aside, MOVEFILE_WRITE_THROUGH)) return failure();
    if (!::MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH)) {
        DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            ::MoveFileExW(aside, to, MOVEFILE_WRITE_THROUGH);
            return failureOf(error);
        }
        removeName(from);
    }
    // A name that a reader still holds goes once it is free; one that cannot go now is what
    // check reports and --repair and the next rotation remove.
    removeName(aside);
    return 0;
}

// The log that a rotation replaces is open (the rotation itself holds its lock on it), which
// only the POSIX form of a rename allows in one step; without it, the replace goes in steps.
std::int64_t windowsReplace(const char* from, const char* to) {
    static wchar_t wideFrom[WideTextSize];
    static wchar_t wideTo[WideTextSize];
    if (!wideOf(from, wideFrom, WideTextSize) || !wideOf(to, wideTo, WideTextSize))
        return failureOf(ERROR_FILENAME_EXCED_RANGE);
    std::int64_t replaced = replaceOpenFile(wideFrom, wideTo);
    if (replaced == 0) return 0;
    if (::MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return failureOf(error);
    return replaceInSteps(wideFrom, wideTo);
}

// A new file takes the access rules of its folder, as the old log did.
std::int64_t windowsCopyOwnership(OsFile, OsFile) {
    return 0;
}

// Windows shares report no change that reaches every station, so a follower polls.
std::int64_t windowsOpenWatch(const char*) {
    return -static_cast<std::int64_t>(ERROR_NOT_SUPPORTED);
}

void windowsWaitForChange(std::int64_t, int waitMs) {
    windowsSleepMs(waitMs);
}

void windowsCloseWatch(std::int64_t) {}

std::int64_t windowsDiagnosticWrite(const char* bytes, std::size_t count) {
    return writeStandard(STD_ERROR_HANDLE, &errorCarry, bytes, count);
}

// The system's text in the seam's code page, as the rest of a message line is.
void windowsErrorText(int error, char* buffer, std::size_t size) {
    if (size == 0) return;
    if (error == ERROR_DELETE_PENDING) {
        std::snprintf(buffer, size, "%s", BeingDeletedText);
        return;
    }
    wchar_t wide[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(error), 0, wide, 512, nullptr);
    // The system's text ends in a line end and often a full stop, which a message line drops.
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' ||
                          wide[length - 1] == L'.' || wide[length - 1] == L' '))
        --length;
    if (length == 0 || narrowOf(wide, static_cast<int>(length), buffer, size) == 0)
        std::snprintf(buffer, size, "system error %d", error);
}

std::int64_t windowsStandardOutputFile() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_DISK)
        return -1;
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(out));
}

bool windowsIsReaderGoneError(int error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
}

// Whether standard output is a pipe whose reading end has been closed. PeekNamedPipe tells a
// broken pipe where the handle allows it; where it answers another error (a writing end without
// the right to read), nothing is known and the next write finds a reader that has gone.
bool standardOutputHungUp() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_PIPE)
        return false;
    if (::PeekNamedPipe(out, nullptr, 0, nullptr, nullptr, nullptr)) return false;
    return windowsIsReaderGoneError(static_cast<int>(::GetLastError()));
}

// No change reports here: the wait is a sleep, in short steps that look at standard output.
std::int64_t windowsWaitForChangeOrHangUp(std::int64_t, int waitMs) {
    constexpr int StepMs = 100;
    for (int waited = 0; waited < waitMs; waited += StepMs) {
        if (standardOutputHungUp()) return 1;
        windowsSleepMs(waitMs - waited < StepMs ? waitMs - waited : StepMs);
    }
    return standardOutputHungUp() ? 1 : 0;
}

void windowsEndReaderGone() {
    ::ExitProcess(141);
}

// No pager on Windows: a console shows tallyset's text through WriteConsoleW, wide characters
// and all, and keeps its own scroll-back, while a pipe to a pager would carry bytes that the
// system's pager (more) reads in the OEM code page, without colours; the text goes to the
// console as it is, as with --no-pager.
std::int64_t windowsStartPager(const char*, bool, const char*) {
    return 1;
}

int windowsAwaitPager() {
    return -1;
}

// The names of the folder that holds path, through a search for every name in it: the folder
// part ends at the last slash, backslash or drive colon ("" for a bare name, the current folder).
std::int64_t windowsListFolderOf(const char* path, void (*onName)(const char* name, void* context),
                                 void* context) {
    std::size_t folder = folderPartLength(path);
    if (folder + 2 > WideTextSize) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    char* pattern = static_cast<char*>(std::malloc(folder + 2));
    if (pattern == nullptr) return failureOf(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(pattern, path, folder);
    pattern[folder] = '*';
    pattern[folder + 1] = '\0';
    wchar_t wide[WideTextSize];
    bool fits = wideOf(pattern, wide, WideTextSize);
    std::free(pattern);
    if (!fits) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(wide, &found);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : failure();
    std::int64_t answer = 0;
    char name[MAX_PATH * 4];
    do {
        narrowOf(found.cFileName, static_cast<int>(std::wcslen(found.cFileName)), name,
                 sizeof name);
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) onName(name, context);
    } while (::FindNextFileW(search, &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) answer = failure();
    ::FindClose(search);
    return answer;
}

// Whether name matches pattern, * for any run of characters and ? for one, case-blind as the
// file system is. Both are in capitals already.
bool matchesWildcards(const wchar_t* pattern, const wchar_t* name) {
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != L'\0') {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*')
        ++pattern;
    return *pattern == L'\0';
}

struct FoundName {
    wchar_t name[MAX_PATH];
};

int compareFound(const void* left, const void* right) {
    const auto* a = static_cast<const FoundName*>(left);
    const auto* b = static_cast<const FoundName*>(right);
    int blind = ::CompareStringOrdinal(a->name, -1, b->name, -1, TRUE);
    if (blind != CSTR_EQUAL) return blind - CSTR_EQUAL;
    return std::wcscmp(a->name, b->name);
}

// cmd hands * and ? to the program. They are read in the last part of a path only, as dir reads
// them; each name found is matched again against the long name alone (the system's search also
// matches short 8.3 names, so that *.log would find name.logs), folders included, as a shell's
// wildcards are, and hidden and system files left out, as dir leaves them, and so are names that
// begin with a dot unless the pattern does.
std::int64_t windowsMatchNames(const char* pattern, void (*onName)(const char* path, void* context),
                               void* context) {
    std::size_t length = std::strlen(pattern);
    std::size_t last = length;
    while (last > 0 && pattern[last - 1] != '/' && pattern[last - 1] != '\\' &&
           pattern[last - 1] != ':')
        --last;
    if (std::strpbrk(pattern + last, "*?") == nullptr) return 0;
    if (std::strcspn(pattern, "*?") < last) return 0; // a wildcard in a folder's name
    static wchar_t wide[WideTextSize];
    if (!wideOf(pattern, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    static wchar_t part[WideTextSize];
    std::size_t partStart = std::wcslen(wide);
    while (partStart > 0 && wide[partStart - 1] != L'/' && wide[partStart - 1] != L'\\' &&
           wide[partStart - 1] != L':')
        --partStart;
    std::wcscpy(part, wide + partStart);
    ::CharUpperBuffW(part, static_cast<DWORD>(std::wcslen(part)));
    WIN32_FIND_DATAW found;
    HANDLE search =
        ::FindFirstFileExW(wide, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0
                                                                              : failureOf(error);
    }
    FoundName* names = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
    std::int64_t answer = 0;
    do {
        FoundName upper;
        std::wcscpy(upper.name, found.cFileName);
        ::CharUpperBuffW(upper.name, static_cast<DWORD>(std::wcslen(upper.name)));
        bool dotName = found.cFileName[0] == L'.';
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 ||
            (dotName && part[0] != L'.') || std::wcscmp(found.cFileName, L".") == 0 ||
            std::wcscmp(found.cFileName, L"..") == 0 || !matchesWildcards(part, upper.name))
            continue;
        if (count == room) {
            room = room == 0 ? 64 : room * 2;
            auto* more = static_cast<FoundName*>(std::realloc(names, room * sizeof(FoundName)));
            if (more == nullptr) {
                answer = failureOf(ERROR_NOT_ENOUGH_MEMORY);
                break;
            }
            names = more;
        }
        std::wcscpy(names[count++].name, found.cFileName);
    } while (::FindNextFileW(search, &found));
    if (answer == 0 && ::GetLastError() != ERROR_NO_MORE_FILES) answer = failure();
    ::FindClose(search);
    if (answer == 0) {
        std::qsort(names, count, sizeof(FoundName), compareFound);
        static char path[WideTextSize * 3];
        std::size_t folder = last < sizeof path ? last : 0;
        std::memcpy(path, pattern, folder);
        for (std::size_t i = 0; i < count; ++i) {
            narrowOf(names[i].name, static_cast<int>(std::wcslen(names[i].name)), path + folder,
                     sizeof path - folder);
            onName(path, context);
        }
        answer = static_cast<std::int64_t>(count);
    }
    std::free(names);
    return answer;
}

// A file that was deleted while others held it open (they share deletion, as every handle of
// the kit does) stays until its last handle closes, and takes with it what is written meanwhile;
// a delete in the POSIX way takes its name at once, and a file without a name goes the same way.
std::int64_t windowsIsBeingDeleted(OsFile file) {
    FILE_STANDARD_INFO info;
    if (!::GetFileInformationByHandleEx(handleOf(file), FileStandardInfo, &info, sizeof info)) {
        // A file system that cannot tell has no such state to report.
        DWORD error = ::GetLastError();
        return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                       error == ERROR_INVALID_FUNCTION
                   ? 0
                   : failureOf(error);
    }
    return info.DeletePending || info.NumberOfLinks == 0 ? 1 : 0;
}

// A console shows every letter through its wide-character calls; the block elements of a bar
// (U+2588 and the eighths U+2589 to U+258F) only where its code page has a place for each, as
// UTF-8 has and 437 has not.
OsConsoleShows windowsConsoleShows(int stream) {
    HANDLE handle = ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (textCodePage != CP_UTF8 || !isConsole(handle)) return OsConsoleShows::notConsole;
    UINT codePage = ::GetConsoleOutputCP();
    if (codePage == CP_UTF8) return OsConsoleShows::lettersAndBlocks;
    static const wchar_t blocks[] = L"\x2588\x2589\x258A\x258B\x258C\x258D\x258E\x258F";
    char bytes[32];
    BOOL lacking = FALSE;
    int made = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, blocks, 8, bytes, sizeof bytes,
                                     nullptr, &lacking);
    return made > 0 && !lacking ? OsConsoleShows::lettersAndBlocks : OsConsoleShows::letters;
}

// A console shows SGR colours once its virtual terminal processing is on (Windows 10 and
// later); where that cannot be turned on, or the handle is no console, no colours.
bool windowsIsColorTerminal(int stream) {
    HANDLE handle = ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Windows takes its command line wide (UTF-16, made UTF-8 for the kit): text is always read as
// characters.
bool windowsTextIsUtf8() {
    return true;
}

// The system's own tables know the characters of the Basic Multilingual Plane, one UTF-16 unit
// each; a character beyond it (or a surrogate) has no case and no class here.
bool isOneUnit(char32_t c) {
    return c < 0x10000 && (c < 0xD800 || c > 0xDFFF);
}

char32_t windowsLowerCharacter(char32_t c) {
    if (!isOneUnit(c)) return c;
    WCHAR unit = static_cast<WCHAR>(c);
    ::CharLowerBuffW(&unit, 1);
    return unit;
}

char32_t windowsUpperCharacter(char32_t c) {
    if (!isOneUnit(c)) return c;
    WCHAR unit = static_cast<WCHAR>(c);
    ::CharUpperBuffW(&unit, 1);
    return unit;
}

bool windowsCharacterIs(OsCharacterClass kind, char32_t c) {
    if (!isOneUnit(c)) return false;
    WCHAR unit = static_cast<WCHAR>(c);
    WORD type = 0;
    if (!::GetStringTypeW(CT_CTYPE1, &unit, 1, &type)) return false;
    bool graph = (type & (C1_ALPHA | C1_DIGIT | C1_PUNCT)) != 0;
    switch (kind) {
    case OsCharacterClass::alnum:
        return (type & (C1_ALPHA | C1_DIGIT)) != 0;
    case OsCharacterClass::alpha:
        return (type & C1_ALPHA) != 0;
    case OsCharacterClass::blank:
        return (type & C1_BLANK) != 0;
    case OsCharacterClass::cntrl:
        return (type & C1_CNTRL) != 0;
    case OsCharacterClass::digit:
        return (type & C1_DIGIT) != 0;
    case OsCharacterClass::graph:
        return graph;
    case OsCharacterClass::lower:
        return (type & C1_LOWER) != 0;
    case OsCharacterClass::print:
        return graph || ((type & C1_SPACE) != 0 && (type & C1_CNTRL) == 0);
    case OsCharacterClass::punct:
        return (type & C1_PUNCT) != 0;
    case OsCharacterClass::space:
        return (type & C1_SPACE) != 0;
    case OsCharacterClass::upper:
        return (type & C1_UPPER) != 0;
    case OsCharacterClass::xdigit:
        return (type & C1_XDIGIT) != 0;
    }
    return false;
}

} // namespace

// Any reparse point counts as a link: a symbolic link, a junction or a mount point all make a
// name stand for another place. Its text is the final path of what it names, where that can be
// had.
std::int64_t windowsSymbolicLinkTarget(const char* path, char* buffer, std::size_t size) {
    wchar_t wide[WideTextSize];
    if (size == 0 || !wideOf(path, wide, WideTextSize))
        return failureOf(ERROR_FILENAME_EXCED_RANGE);
    DWORD attributes = ::GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0
                                                                              : failureOf(error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
    buffer[0] = '\0';
    HANDLE file = ::CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        static wchar_t target[WideTextSize];
        DWORD length = ::GetFinalPathNameByHandleW(file, target, WideTextSize, 0);
        if (length > 0 && length < WideTextSize)
            narrowOf(target, static_cast<int>(length), buffer, size);
        ::CloseHandle(file);
    }
    return 1;
}

std::int64_t windowsNameCount(OsFile file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handleOf(file), &info)) return failure();
    return static_cast<std::int64_t>(info.nNumberOfLinks);
}

// Opens the reparse point itself, not what it names, and refuses it, as it refuses a pipe or a
// device.
std::int64_t windowsOpenNoLink(const char* path, OsAccess access, bool createExclusive) {
    std::int64_t opened =
        openWithFlags(path, access, createExclusive, FILE_FLAG_OPEN_REPARSE_POINT);
    if (opened < 0) return opened;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE file = handleOf(opened);
    bool link =
        ::GetFileType(file) != FILE_TYPE_DISK || ::GetFileInformationByHandle(file, &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0;
    if (!link) return opened;
    ::CloseHandle(file);
    return failureOf(ERROR_CANT_RESOLVE_FILENAME);
}

std::int64_t windowsPathIdentity(const char* path, OsFileIdentity* identity) {
    wchar_t wide[WideTextSize];
    if (!wideOf(path, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    HANDLE file = ::CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failure();
    std::int64_t answer =
        windowsIdentity(static_cast<OsFile>(reinterpret_cast<std::intptr_t>(file)), identity);
    ::CloseHandle(file);
    return answer;
}

// A new file takes the permissions its folder hands down: who may write it is who may write
// there.
std::int64_t windowsKeepWritesToOwner(OsFile) {
    return 0;
}

// A rename within one volume needs no right that a link does not; where the folder's volume is
// another, the link would fail as it does here.
std::int64_t windowsMayRename(OsFile file, const char* path) {
    static wchar_t folder[WideTextSize];
    if (!wideOf(path, folder, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    std::size_t length = folderPartLength(folder);
    if (length + 2 > WideTextSize) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    if (length == 0 || folder[length - 1] == L':') folder[length++] = L'.';
    folder[length] = L'\0';
    HANDLE opened = ::CreateFileW(folder, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return failure();
    BY_HANDLE_FILE_INFORMATION within, held;
    std::int64_t answer = 0;
    if (!::GetFileInformationByHandle(opened, &within) ||
        !::GetFileInformationByHandle(handleOf(file), &held))
        answer = failure();
    else if (within.dwVolumeSerialNumber != held.dwVolumeSerialNumber)
        answer = failureOf(ERROR_NOT_SAME_DEVICE);
    ::CloseHandle(opened);
    return answer;
}

// The folder keeps a name in the case it was made with, whatever case opens it; a rename to the
// name as typed would change it, and a station that does not ignore case would then see another
// file. A path with a wildcard names no one file and is left as it is.
std::int64_t windowsStoredName(const char* path, char* buffer, std::size_t size) {
    static wchar_t wide[WideTextSize];
    if (!wideOf(path, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    std::size_t folder = folderPartLength(wide);
    WIN32_FIND_DATAW found;
    HANDLE search = std::wcspbrk(wide, L"*?") != nullptr ? INVALID_HANDLE_VALUE
                                                         : ::FindFirstFileW(wide, &found);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
        std::size_t length = std::wcslen(found.cFileName);
        // Only the same name in another case: a short 8.3 name stays as typed.
        if (folder + length < WideTextSize &&
            ::CompareStringOrdinal(wide + folder, -1, found.cFileName, -1, TRUE) == CSTR_EQUAL)
            std::memcpy(wide + folder, found.cFileName, (length + 1) * sizeof(wchar_t));
    }
    std::size_t made = oemOf(wide, static_cast<int>(std::wcslen(wide)), buffer, size);
    if (made == 0 || std::strlen(path) != made) {
        // What does not come back whole is kept as typed.
        if (std::strlen(path) >= size) return failureOf(ERROR_FILENAME_EXCED_RANGE);
        std::memcpy(buffer, path, std::strlen(path) + 1);
    }
    return 0;
}

// Files take their folder's access rules: each is the process's own to judge by its folder.
std::int64_t windowsOwner(OsFile, OsFileOwner* owner) {
    owner->user = 0;
    owner->othersMayWrite = false;
    return 0;
}

std::uint64_t windowsUserId() {
    return 0;
}

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01 UTC; the Unix epoch is this many
// seconds after it.
constexpr std::int64_t FileTimeEpochSeconds = 11644473600;
constexpr std::int64_t FileTimeStepsPerSecond = 10000000;

std::int64_t windowsCurrentInstant() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    std::uint64_t steps = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(steps / FileTimeStepsPerSecond) - FileTimeEpochSeconds;
}

bool windowsLocalTimeAt(std::int64_t instant, OsLocalTime* time) {
    // SystemTimeToTzSpecificLocalTime applies the zone's rules for the year of the instant.
    if (instant < -FileTimeEpochSeconds || instant > 253402300799) return false;
    std::uint64_t steps =
        static_cast<std::uint64_t>(instant + FileTimeEpochSeconds) * FileTimeStepsPerSecond;
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    SYSTEMTIME universal;
    SYSTEMTIME local;
    if (!::FileTimeToSystemTime(&utc, &universal)) return false;
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) return false;
    time->year = local.wYear;
    time->month = local.wMonth;
    time->day = local.wDay;
    time->hour = local.wHour;
    time->minute = local.wMinute;
    time->second = local.wSecond > 59 ? 59 : local.wSecond;
    return true;
}
} // namespace

namespace {

OsPathKind windowsPathKind(const char* path) {
    wchar_t wide[WideTextSize];
    if (path[0] == '\0' || !wideOf(path, wide, WideTextSize)) return OsPathKind::none;
    HANDLE file = ::CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD attributes = 0;
        if (!attributesDespite(::GetLastError(), wide, &attributes)) return OsPathKind::none;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OsPathKind::folder;
        if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return OsPathKind::device;
        return OsPathKind::regular;
    }
    DWORD type = ::GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info;
    bool known = type == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (type == FILE_TYPE_CHAR) return OsPathKind::device;
    if (type == FILE_TYPE_PIPE) return OsPathKind::fifo;
    if (!known) return OsPathKind::other;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OsPathKind::folder;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return OsPathKind::device;
    return OsPathKind::regular;
}

std::int64_t windowsStandardInput() {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return -1;
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(in));
}

// wide whole in the seam's code page, or an error when it does not fit: a path cut short would
// name another file.
std::int64_t wholeNarrowOf(const wchar_t* wide, DWORD length, char* buffer, std::size_t size) {
    int need = ::WideCharToMultiByte(textCodePage, 0, wide, static_cast<int>(length), nullptr, 0,
                                     nullptr, nullptr);
    if (need <= 0 || static_cast<std::size_t>(need) >= size)
        return failureOf(ERROR_FILENAME_EXCED_RANGE);
    narrowOf(wide, static_cast<int>(length), buffer, size);
    return 0;
}

// A folder and a file take the rights their folder hands down: the user's own state folder is
// the user's alone.
std::int64_t windowsMakePrivateFolder(const char* path) {
    wchar_t wide[WideTextSize];
    if (!wideOf(path, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    return ::CreateDirectoryW(wide, nullptr) ? 0 : failure();
}

std::int64_t windowsCreatePrivate(const char* path) {
    return openWithFlags(path, OsAccess::readWrite, true, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::int64_t windowsIsPrivate(OsFile) {
    return 1;
}

std::int64_t windowsFullPath(const char* path, char* buffer, std::size_t size) {
    wchar_t wide[WideTextSize];
    if (!wideOf(path, wide, WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    wchar_t full[WideTextSize];
    DWORD length = ::GetFullPathNameW(wide, WideTextSize, full, nullptr);
    if (length == 0) return failure();
    if (length >= static_cast<DWORD>(WideTextSize)) return failureOf(ERROR_FILENAME_EXCED_RANGE);
    return wholeNarrowOf(full, length, buffer, size);
}

std::int64_t windowsStateFolder(char* buffer, std::size_t size) {
    wchar_t wide[WideTextSize];
    DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", wide, WideTextSize);
    if (length == 0 || length >= static_cast<DWORD>(WideTextSize))
        return failureOf(ERROR_PATH_NOT_FOUND);
    return wholeNarrowOf(wide, length, buffer, size);
}

} // namespace

const PlatformCalls nativePlatform = {
    // Console
    .consoleWrite = windowsConsoleWrite,
    .ringBell = windowsRingBell,
    .exitProcess = windowsExitProcess,

    // Command line and settings
    .commandTail = windowsCommandTail,
    .namesIgnoreCase = windowsNamesIgnoreCase,
    .setting = windowsSetting,
    .textsInUtf8 = windowsTextsInUtf8,
    .commandArguments = windowsCommandArguments,

    // Files
    .open = windowsOpen,
    .openNoLink = windowsOpenNoLink,
    .close = windowsClose,
    .readAt = windowsReadAt,
    .writeAt = windowsWriteAt,
    .append = windowsAppend,
    .position = windowsPosition,
    .size = windowsSize,
    .truncate = windowsTruncate,
    .sync = windowsSync,
    .syncFolderOf = windowsSyncFolderOf,
    .identity = windowsIdentity,
    .pathIdentity = windowsPathIdentity,
    .isRegularFile = windowsIsRegularFile,
    .nameCount = windowsNameCount,
    .isExistsError = windowsIsExistsError,
    .isNotFoundError = windowsIsNotFoundError,
    .isBeingDeleted = windowsIsBeingDeleted,

    // Files read as streams
    .openStream = windowsOpenStream,
    .readStream = windowsReadStream,

    // Names and links
    .place = windowsPlace,
    .remove = windowsRemove,
    .removeFolder = windowsRemoveFolder,
    .link = windowsLink,
    .replace = windowsReplace,
    .symbolicLinkTarget = windowsSymbolicLinkTarget,
    .mayRename = windowsMayRename,
    .storedName = windowsStoredName,
    .listFolderOf = windowsListFolderOf,
    .matchNames = windowsMatchNames,

    // Permissions
    .copyOwnership = windowsCopyOwnership,
    .keepWritesToOwner = windowsKeepWritesToOwner,
    .owner = windowsOwner,
    .userId = windowsUserId,

    // Locks
    .tryLock = windowsTryLock,
    .waitForLock = windowsWaitForLock,
    .unlock = windowsUnlock,

    // Clock
    .localTime = windowsLocalTime,
    .monotonicMs = windowsMonotonicMs,
    .sleepMs = windowsSleepMs,
    .currentInstant = windowsCurrentInstant,
    .localTimeAt = windowsLocalTimeAt,

    // Identity
    .nodeAddress = windowsNodeAddress,
    .connectionNumber = windowsConnectionNumber,
    .loginNameAt = windowsLoginNameAt,
    .processId = windowsProcessId,

    // Sockets
    .connectTcp = windowsConnectTcp,
    .socketSend = windowsSocketSend,
    .socketReceive = windowsSocketReceive,
    .socketWait = windowsSocketWait,
    .closeSocket = windowsCloseSocket,
    .hostName = windowsHostName,

    // Libraries that only some runs need
    .openLibrary = windowsOpenLibrary,
    .librarySymbol = windowsLibrarySymbol,

    // Threads and memory
    .processorCount = windowsProcessorCount,
    .startThread = windowsStartThread,
    .joinThread = windowsJoinThread,
    .allocate = windowsAllocate,
    .reallocate = windowsReallocate,
    .release = windowsRelease,

    // Signals
    .holdStopSignals = windowsHoldStopSignals,
    .releaseStopSignals = windowsReleaseStopSignals,
    .catchStopSignals = windowsCatchStopSignals,
    .endBySignal = windowsEndBySignal,

    // Watching
    .openWatch = windowsOpenWatch,
    .waitForChange = windowsWaitForChange,
    .closeWatch = windowsCloseWatch,

    // Standard output as a file
    .standardOutputFile = windowsStandardOutputFile,

    // Standard output's reader
    .isReaderGoneError = windowsIsReaderGoneError,
    .waitForChangeOrHangUp = windowsWaitForChangeOrHangUp,
    .endReaderGone = windowsEndReaderGone,

    // Pager
    .startPager = windowsStartPager,
    .awaitPager = windowsAwaitPager,

    // Diagnostics
    .diagnosticWrite = windowsDiagnosticWrite,
    .errorText = windowsErrorText,

    // Terminals
    .isColorTerminal = windowsIsColorTerminal,
    .consoleShows = windowsConsoleShows,

    // Characters
    .textIsUtf8 = windowsTextIsUtf8,
    .lowerCharacter = windowsLowerCharacter,
    .upperCharacter = windowsUpperCharacter,
    .characterIs = windowsCharacterIs,

    // A log given on the command line
    .pathKind = windowsPathKind,
    .standardInput = windowsStandardInput,

    // Secrets kept by their owner alone
    .makePrivateFolder = windowsMakePrivateFolder,
    .createPrivate = windowsCreatePrivate,
    .isPrivate = windowsIsPrivate,
    .fullPath = windowsFullPath,
    .stateFolder = windowsStateFolder,
};

PlatformCalls platform = nativePlatform;

const OsErrorCodes osError = {
    .io = ERROR_GEN_FAILURE,
    .noSpace = ERROR_DISK_FULL,
    .timedOut = ERROR_TIMEOUT,
    .badHandle = ERROR_INVALID_HANDLE,
    .tooManyFiles = ERROR_TOO_MANY_OPEN_FILES,
    .invalid = ERROR_INVALID_PARAMETER,
    .noMemory = ERROR_NOT_ENOUGH_MEMORY,
    .exists = ERROR_FILE_EXISTS,
    .crossDevice = ERROR_NOT_SAME_DEVICE,
    .beingDeleted = ERROR_DELETE_PENDING,
    .wouldBlock = WSAEWOULDBLOCK,
};

namespace {

// Whether handle is no open handle at all: none was given, or the one given is closed.
bool isMissingHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    ::SetLastError(NO_ERROR);
    return ::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE;
}

} // namespace

// A drive without a medium answers with an error, not with a dialog that waits for someone. A
// program started without standard input, output or error (a scheduler's, a service's) gets the
// null device in its place, as on Linux, and ends with OsStartFailedStatus, touching nothing,
// where that cannot be had. Console control events reach the one handler from here on.
void startPlatform() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (!isMissingHandle(::GetStdHandle(stream))) continue;
        HANDLE null =
            ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (null == INVALID_HANDLE_VALUE || !::SetStdHandle(stream, null))
            ::ExitProcess(OsStartFailedStatus);
    }
    ::SetConsoleCtrlHandler(windowsOnConsoleEvent, TRUE);
}
