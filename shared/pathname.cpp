#include "pathname.h"

#include "platform.h"

#include <cstring>
#include <iterator>

namespace {

// The identity of the folder that holds path: its folder part with "." after it, which names
// the folder itself for "/abs/", "c:\r\", a drive's own folder "C:" and the current folder "".
bool folderIdentity(const char* path, OsFileIdentity* identity) {
    std::size_t folder = folderPartLength(path);
    char* name = static_cast<char*>(platform.allocate(folder + 2));
    if (name == nullptr) return false;
    std::memcpy(name, path, folder);
    name[folder] = '.';
    name[folder + 1] = '\0';
    bool known = platform.pathIdentity(name, identity) == 0;
    platform.release(name);
    return known;
}

} // namespace

char* nameBeside(const char* path, const char* suffix) {
    std::size_t folder = folderPartLength(path);
    std::size_t length = std::strlen(path);
    std::size_t tail = std::strlen(suffix);
    char* name = static_cast<char*>(platform.allocate(length + 1 + tail + 1));
    if (name == nullptr) return nullptr;
    std::memcpy(name, path, folder);
    name[folder] = '.';
    std::memcpy(name + folder + 1, path + folder, length - folder);
    std::memcpy(name + length + 1, suffix, tail + 1);
    return name;
}

char* joinToFolderOf(const char* path, const char* name, std::size_t length) {
    std::size_t folder = folderPartLength(path);
    char* joined = static_cast<char*>(platform.allocate(folder + length + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, path, folder);
    std::memcpy(joined + folder, name, length);
    joined[folder + length] = '\0';
    return joined;
}

bool sameFolder(const char* a, const char* b) {
    OsFileIdentity first{};
    OsFileIdentity second{};
    return folderIdentity(a, &first) && folderIdentity(b, &second) &&
           first.device == second.device && first.inode == second.inode;
}

namespace {

// What stands at a name, in OsPathKind's order, in the words of a command that wants a log there
// and of one that writes lines there (null: a file, or nothing yet, takes lines).
struct KindWords {
    const char* notLog;
    const char* notOutput;
};
constexpr KindWords WordsOfKind[] = {
    {"no such log file", nullptr},
    {"not a regular file, so not a log file", nullptr},
    {"a folder, not a log file", "a folder, not a file that lines can be written to"},
    {"a FIFO (named pipe), not a log file",
     "a FIFO (named pipe), not a file that lines can be written to"},
    {"a device, not a log file", "a device, not a file that lines can be written to"},
    {"not a regular file, so not a log file",
     "not a regular file, so not one that lines can be written to"},
};
static_assert(std::size(WordsOfKind) == static_cast<std::size_t>(OsPathKind::other) + 1);

} // namespace

const char* notLogText(OsPathKind kind) {
    return WordsOfKind[static_cast<std::size_t>(kind)].notLog;
}

const char* notOutputText(OsPathKind kind) {
    return WordsOfKind[static_cast<std::size_t>(kind)].notOutput;
}
