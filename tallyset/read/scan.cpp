#include "scan.h"

#include "allocation.h"
#include "scratch.h"

#include "fileops.h"
#include "frame.h"
#include "ordered.h" // readWhole
#include "pathname.h"
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool namesLog(const char* path, OpenRefusal* refused) {
    OsPathKind kind = platform.pathKind(path);
    if (kind == OsPathKind::regular) return true;
    // A name that cannot be looked at is no "no such log file".
    *refused = {kind, kind == OsPathKind::none ? hiddenPathError(path) : 0};
    return false;
}

namespace {

// The bytes a search for the next entry reads at once.
constexpr std::int64_t SearchBytes = std::int64_t{1} << 18;

// The first offset from on, with all 331 bytes of its entry below limit, where beginsEntry
// holds, or, unless step is -1, an offset a whole number of entries after step where the version
// word is 101 (an entry in step, though a text field may have lost its zero byte); -1 when there
// is none, -2 when a read failed or memory was short (its error in *error).
std::int64_t findEntryStart(LogScan* scan, std::int64_t from, std::int64_t limit, int* error,
                            std::int64_t step = -1) {
    if (from + EntrySize > limit) return -1;
    OsFile file = systemFileOf(scan->file);
    // Most searches end within an entry or two, so the first reads are small; each read after
    // is larger, up to SearchBytes, so that a long run of damage is read in large blocks.
    std::int64_t most =
        limit - from < SearchBytes + EntrySize - 1 ? limit - from : SearchBytes + EntrySize - 1;
    std::int64_t room = most < 8 * EntrySize ? most : 8 * EntrySize;
    auto* buffer = static_cast<unsigned char*>(platform.allocate(static_cast<std::size_t>(room)));
    if (buffer == nullptr) {
        *error = osError.noMemory;
        return -2;
    }
    std::int64_t found = -1;
    std::int64_t base = from;
    while (found == -1 && base + EntrySize <= limit) {
        std::int64_t want = limit - base < room ? limit - base : room;
        std::int64_t got = readWhole(file, buffer, want, base);
        if (got < 0) {
            *error = static_cast<int>(-got);
            found = -2;
            break;
        }
        if (got < EntrySize) break; // the file ends before limit
        // Every offset of the buffer that has a whole entry behind it, by its first byte.
        const unsigned char* at = buffer;
        const unsigned char* stop = buffer + (got - EntrySize + 1);
        while (at < stop) {
            const void* hit =
                std::memchr(at, LogRecordVersion & 0xFF, static_cast<std::size_t>(stop - at));
            if (hit == nullptr) break;
            at = static_cast<const unsigned char*>(hit);
            bool inStep = step >= 0 && (base + (at - buffer) - step) % EntrySize == 0 &&
                          at[1] == (LogRecordVersion >> 8);
            if (inStep || beginsEntry(at)) {
                found = base + (at - buffer);
                break;
            }
            ++at;
        }
        base += got - EntrySize + 1;
        if (found == -1 && room < most) {
            std::int64_t larger = most / 4 < room ? most : room * 4;
            void* grown = platform.reallocate(buffer, static_cast<std::size_t>(larger));
            if (grown == nullptr) {
                *error = osError.noMemory;
                found = -2;
                break;
            }
            buffer = static_cast<unsigned char*>(grown);
            room = larger;
        }
    }
    platform.release(buffer);
    return found;
}

} // namespace

bool openScan(LogScan* scan, const char* path, OpenRefusal* refused) {
    scan->path = path;
    scan->offset = 0;
    scan->file = noFile;
    scan->compressed = false;
    scan->gzip = GzipRead{};
    scan->scratch = nullptr;
    scan->haveOrigin = false;
    if (!namesLog(path, refused)) return false;
    scan->file = openFile(path, sharedReadOnly);
    int error = scan->file == noFile ? lastError() : 0;
    if (scan->file == noFile || !inflateScan(scan, &error)) {
        *refused = {OsPathKind::regular, error != 0 ? error : osError.io};
        closeScan(scan);
        return false;
    }
    return true;
}

bool inflateScan(LogScan* scan, int* error) {
    if (scan->compressed || !beginsAsGzip(systemFileOf(scan->file))) return true;
    char path[4096];
    FileHandle inflated = noFile;
    ScratchMade made = createScratch("gunzip", path, sizeof path, &inflated, error);
    if (made != ScratchMade::made) {
        if (*error == 0) *error = made == ScratchMade::nameTooLong ? osError.io : osError.exists;
        closeFile(scan->file);
        scan->file = noFile;
        return false;
    }
    // Once open, the copy needs no name: where the system lets an open file's name go, nothing
    // is left behind however the run ends; else closeScan removes it.
    if (platform.remove(path) != 0) scan->scratch = copyText(path, std::strlen(path));
    // The inflated copy is known as the compressed file is (a follower, a cursor), unless the
    // journal tells the identity its archive had.
    scan->haveOrigin = platform.identity(systemFileOf(scan->file), &scan->origin) == 0;
    scan->gzip = inflateInto(systemFileOf(scan->file), systemFileOf(inflated), -1);
    closeFile(scan->file);
    scan->file = inflated;
    scan->compressed = true;
    // Where the inflation stopped short, a piece of an entry after the last whole one is no torn
    // entry of a writer's but where the damage began: it goes, and the damage is told instead.
    std::int64_t whole = scan->gzip.inflated - scan->gzip.inflated % EntrySize;
    if (scan->gzip.end != GzipEnd::whole && scan->gzip.end != GzipEnd::failed &&
        whole != scan->gzip.inflated && truncateFile(inflated, whole) == 0) {
        scan->gzip.end = GzipEnd::failed;
        scan->gzip.error = lastError();
    }
    if (scan->gzip.end != GzipEnd::failed) return true;
    *error = scan->gzip.error != 0 ? scan->gzip.error : osError.io;
    return false;
}

void closeScan(LogScan* scan) {
    if (scan->file != noFile) closeFile(scan->file);
    scan->file = noFile;
    if (scan->scratch != nullptr) {
        platform.remove(scan->scratch);
        platform.release(scan->scratch);
        scan->scratch = nullptr;
    }
}

namespace {

// Whether the count bytes of the file from offset at are all zero: 1, 0, or -1 when a read
// failed (its error in *error). The read stops at the first byte that is not.
int allZero(LogScan* scan, std::int64_t at, std::int64_t count, int* error) {
    constexpr std::int64_t Piece = std::int64_t{1} << 14;
    unsigned char bytes[Piece];
    OsFile file = systemFileOf(scan->file);
    for (std::int64_t done = 0; done < count;) {
        std::int64_t want = count - done < Piece ? count - done : Piece;
        std::int64_t got = readWhole(file, bytes, want, at + done);
        if (got < 0) {
            *error = static_cast<int>(-got);
            return -1;
        }
        if (got == 0) break; // the file is shorter now: what is left was zero
        // All bytes are zero when the first is and each equals the one after it.
        if (bytes[0] != 0 || std::memcmp(bytes, bytes + 1, static_cast<std::size_t>(got - 1)) != 0)
            return 0;
        done += got;
    }
    return 1;
}

// Whether entry has the shape of an entry but for its version word: its text fields end in zero
// bytes, as every writer stores them.
bool shapedAsEntry(const unsigned char* entry) {
    return entry[NodeAddressEnd] == 0 && entry[LoginNameEnd] == 0 && entry[MessageEnd] == 0;
}

// What the damage is: entry holds its first bytes (331, or the torn last entry zero-filled).
// false when a read failed (its error in *error).
bool classifyDamage(LogScan* scan, const unsigned char* entry, ScanDamage* damage, int* error) {
    std::int64_t length = damage->next - damage->at;
    if (damage->version == LogRecordVersion) {
        damage->kind = DamageKind::cutEntry;
        return true;
    }
    // Only the damage's own bytes count: zeros shorter than an entry (a writer's padding after
    // entries out of step) are followed inside these 331 bytes by the entry after them.
    std::size_t own = length < EntrySize ? static_cast<std::size_t>(length) : LogRecordSize;
    bool zeroStart = true;
    for (std::size_t i = 0; i < own && zeroStart; ++i)
        zeroStart = entry[i] == 0;
    if (zeroStart) {
        int zero = allZero(scan, damage->at, length, error);
        if (zero < 0) return false;
        if (zero == 1) {
            damage->kind = DamageKind::zeros;
            return true;
        }
    }
    // A piece shorter than an entry has no shape to tell: the walk filled it with zeros.
    bool entryShaped = length >= EntrySize && !damageShifts(damage) && shapedAsEntry(entry);
    damage->kind = entryShaped ? DamageKind::wrongVersion : DamageKind::foreign;
    return true;
}

// Where the torn last entry begins that follows damage from at in step, up to limit, the log's
// end: the bytes after the damage's whole entries, when they begin as an entry begins. -1 when
// there is none, -2 when a read failed (its error in *error).
std::int64_t tornEntryAtEnd(LogScan* scan, std::int64_t at, std::int64_t limit, int* error) {
    std::int64_t piece = (limit - at) % EntrySize;
    if (piece == 0 || limit - piece <= at) return -1;
    unsigned char bytes[LogRecordSize];
    std::int64_t got = readWhole(systemFileOf(scan->file), bytes, piece, limit - piece);
    if (got < 0) {
        *error = static_cast<int>(-got);
        return -2;
    }
    return got == piece && beginsAsEntry(bytes, static_cast<std::size_t>(piece)) ? limit - piece
                                                                                 : -1;
}

} // namespace

ScanCheck inspectEntry(LogScan* scan, const unsigned char* entry, std::int64_t at,
                       std::int64_t limit, ScanDamage* damage, int* error) {
    std::uint16_t version = wordAt(entry, VersionOffset);
    if (version == LogRecordVersion) {
        // An entry begins inside these bytes only when they are an entry cut short.
        std::int64_t inside = limit < at + 2 * EntrySize - 1 ? limit : at + 2 * EntrySize - 1;
        std::int64_t next = findEntryStart(scan, at + 1, inside, error);
        if (next == -2) return ScanCheck::failed;
        if (next == -1) return ScanCheck::entry;
        *damage = {at, next, true, version, DamageKind::cutEntry};
        return ScanCheck::damaged;
    }
    std::int64_t next = findEntryStart(scan, at + 1, limit, error, at);
    if (next == -2) return ScanCheck::failed;
    if (next == -1) next = tornEntryAtEnd(scan, at, limit, error);
    if (next == -2) return ScanCheck::failed;
    if (next == -1)
        *damage = {at, limit > at ? limit : at + 1, false, version, DamageKind::foreign};
    else
        *damage = {at, next, true, version, DamageKind::foreign};
    return classifyDamage(scan, entry, damage, error) ? ScanCheck::damaged : ScanCheck::failed;
}

std::int64_t damageEntries(const ScanDamage* damage) {
    return (damage->next - damage->at + EntrySize - 1) / EntrySize;
}

bool damageShifts(const ScanDamage* damage) {
    return damage->entryFollows && (damage->next - damage->at) % EntrySize != 0;
}

bool damagedWithin(const unsigned char* entry, std::int64_t at, std::size_t length,
                   ScanDamage* damage) {
    std::uint16_t version = wordAt(entry, VersionOffset);
    if (length < LogRecordSize) {
        *damage = {at, at + static_cast<std::int64_t>(length), false, version,
                   DamageKind::tornEntry};
        return true;
    }
    if (!hasZeroField(entry)) return false;
    bool login = true, message = true;
    for (std::size_t i = 0; i < LoginNameWidth; ++i)
        login = login && entry[LoginNameOffset + i] == 0;
    for (std::size_t i = 0; i < MessageWidth; ++i)
        message = message && entry[MessageOffset + i] == 0;
    DamageKind kind = login && message ? DamageKind::zeroFields
                      : login          ? DamageKind::zeroLoginName
                                       : DamageKind::zeroMessage;
    *damage = {at, at + EntrySize, true, version, kind};
    return true;
}

void skipTo(LogScan* scan, std::int64_t offset) {
    scan->offset = offset;
}

namespace {

// Whether the log holds other bytes than last in the entry that ends at the scan's offset; the
// log is at least that long. Answers 0 for the same bytes, 1 for others, or an error number.
int entryBeforeOffsetReplaced(LogScan* scan, const unsigned char* last, bool* replaced) {
    OsFile file = systemFileOf(scan->file);
    if (file < 0) return lastError();
    unsigned char now[LogRecordSize];
    std::int64_t held = readWhole(file, now, LogRecordSize, scan->offset - EntrySize);
    if (held < 0) return static_cast<int>(-held);
    *replaced = held < EntrySize || std::memcmp(now, last, LogRecordSize) != 0;
    return 0;
}

} // namespace

std::int64_t settledSize(LogScan* scan, const unsigned char* last, bool* replaced, int* error) {
    if (replaced != nullptr) *replaced = false;
    if (lockLog(scan->file, OsLock::shared, LogLockWaitMs) == 0) {
        *error = lastError();
        return -1;
    }
    std::int64_t size = fileSize(scan->file);
    int failed = size < 0 ? lastError() : 0;
    if (size >= 0 && last != nullptr && replaced != nullptr &&
        scan->offset >= static_cast<std::int64_t>(LogRecordSize) && size >= scan->offset)
        failed = entryBeforeOffsetReplaced(scan, last, replaced);
    unlockLog(scan->file);
    if (size < 0 || failed != 0) {
        *error = failed != 0 ? failed : osError.io;
        return -1;
    }
    return size;
}
