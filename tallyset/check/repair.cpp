// The repair of a log's end (see repair.h): the tail, the foreign end, and the file beside the
// log that keeps foreign bytes before they are cut off.
#include "repair.h"

#include "frame.h"
#include "logargs.h"
#include "logcreate.h"
#include "logentry.h"
#include "logrecord.h"
#include "ordered.h"
#include "scan.h"

#include <cstdio>
#include <cstring>

namespace {

// Foreign bytes to keep: count bytes at bytes, or, when bytes is null, of the log open for
// reading as source from at on.
struct Foreign {
    const unsigned char* bytes;
    OsFile source;
    std::int64_t at;
    std::int64_t count;
};

// Whether the file at name holds exactly the foreign bytes.
bool holdsExactly(const char* name, const Foreign* foreign) {
    FileHandle file = openFile(name, sharedReadOnly | refuseLink);
    if (file == noFile) return false;
    constexpr std::int64_t Piece = 4096;
    unsigned char held[Piece];
    unsigned char kept[Piece];
    bool same = fileSize(file) == foreign->count;
    for (std::int64_t done = 0; same && done < foreign->count; done += Piece) {
        std::int64_t want = foreign->count - done < Piece ? foreign->count - done : Piece;
        auto count = static_cast<std::size_t>(want);
        const unsigned char* theirs = foreign->bytes + done;
        if (foreign->bytes == nullptr) {
            same = readWhole(foreign->source, kept, want, foreign->at + done) == want;
            theirs = kept;
        }
        same = same && readWhole(systemFileOf(file), held, want, done) == want &&
               std::memcmp(held, theirs, count) == 0;
    }
    closeFile(file);
    return same;
}

// Keeps the foreign bytes found at offset at in a new file beside the log,
// "<log>.foreign-<offset>" (then "-2" and on when that name holds other bytes), whole and on
// stable storage before anything cuts them off the log. A file of that name that already holds
// them (a repair killed before its cut) serves. The file's name (allocated), or a null pointer,
// complained of.
char* keepForeign(const char* path, const Foreign* foreign) {
    std::int64_t at = foreign->at;
    std::size_t size = std::strlen(path) + 48;
    char* name = static_cast<char*>(platform.allocate(size));
    if (name == nullptr) {
        complain(path, "out of memory");
        return nullptr;
    }
    for (int copy = 1; copy <= 9; ++copy) {
        if (copy == 1)
            std::snprintf(name, size, "%s.foreign-%lld", path, static_cast<long long>(at));
        else
            std::snprintf(name, size, "%s.foreign-%lld-%d", path, static_cast<long long>(at), copy);
        int error = 0;
        WholeCreate made =
            foreign->bytes != nullptr
                ? createWholeFile(name, foreign->bytes, foreign->count, &error)
                : createWholeCopy(name, foreign->source, foreign->at, foreign->count, &error);
        if (made == WholeCreate::created) return name;
        if (made == WholeCreate::nameTaken) {
            if (holdsExactly(name, foreign)) return name;
            continue;
        }
        if (made == WholeCreate::notDurable) platform.remove(name);
        if (made == WholeCreate::cannotLink)
            complain(name, "the file system cannot link; the foreign bytes stay in the log");
        else
            complainOfError(name, error != 0 ? error : osError.io);
        platform.release(name);
        return nullptr;
    }
    complain(name, "names taken; the foreign bytes stay in the log");
    platform.release(name);
    return nullptr;
}

// How one try of the repair of the tail went.
enum class TailRepair { done, again, failed };

// One try at the log's tail under the writers' exclusive lock, the log open for appending. The
// size is taken as it settles, since a writer that takes no lock may be in the middle of an
// append that ends the tail. A tail that begins as an entry is padded with zero bytes to a whole
// entry, as marklet pads it: appended at the end as the system finds it, never written at an
// offset, where it could land on another writer's bytes, and counted only where it landed in
// step; else its own bytes are taken back while nothing follows them. Foreign bytes are kept in
// a file beside the log, then cut off, again only while nothing follows them. Complains of a
// failure.
TailRepair repairTailOnce(FileHandle log, const char* path, Repair* repair) {
    OsFile file = systemFileOf(log);
    std::int64_t size = settledLogSize(file);
    if (size < 0) {
        complainOfError(path, lastError() != 0 ? lastError() : osError.io);
        return TailRepair::failed;
    }
    std::int64_t torn = size % EntrySize;
    if (torn == 0) return TailRepair::done; // whole by now: an append in flight has ended
    unsigned char bytes[LogRecordSize] = {};
    int error = 0;
    TornTail tail = tornTailOf(file, path, size, bytes, &error);
    if (tail == TornTail::unread) {
        complainOfError(path, error != 0 ? error : osError.io);
        return TailRepair::failed;
    }
    if (tail == TornTail::outOfStep) {
        // The log is out of step already, and the tail may be the end of an entry that a writer
        // without a lock put there: it is left.
        repair->tailLeft = true;
        return TailRepair::done;
    }
    if (tail == TornTail::foreign) {
        Foreign foreign{bytes, -1, size - torn, torn};
        char* kept = keepForeign(path, &foreign);
        if (kept == nullptr) return TailRepair::failed;
        platform.release(repair->keptIn);
        repair->keptIn = kept;
        // The bytes are kept; the rollback rule of the writers cuts them only while they are
        // still the end of the log.
        if (cutOwnBytes(file, size, torn) == 0) return TailRepair::again;
        repair->changed = true;
        repair->cutBytes = torn;
        repair->cutAt = size - torn;
        if (syncFile(log) == 0) {
            complainOfError(path, lastError());
            return TailRepair::failed;
        }
        return TailRepair::done;
    }
    const unsigned char zeros[LogRecordSize] = {};
    std::int64_t pad = EntrySize - torn;
    std::int64_t landed = writeBytes(log, zeros, pad);
    error = lastError();
    std::int64_t end = landed > 0 ? appendEnd(file, size + landed) : -1;
    if (landedInStep(size, pad, pad, landed, end)) {
        if (syncFile(log) == 1) {
            repair->changed = true;
            repair->paddedBytes = pad;
            return TailRepair::done;
        }
        error = lastError();
    } else if (landed == pad && cutOwnBytes(file, end, landed) == 1) {
        return TailRepair::again; // it landed after another writer's bytes, and was taken back
    }
    if (landed <= 0) {
        complainOfError(path, error != 0 ? error : osError.io);
        return TailRepair::failed;
    }
    if (end >= 0 && cutOwnBytes(file, end, landed) == 1) {
        complainOfError(path, error != 0 ? error : osError.io);
        return TailRepair::failed;
    }
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  "the repair's %lld zero bytes could not be taken back: another writer appended "
                  "after them, and they stay in the log",
                  static_cast<long long>(landed));
    complain(path, reason);
    return TailRepair::failed;
}

// One try at foreign bytes (or zeros) of an entry's length or more from offset at, in step
// with the whole entries before them, to the log's end, under the writers' exclusive lock: once
// they are found so again as the size settles, they are copied into a file beside the log and
// cut off while nothing follows them, as a shorter foreign tail is. Bytes that no longer run to
// the end as no entry are left to the check after the repair. Complains of a failure.
TailRepair repairForeignEndOnce(FileHandle log, const char* path, std::int64_t at, Repair* repair) {
    OsFile file = systemFileOf(log);
    std::int64_t size = settledLogSize(file);
    if (size < 0) {
        complainOfError(path, lastError() != 0 ? lastError() : osError.io);
        return TailRepair::failed;
    }
    if (size - at < EntrySize) return TailRepair::done;
    LogScan scan;
    if (OpenRefusal refused{}; !openScan(&scan, path, &refused)) {
        complainOfOpen(path, &refused);
        return TailRepair::failed;
    }
    unsigned char entry[LogRecordSize];
    std::int64_t got = sameFile(log, scan.file) == 1
                           ? readWhole(systemFileOf(scan.file), entry, EntrySize, at)
                           : 0;
    bool read = got == EntrySize;
    ScanDamage damage{};
    int error = 0;
    ScanCheck check =
        read ? inspectEntry(&scan, entry, at, size, &damage, &error) : ScanCheck::failed;
    if (check == ScanCheck::failed) {
        if (!read) error = got < 0 ? static_cast<int>(-got) : lastError();
        complainOfReadError(path, error != 0 ? error : osError.io);
        closeScan(&scan);
        return TailRepair::failed;
    }
    bool noEntry = damage.kind == DamageKind::foreign || damage.kind == DamageKind::zeros;
    if (check != ScanCheck::damaged || damage.entryFollows || !noEntry) {
        closeScan(&scan);
        return TailRepair::done;
    }
    Foreign foreign{nullptr, systemFileOf(scan.file), at, size - at};
    char* kept = keepForeign(path, &foreign);
    closeScan(&scan);
    if (kept == nullptr) return TailRepair::failed;
    platform.release(repair->keptIn);
    repair->keptIn = kept;
    if (cutOwnBytes(file, size, size - at) == 0) return TailRepair::again;
    repair->changed = true;
    repair->cutBytes = size - at;
    repair->cutAt = at;
    if (syncFile(log) == 0) {
        complainOfError(path, lastError());
        return TailRepair::failed;
    }
    return TailRepair::done;
}

} // namespace

bool repairTail(FileHandle log, const char* path, Repair* repair, std::int64_t foreignEnd) {
    constexpr int Tries = 3;
    for (int tries = 0; tries < Tries; ++tries) {
        TailRepair result = foreignEnd >= 0 ? repairForeignEndOnce(log, path, foreignEnd, repair)
                                            : repairTailOnce(log, path, repair);
        if (result == TailRepair::done) return true;
        if (result == TailRepair::failed) return false;
    }
    complain(path, "the tail kept changing under writers that take no lock; it is left as it is");
    return false;
}
