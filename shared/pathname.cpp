#include "pathname.h"

#include "platform.h"

#include <cstring>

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

const char* notLogText(OsPathKind kind) {
    switch (kind) {
    case OsPathKind::none:
        return "no such log file";
    case OsPathKind::folder:
        return "a folder, not a log file";
    case OsPathKind::fifo:
        return "a FIFO (named pipe), not a log file";
    case OsPathKind::device:
        return "a device, not a log file";
    case OsPathKind::regular:
    case OsPathKind::other:
        break;
    }
    return "not a regular file, so not a log file";
}
