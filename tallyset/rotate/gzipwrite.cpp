#include "gzipwrite.h"

#include "ordered.h" // readWhole
#include "zlibmemory.h"

namespace {

// One worker: its block of the source, deflated into a member of its own.
struct Deflater {
    OsFile source;
    std::int64_t offset;
    std::int64_t count; // the block's bytes; 0: no block in this round
    unsigned char* in;
    unsigned char* out;
    std::size_t outRoom;
    std::size_t made; // the member's bytes in out
    std::int64_t error;
    std::int64_t thread;
};

// Deflates the worker's block into one gzip member: a gzip header of zlib's, the deflate data
// to its last block, the CRC-32 and the length.
void deflateBlock(void* argument) {
    auto* deflater = static_cast<Deflater*>(argument);
    deflater->made = 0;
    std::int64_t got = readWhole(deflater->source, deflater->in, deflater->count, deflater->offset);
    if (got != deflater->count) {
        deflater->error = got < 0 ? got : -osError.io;
        return;
    }
    z_stream stream{};
    useSeamMemory(&stream);
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        deflater->error = -osError.noMemory;
        return;
    }
    stream.next_in = deflater->in;
    stream.avail_in = static_cast<uInt>(deflater->count);
    stream.next_out = deflater->out;
    stream.avail_out = static_cast<uInt>(deflater->outRoom);
    int said = deflate(&stream, Z_FINISH);
    deflater->made = deflater->outRoom - stream.avail_out;
    deflateEnd(&stream);
    // The room is deflateBound's, so that one call ends the member.
    if (said != Z_STREAM_END) deflater->error = -osError.io;
}

std::int64_t writeAllAt(OsFile to, const unsigned char* bytes, std::size_t count,
                        std::int64_t offset) {
    for (std::size_t done = 0; done < count;) {
        std::int64_t n = platform.writeAt(to, bytes + done, count - done,
                                          offset + static_cast<std::int64_t>(done));
        if (n < 0) return n;
        if (n == 0) return -osError.noSpace;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

std::int64_t writeGzip(OsFile source, std::int64_t count, OsFile to) {
    std::int64_t blocks = count > 0 ? (count + GzipBlockBytes - 1) / GzipBlockBytes : 1;
    int workers = platform.processorCount();
    if (workers > OrderedMaxWorkers) workers = OrderedMaxWorkers;
    if (workers < 1) workers = 1;
    if (workers > blocks) workers = static_cast<int>(blocks);
    // The bound of one block's member, from a stream with the gzip wrapper.
    z_stream bound{};
    useSeamMemory(&bound);
    if (deflateInit2(&bound, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return -osError.noMemory;
    std::size_t outRoom = deflateBound(&bound, static_cast<uLong>(GzipBlockBytes));
    deflateEnd(&bound);
    Deflater crew[OrderedMaxWorkers] = {};
    int equipped = 0;
    for (; equipped < workers; ++equipped) {
        Deflater& one = crew[equipped];
        one.source = source;
        one.outRoom = outRoom;
        one.in = static_cast<unsigned char*>(platform.allocate(GzipBlockBytes));
        one.out = static_cast<unsigned char*>(platform.allocate(outRoom));
        if (one.in == nullptr || one.out == nullptr) {
            platform.release(one.in);
            platform.release(one.out);
            one.in = one.out = nullptr;
            break;
        }
    }
    std::int64_t result = equipped == 0 ? -osError.noMemory : 0;
    std::int64_t written = 0;
    // Round after round, a block a worker; the calling thread deflates the first block of each
    // round itself, and the members are written in their order once all of the round's are made.
    for (std::int64_t next = 0; result == 0 && next < blocks;) {
        int round = 0;
        for (; round < equipped && next < blocks; ++round, ++next) {
            Deflater& one = crew[round];
            one.offset = next * GzipBlockBytes;
            one.count = count - one.offset < GzipBlockBytes ? count - one.offset : GzipBlockBytes;
            one.error = 0;
            one.thread = round == 0 ? -1 : platform.startThread(deflateBlock, &one);
            if (round > 0 && one.thread < 0) deflateBlock(&one); // no thread: done here
        }
        deflateBlock(&crew[0]);
        for (int i = 1; i < round; ++i)
            if (crew[i].thread >= 0) platform.joinThread(crew[i].thread);
        for (int i = 0; i < round && result == 0; ++i) {
            result = crew[i].error;
            if (result == 0) result = writeAllAt(to, crew[i].out, crew[i].made, written);
            written += static_cast<std::int64_t>(crew[i].made);
        }
    }
    for (int i = 0; i < equipped; ++i) {
        platform.release(crew[i].in);
        platform.release(crew[i].out);
    }
    return result;
}
