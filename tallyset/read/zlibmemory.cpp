/*
 * Hands zlib two stateless callbacks, so a stream's memory comes from and returns to the seam.
 */
#include "zlibmemory.h"

#include "platform.h"

#include <cstddef>

namespace {

voidpf zlibAllocate(voidpf, uInt items, uInt size) {
    // Widened before multiplying, since a product taken in uInt could wrap and ask for too little.
    return platform.allocate(static_cast<std::size_t>(items) * size);
}

void zlibRelease(voidpf, voidpf memory) {
    platform.release(memory);
}

} // namespace

void useSeamMemory(z_stream* stream) {
    stream->zalloc = zlibAllocate;
    stream->zfree = zlibRelease;
    stream->opaque = nullptr;
}
