#include "pathname.h"

#include "platform.h"

#include <cstdlib>
#include <cstring>

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\' || c == ':';
}

// The identity of the folder that holds path: its folder part with "." after it, which names
// the folder itself for "/abs/", "c:\r\", a drive's own folder "C:" and the current folder "".
bool folderIdentity(const char* path, OsFileIdentity* identity) {
    std::size_t folder = folderPartLength(path);
    char* name = static_cast<char*>(std::malloc(folder + 2));
    if (name == nullptr) return false;
    std::memcpy(name, path, folder);
    name[folder] = '.';
    name[folder + 1] = '\0';
    bool known = platform.pathIdentity(name, identity) == 0;
    std::free(name);
    return known;
}

} // namespace

std::size_t folderPartLength(const char* path) {
    std::size_t folder = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i)
        if (isSeparator(path[i])) folder = i + 1;
    return folder;
}

bool sameFolder(const char* a, const char* b) {
    OsFileIdentity first{};
    OsFileIdentity second{};
    return folderIdentity(a, &first) && folderIdentity(b, &second) &&
           first.device == second.device && first.inode == second.inode;
}
