/*
 * Builds numbered names in the first folder the environment gives and creates the first one not
 * yet taken.
 */
#include "scratch.h"

#include "platform.h"

#include <cstdio>
#include <initializer_list>

const char* scratchFolder() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = platform.setting(name);
        // A variable set but empty is passed over; an empty folder would put the file in the root.
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

ScratchMade createScratch(const char* kind, char* path, std::size_t size, FileHandle* file,
                          int* error) {
    const char* folder = scratchFolder();
    *file = noFile;
    *error = 0;
    for (int copy = 0; copy < 100; ++copy) {
        int length = std::snprintf(path, size, "%s/tallyset-%s-%lld-%d", folder, kind,
                                   static_cast<long long>(platform.processId()), copy);
        // snprintf's length leaves out the zero byte: with size 4096, 4095 fits and 4096 is cut.
        if (length < 0 || static_cast<std::size_t>(length) >= size) return ScratchMade::nameTooLong;
        *file = createNew(path, 0);
        if (*file != noFile) return ScratchMade::made;
        // Only a taken name leads to the next number.
        if (!platform.isExistsError(lastError())) {
            *error = lastError();
            return ScratchMade::failed;
        }
    }
    return ScratchMade::noFreeName;
}
