#include "logcreate.h"

#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Hidden names taken by a file of another run (another station may have the same process
// number) are passed over; so many in a row mean something else is wrong.
constexpr unsigned MaxAttempts = 64;

bool isSeparator(char c) {
    return c == '/' || c == '\\' || c == ':';
}

// Writes all count bytes from the start of file; 0, or the negated error.
std::int64_t writeAll(OsFile file, const unsigned char* bytes, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t n =
            platform.writeAt(file, bytes + done, static_cast<std::size_t>(count - done), done);
        if (n < 0) return n;
        if (n == 0) return -osError.io; // a write that makes no way
        done += n;
    }
    return 0;
}

int errorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : 0;
}

} // namespace

int hiddenNameBeside(const char* path, std::int64_t process, unsigned attempt, char* name,
                     std::size_t size) {
    std::size_t length = std::strlen(path);
    std::size_t folder = length;
    while (folder > 0 && !isSeparator(path[folder - 1]))
        --folder;
    std::size_t base = length - folder;
    if (base > HiddenNameBaseLength) base = HiddenNameBaseLength;
    int tail = std::snprintf(nullptr, 0, ".%lld.%u.new", static_cast<long long>(process), attempt);
    std::size_t need = folder + 1 + base + static_cast<std::size_t>(tail) + 1;
    if (tail < 0 || need > size) return 0;
    std::memcpy(name, path, folder);
    name[folder] = '.';
    std::memcpy(name + folder + 1, path + folder, base);
    std::snprintf(name + folder + 1 + base, size - folder - 1 - base, ".%lld.%u.new",
                  static_cast<long long>(process), attempt);
    return 1;
}

WholeCreate createWholeFile(const char* path, const void* bytes, std::int64_t count, int* error) {
    *error = 0;
    std::size_t size = std::strlen(path) + HiddenNameBaseLength + 48;
    char* hidden = static_cast<char*>(std::malloc(size));
    if (hidden == nullptr) {
        *error = osError.noMemory;
        return WholeCreate::notCreated;
    }
    static unsigned attempt = 0;
    std::int64_t file = -1;
    for (unsigned tries = 0; tries < MaxAttempts; ++tries) {
        if (hiddenNameBeside(path, platform.processId(), attempt++, hidden, size) == 0) break;
        file = platform.openFile(hidden, OsAccess::writeOnly, true);
        if (file >= 0 || !platform.isExistsError(errorOf(file))) break;
    }
    if (file < 0) {
        *error = errorOf(file);
        std::free(hidden);
        return WholeCreate::notCreated;
    }

    std::int64_t result = writeAll(file, static_cast<const unsigned char*>(bytes), count);
    if (result == 0) result = platform.syncFile(file);
    std::int64_t closed = platform.closeFile(file);
    if (result == 0) result = closed;
    bool written = result == 0;
    if (written) result = platform.placeFile(hidden, path);
    if (result != 0) {
        platform.removeFile(hidden);
        std::free(hidden);
        *error = errorOf(result);
        if (result == 1) return WholeCreate::cannotLink;
        if (!written) return WholeCreate::notWritten;
        return platform.isExistsError(*error) ? WholeCreate::nameTaken : WholeCreate::notPlaced;
    }
    std::free(hidden);
    result = platform.syncDirectoryOf(path);
    if (result != 0) {
        *error = errorOf(result);
        return WholeCreate::notDurable;
    }
    return WholeCreate::created;
}

int cutOwnBytes(OsFile file, std::int64_t end, std::int64_t count) {
    if (count <= 0) return 1;
    if (end < count || platform.fileSize(file) != end) return 0;
    return platform.truncateFile(file, end - count) == 0 ? 1 : 0;
}
