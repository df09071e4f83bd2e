#include "gzipsource.h"

#include "logrecord.h"
#include "zlibmemory.h"

#include <cstring>

namespace {

constexpr std::size_t InChunk = std::size_t{256} * 1024;
constexpr std::size_t OutChunk = std::size_t{1} << 20;

// One inflation of a gzip file, from its start: its stream, its buffers, where it stands.
struct Inflater {
    OsFile from;
    z_stream stream;
    unsigned char* in;
    unsigned char* out;
    std::int64_t readAt; // the next byte of the file to read
    bool atEnd;          // the file's end was read
    bool open;
    bool done;          // the result's end is told
    std::int64_t empty; // the dense bytes without an entry, in a row
    GzipRead result;
};

void finish(Inflater* inflater, GzipEnd end) {
    inflater->result.end = end;
    inflater->done = true;
}

bool startInflater(Inflater* inflater, OsFile from) {
    *inflater = Inflater{};
    inflater->from = from;
    inflater->result.compressedSize = platform.size(from);
    inflater->in = static_cast<unsigned char*>(platform.allocate(InChunk));
    inflater->out = static_cast<unsigned char*>(platform.allocate(OutChunk));
    useSeamMemory(&inflater->stream);
    // 16 + 15: the gzip wrapper only, with the largest window.
    if (inflater->in == nullptr || inflater->out == nullptr ||
        inflateInit2(&inflater->stream, 16 + MAX_WBITS) != Z_OK) {
        finish(inflater, GzipEnd::failed);
        inflater->result.error = osError.noMemory;
        return false;
    }
    inflater->open = true;
    return true;
}

void endInflater(Inflater* inflater) {
    if (inflater->open) inflateEnd(&inflater->stream);
    platform.release(inflater->in);
    platform.release(inflater->out);
    inflater->in = nullptr;
    inflater->out = nullptr;
    inflater->open = false;
}

// Reads the next bytes of the file behind the input left, which goes to the front of the buffer
// first. false when a read failed (told in the result).
bool readMore(Inflater* inflater) {
    z_stream& stream = inflater->stream;
    std::size_t left = stream.avail_in;
    if (left > 0) std::memmove(inflater->in, stream.next_in, left);
    std::int64_t got =
        platform.readAt(inflater->from, inflater->in + left, InChunk - left, inflater->readAt);
    if (got < 0) {
        finish(inflater, GzipEnd::failed);
        inflater->result.error = static_cast<int>(-got);
        return false;
    }
    if (got == 0) inflater->atEnd = true;
    inflater->readAt += got;
    stream.next_in = inflater->in;
    stream.avail_in = static_cast<uInt>(left + static_cast<std::size_t>(got));
    return true;
}

// Reads more of the file when no input is left. false when a read failed (told in the result).
bool fillInput(Inflater* inflater) {
    return inflater->stream.avail_in > 0 || inflater->atEnd || readMore(inflater);
}

std::int64_t takenIn(const Inflater* inflater) {
    return inflater->readAt - static_cast<std::int64_t>(inflater->stream.avail_in);
}

// What a member's end leaves: another member (its magic), the file's end, or bytes that are no
// member. Answers true to go on with the next member; else the result says how it ended.
bool afterMember(Inflater* inflater) {
    z_stream& stream = inflater->stream;
    if (!fillInput(inflater)) return false;
    if (stream.avail_in == 0) {
        finish(inflater, GzipEnd::whole);
        return false;
    }
    // The magic's second byte may be in the next read.
    if (stream.avail_in == 1 && !inflater->atEnd && !readMore(inflater)) return false;
    if (stream.avail_in < 2 || stream.next_in[0] != 0x1f || stream.next_in[1] != 0x8b) {
        finish(inflater, GzipEnd::damaged);
        inflater->result.why = "bytes after the last member that are no gzip member";
        return false;
    }
    inflateReset(&stream);
    return true;
}

// Inflates the next bytes into the output buffer: answers how many came out (0 at the end, the
// result then told), or -1 when the inflation ended (told in the result).
std::int64_t inflateSome(Inflater* inflater) {
    z_stream& stream = inflater->stream;
    for (;;) {
        if (!fillInput(inflater)) return -1;
        if (stream.avail_in == 0) {
            finish(inflater, GzipEnd::cutShort);
            return -1;
        }
        stream.next_out = inflater->out;
        stream.avail_out = static_cast<uInt>(OutChunk);
        int said = inflate(&stream, Z_NO_FLUSH);
        auto produced = static_cast<std::int64_t>(OutChunk - stream.avail_out);
        if (said == Z_STREAM_END) {
            inflater->result.checked = inflater->result.inflated + produced;
            if (!afterMember(inflater)) return produced > 0 ? produced : 0;
            if (produced > 0) return produced;
            continue;
        }
        if (said == Z_DATA_ERROR || said == Z_NEED_DICT) {
            const char* why = stream.msg != nullptr ? stream.msg : "invalid deflate data";
            bool check = std::strcmp(why, "incorrect data check") == 0 ||
                         std::strcmp(why, "incorrect length check") == 0;
            finish(inflater, check ? GzipEnd::badCheck : GzipEnd::damaged);
            inflater->result.why = check ? "its check does not match" : why;
            return produced > 0 ? produced : -1;
        }
        if (said == Z_MEM_ERROR) {
            finish(inflater, GzipEnd::failed);
            inflater->result.error = osError.noMemory;
            return -1;
        }
        if (produced > 0) return produced;
        // Z_BUF_ERROR or Z_OK without output: more input is needed.
        if (stream.avail_in > 0) {
            finish(inflater, GzipEnd::damaged);
            inflater->result.why = "deflate data that goes nowhere";
            return -1;
        }
    }
}

// Whether an entry begins anywhere in the count bytes.
bool holdsEntryStart(const unsigned char* bytes, std::size_t count) {
    if (count < LogRecordSize) return false;
    const unsigned char* at = bytes;
    const unsigned char* stop = bytes + (count - LogRecordSize + 1);
    while (at < stop) {
        const void* hit =
            std::memchr(at, LogRecordVersion & 0xFF, static_cast<std::size_t>(stop - at));
        if (hit == nullptr) return false;
        at = static_cast<const unsigned char*>(hit);
        if (beginsEntry(at)) return true;
        ++at;
    }
    return false;
}

// Whether the bytes just inflated, out of the input taken since the last look, are one more
// stretch of a bomb: dense beyond any log and without an entry; ends the inflation once
// GzipMostEmptyBytes are.
bool expandsTooFar(Inflater* inflater, std::int64_t produced, std::int64_t taken) {
    if (produced / GzipDenseExpansion < taken ||
        holdsEntryStart(inflater->out, static_cast<std::size_t>(produced))) {
        inflater->empty = 0;
        return false;
    }
    inflater->empty += produced;
    return inflater->empty >= GzipMostEmptyBytes;
}

} // namespace

bool beginsAsGzip(OsFile file) {
    unsigned char magic[2];
    return platform.readAt(file, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

GzipRead inflateInto(OsFile from, OsFile to, std::int64_t limit) {
    Inflater inflater;
    if (startInflater(&inflater, from)) {
        std::int64_t lookedAt = 0;
        while (!inflater.done) {
            if (limit >= 0 && inflater.result.inflated >= limit) {
                finish(&inflater, GzipEnd::whole);
                break;
            }
            std::int64_t produced = inflateSome(&inflater);
            if (produced <= 0) break;
            std::int64_t want = limit >= 0 && limit - inflater.result.inflated < produced
                                    ? limit - inflater.result.inflated
                                    : produced;
            for (std::int64_t done = 0; done < want;) {
                std::int64_t wrote =
                    platform.writeAt(to, inflater.out + done, static_cast<std::size_t>(want - done),
                                     inflater.result.inflated + done);
                if (wrote <= 0) {
                    finish(&inflater, GzipEnd::failed);
                    inflater.result.error = wrote < 0 ? static_cast<int>(-wrote) : osError.noSpace;
                    want = done;
                    break;
                }
                done += wrote;
            }
            inflater.result.inflated += want;
            if (inflater.result.checked > inflater.result.inflated)
                inflater.result.checked = inflater.result.inflated;
            std::int64_t taken = takenIn(&inflater) - lookedAt;
            lookedAt += taken;
            if (!inflater.done && expandsTooFar(&inflater, want, taken))
                finish(&inflater, GzipEnd::tooLarge);
        }
    }
    inflater.result.compressedRead = takenIn(&inflater);
    endInflater(&inflater);
    return inflater.result;
}

std::int64_t inflateHead(OsFile from, unsigned char* bytes, std::int64_t count) {
    Inflater inflater;
    std::int64_t got = 0;
    if (startInflater(&inflater, from)) {
        while (got < count && !inflater.done) {
            std::int64_t produced = inflateSome(&inflater);
            if (produced <= 0) break;
            std::int64_t take = produced < count - got ? produced : count - got;
            std::memcpy(bytes + got, inflater.out, static_cast<std::size_t>(take));
            got += take;
        }
        if (inflater.result.end == GzipEnd::failed) got = -1;
    } else {
        got = -1;
    }
    endInflater(&inflater);
    return got;
}
