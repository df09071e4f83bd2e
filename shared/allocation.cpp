#include "allocation.h"

#include "platform.h"

#include <cstdint>
#include <cstring>

char* copyText(const char* text, std::size_t length) {
    if (length == SIZE_MAX) return nullptr;
    char* copy = static_cast<char*>(platform.allocate(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void* allocateZeroed(std::size_t count, std::size_t itemSize) {
    if (itemSize != 0 && count > SIZE_MAX / itemSize) return nullptr;
    void* memory = platform.allocate(count * itemSize);
    if (memory != nullptr) std::memset(memory, 0, count * itemSize);
    return memory;
}

bool growArray(void** items, std::size_t* room, std::size_t itemSize, std::size_t least) {
    if (*room >= least) return true;
    std::size_t grown = *room > SIZE_MAX / 2 ? least : *room * 2;
    if (grown < least) grown = least;
    if (itemSize != 0 && grown > SIZE_MAX / itemSize) return false;
    void* moved = platform.reallocate(*items, grown * itemSize);
    if (moved == nullptr) return false;
    *items = moved;
    *room = grown;
    return true;
}
