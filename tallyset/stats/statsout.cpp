// The output of tallyset stats as statsout.h describes it.
#include "statsout.h"

#include "frame.h"
#include "pager.h"
#include "platform.h"
#include "status.h"

#include <cstring>

namespace {

constexpr std::size_t BlockSize = std::size_t{1} << 16;

// The error of a write of count bytes that answered wrote: its own, or io for one that made no
// way; 0 when all of it was written.
std::int64_t writeFailure(std::int64_t wrote, std::size_t count) {
    if (wrote == static_cast<std::int64_t>(count)) return 0;
    return wrote < 0 ? wrote : -osError.io;
}

// Writes count bytes to an open file at its position, through short writes.
std::int64_t writeAll(OsFile file, const char* bytes, std::size_t count) {
    while (count > 0) {
        std::int64_t wrote = platform.append(file, bytes, count);
        if (wrote <= 0) return writeFailure(wrote, count);
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

void fail(StatsOut* out, std::int64_t error) {
    out->failed = true;
    complainOfError(out->path, static_cast<int>(-error));
}

bool flushBlock(StatsOut* out) {
    if (out->failed) return false;
    if (out->used == 0) return true;
    std::size_t count = out->used;
    out->used = 0;
    if (out->kind == StatsOutKind::standard) {
        if (writeOutput(&out->standard, out->block, count)) return true;
        out->failed = true; // complained of, but for a reader that has gone
        return false;
    }
    OsFile file = out->kind == StatsOutKind::replaced ? out->hidden.file : out->file;
    if (std::int64_t error = writeAll(file, out->block, count); error != 0) {
        fail(out, error);
        return false;
    }
    return true;
}

// Whether the file at path is standard output's, as /dev/stdout is.
bool isStandardOutput(const char* path) {
    std::int64_t standard = platform.standardOutputFile();
    OsFileIdentity named{}, ours{};
    return standard >= 0 && platform.identity(standard, &ours) == 0 &&
           platform.pathIdentity(path, &named) == 0 && named.device == ours.device &&
           named.inode == ours.inode;
}

// Opens what stands at path for writing in place: a regular file behind a link is emptied
// first, as a new output; a device or a FIFO is written as it is.
bool openInPlace(StatsOut* out) {
    std::int64_t file = platform.open(out->path, OsAccess::writeOnly, false);
    if (file < 0) {
        fail(out, file);
        return false;
    }
    out->file = file;
    if (platform.pathKind(out->path) == OsPathKind::regular) {
        if (std::int64_t cut = platform.truncate(file, 0); cut != 0) {
            fail(out, cut);
            return false;
        }
    }
    return true;
}

} // namespace

bool startStatsOut(StatsOut* out, const char* path) {
    *out = StatsOut{};
    out->path = path == nullptr ? StandardOutputName : path;
    out->file = -1;
    out->hidden.file = -1;
    out->kind = StatsOutKind::standard;
    if (path != nullptr) {
        char target[2];
        std::int64_t link = platform.symbolicLinkTarget(path, target, sizeof target);
        OsPathKind kind = platform.pathKind(path);
        if (link < 0) {
            fail(out, link);
            return false;
        }
        if (link == 0 && (kind == OsPathKind::none || kind == OsPathKind::regular))
            out->kind = StatsOutKind::replaced;
        else if (!isStandardOutput(path))
            out->kind = StatsOutKind::inPlace;
    }
    out->block = static_cast<char*>(platform.allocate(BlockSize));
    if (out->block == nullptr) {
        out->failed = true;
        complain(ProgramName, "out of memory");
        return false;
    }
    out->size = BlockSize;
    switch (out->kind) {
    case StatsOutKind::standard:
        // The block here is the only one: standard output's own holds nothing.
        if (!startOutput(&out->standard, 1)) {
            out->failed = true;
            return false;
        }
        return true;
    case StatsOutKind::replaced: {
        int error = 0;
        if (createHiddenBeside(path, &out->hidden, &error) != HiddenCreate::made) {
            fail(out, error != 0 ? -error : -osError.io);
            return false;
        }
        return true;
    }
    case StatsOutKind::inPlace:
        return openInPlace(out);
    }
    return false;
}

bool putStatsOut(StatsOut* out, std::string_view text) {
    while (!text.empty()) {
        if (out->failed) return false;
        std::size_t room = out->size - out->used;
        std::size_t take = text.size() < room ? text.size() : room;
        std::memcpy(out->block + out->used, text.data(), take);
        out->used += take;
        text.remove_prefix(take);
        if (out->used == out->size && !flushBlock(out)) return false;
    }
    return !out->failed;
}

bool endStatsOut(StatsOut* out, bool abandon) {
    bool whole = !abandon && flushBlock(out);
    switch (out->kind) {
    case StatsOutKind::standard:
        if (out->standard.block != nullptr) {
            endOutput(&out->standard);
            out->readerGone = out->standard.readerGone;
        }
        break;
    case StatsOutKind::replaced:
        if (out->hidden.name == nullptr) break;
        if (whole) {
            // Synced, then placed over the old output and released; the folder is not synced.
            if (std::int64_t synced = platform.sync(out->hidden.file); synced != 0) {
                fail(out, synced);
                whole = false;
            } else if (int error = 0; placeHiddenOver(&out->hidden, out->path, false, &error) !=
                                      WholeCreate::created) {
                fail(out, error != 0 ? -error : -osError.io);
                whole = false;
            }
        }
        if (!whole && out->hidden.name != nullptr) releaseHidden(&out->hidden, true);
        break;
    case StatsOutKind::inPlace:
        if (out->file < 0) break;
        if (std::int64_t closed = platform.close(out->file); closed != 0 && whole) {
            fail(out, closed);
            whole = false;
        }
        out->file = -1;
        break;
    }
    platform.release(out->block);
    out->block = nullptr;
    return whole;
}
