// The folder part of a path, the one rule for the kit's texts and for the system's own (the
// Windows seam's wide names): what stands up to its last slash, backslash or drive colon
// ("C:r.log"), on every platform, since a path from a Windows station may be read anywhere.
// Free of every header but the size type's, so that the seam may use it too.
#pragma once

#include <cstddef>

// The length of path's folder part, its last separator included; 0 for a bare name.
template <class C> std::size_t folderPartLength(const C* path) {
    std::size_t folder = 0;
    for (std::size_t i = 0; path[i] != C{0}; ++i)
        if (path[i] == C{'/'} || path[i] == C{'\\'} || path[i] == C{':'}) folder = i + 1;
    return folder;
}
