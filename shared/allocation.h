// Memory for the library's texts and lists, had through the seam (platform.allocate,
// platform.reallocate) and given back with platform.release.
//
// Errors at this boundary: a text that cannot be had is a null pointer; a list that cannot grow
// answers false and stays as it was. Nothing here prints.
#pragma once

#include <cstddef>

// The length bytes of text and a zero byte after them, in memory of their own; null when there
// is no memory.
char* copyText(const char* text, std::size_t length);

// count items of itemSize bytes, every byte zero; null when there is no memory or the size
// would overflow.
void* allocateZeroed(std::size_t count, std::size_t itemSize);

// Gives *items (an array of *room items of itemSize bytes, or null with *room 0) room for least
// items at least: twice its room, or least when that is more, its items kept. false when the
// memory cannot be had or its size would overflow: *items and *room are then as they were.
bool growArray(void** items, std::size_t* room, std::size_t itemSize, std::size_t least);

// The item after the count items of *items (of *room), grown through growArray when it is full:
// the place for one more, or null when the list cannot grow (it stays as it was).
template <class T> T* roomForOne(T** items, std::size_t count, std::size_t* room) {
    void* grown = *items;
    if (count == *room && !growArray(&grown, room, sizeof(T), count + 1)) return nullptr;
    *items = static_cast<T*>(grown);
    return *items + count;
}
