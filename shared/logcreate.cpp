#include "logcreate.h"

#include "allocation.h"
#include "loglock.h"
#include "logrecord.h"
#include "ordered.h" // readWhole
#include "pathname.h"
#include "platform.h"

#include <cstdio>
#include <cstring>

namespace {

// Hidden names taken by a file of another run (another station may have the same process
// number) are passed over; so many in a row mean something else is wrong.
constexpr unsigned MaxAttempts = 64;
// How long a new hidden file's creator waits for its own lock: only a check that looks at the
// file in that moment holds it, and only for a moment.
constexpr int HoldWaitMs = 2000;

// How a new hidden file's hold went.
enum class Hold { held, takenForDead, notFound, failed };

// Writes all count bytes at offset of file; 0, or the negated error.
std::int64_t writeAll(OsFile file, const unsigned char* bytes, std::int64_t count,
                      std::int64_t offset = 0) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t n = platform.writeAt(file, bytes + done,
                                          static_cast<std::size_t>(count - done), offset + done);
        if (n < 0) return n;
        if (n == 0) return -osError.io; // a write that makes no way
        done += n;
    }
    return 0;
}

int errorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : 0;
}

// What a hidden file that was not made, or not held or written, is to a whole file: nothing of
// it remains either way.
WholeCreate failedHidden(HiddenCreate created) {
    return created == HiddenCreate::notCreated ? WholeCreate::notCreated : WholeCreate::notWritten;
}

// The part of path after its folder, as a hidden name takes it: its start and its length.
std::size_t hiddenBaseOf(const char* path, std::size_t* start) {
    std::size_t length = std::strlen(path);
    std::size_t folder = folderPartLength(path);
    *start = folder;
    std::size_t base = length - folder;
    return base > HiddenNameBaseLength ? HiddenNameBaseLength : base;
}

} // namespace

int hiddenNameBeside(const char* path, std::int64_t process, unsigned attempt, char* name,
                     std::size_t size) {
    std::size_t folder = 0;
    std::size_t base = hiddenBaseOf(path, &folder);
    int tail = std::snprintf(nullptr, 0, ".%lld.%u.new", static_cast<long long>(process), attempt);
    std::size_t need = folder + 1 + base + static_cast<std::size_t>(tail) + 1;
    if (tail < 0 || need > size) return 0;
    std::memcpy(name, path, folder);
    name[folder] = '.';
    std::memcpy(name + folder + 1, path + folder, base);
    std::snprintf(name + folder + 1 + base, size - folder - 1 - base, ".%lld.%u.new",
                  static_cast<long long>(process), attempt);
    return 1;
}

namespace {

bool sameIdentity(const OsFileIdentity& a, const OsFileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// Takes the hold of the hidden file just created at name: its lock byte exclusive, then a look
// that name still names it, since a check may have found it unlocked a moment before, taken it
// for a dead run's and removed its name (the file then is no longer ours to place).
Hold holdNewHidden(const char* name, OsFile file, int* error) {
    std::int64_t locked =
        platform.waitForLock(file, OsLock::exclusive, LogLockOffset, LogLockLength, HoldWaitMs);
    if (locked == 1) return Hold::takenForDead;
    if (locked < 0) {
        *error = errorOf(locked);
        return Hold::failed;
    }
    // Whatever stands at the name now is looked at without waiting on it or following it.
    std::int64_t named = platform.openNoLink(name, OsAccess::readOnly, false);
    if (named < 0) {
        if (whatNameHolds(name) != NameHolds::file) return Hold::takenForDead;
        *error = errorOf(named);
        return Hold::notFound;
    }
    OsFileIdentity ours{}, theirs{};
    std::int64_t result = platform.identity(file, &ours);
    if (result == 0) result = platform.identity(named, &theirs);
    std::int64_t closed = platform.close(named);
    if (result == 0) result = closed;
    if (result != 0) {
        *error = errorOf(result);
        return Hold::failed;
    }
    return sameIdentity(ours, theirs) ? Hold::held : Hold::takenForDead;
}

} // namespace

HiddenCreate createHiddenBeside(const char* path, HiddenFile* hidden, int* error) {
    hidden->name = nullptr;
    hidden->file = -1;
    *error = 0;
    std::size_t size = std::strlen(path) + HiddenNameBaseLength + 48;
    char* name = static_cast<char*>(platform.allocate(size));
    if (name == nullptr) {
        *error = osError.noMemory;
        return HiddenCreate::notCreated;
    }
    // One count for the whole process, so that its second hidden file never tries the first's
    // name; names taken by others are passed over.
    static unsigned attempt = 0;
    HiddenCreate answer = HiddenCreate::notCreated;
    *error = osError.exists;
    for (unsigned tries = 0; tries < MaxAttempts; ++tries) {
        if (hiddenNameBeside(path, platform.processId(), attempt++, name, size) == 0) {
            *error = osError.invalid;
            break;
        }
        std::int64_t file = platform.open(name, OsAccess::writeOnly, true);
        if (file < 0) {
            *error = errorOf(file);
            if (platform.isExistsError(*error)) continue;
            break;
        }
        Hold hold = holdNewHidden(name, file, error);
        if (hold == Hold::held) {
            *error = 0;
            hidden->name = name;
            hidden->file = file;
            return HiddenCreate::made;
        }
        // A name that a check removed may by now be another run's: it is left alone.
        if (hold != Hold::takenForDead) platform.remove(name);
        platform.close(file);
        if (hold != Hold::takenForDead) {
            answer = hold == Hold::failed ? HiddenCreate::notHeld : HiddenCreate::notCreated;
            break;
        }
        *error = osError.exists;
    }
    platform.release(name);
    return answer;
}

std::int64_t releaseHidden(HiddenFile* hidden, bool remove) {
    if (remove && hidden->name != nullptr) platform.remove(hidden->name);
    std::int64_t closed = hidden->file >= 0 ? platform.close(hidden->file) : 0;
    platform.release(hidden->name);
    hidden->name = nullptr;
    hidden->file = -1;
    return closed;
}

namespace {

char foldedCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the count bytes at a and b name alike: byte for byte, or with the letters of either
// case alike where the system's names ignore case (a run on another station may have put the
// log's name in capitals).
bool sameNameBytes(const char* a, const char* b, std::size_t count) {
    if (!platform.namesIgnoreCase()) return std::strncmp(a, b, count) == 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (foldedCase(a[i]) != foldedCase(b[i])) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

} // namespace

bool isHiddenNameOf(const char* path, const char* name) {
    std::size_t start = 0;
    std::size_t base = hiddenBaseOf(path, &start);
    if (name[0] != '.' || !sameNameBytes(name + 1, path + start, base)) return false;
    const char* rest = name + 1 + base;
    for (int number = 0; number < 2; ++number) {
        if (*rest++ != '.') return false;
        if (*rest < '0' || *rest > '9') return false;
        while (*rest >= '0' && *rest <= '9')
            ++rest;
    }
    return sameNameBytes(rest, ".new", sizeof ".new");
}

NameHolds whatNameHolds(const char* name) {
    char target[2];
    if (platform.symbolicLinkTarget(name, target, sizeof target) == 1) return NameHolds::link;
    switch (platform.pathKind(name)) {
    case OsPathKind::none:
        return NameHolds::nothing;
    case OsPathKind::regular:
        return NameHolds::file;
    case OsPathKind::folder:
        return NameHolds::folder;
    case OsPathKind::fifo:
        return NameHolds::fifo;
    case OsPathKind::device:
        return NameHolds::device;
    case OsPathKind::other:
        break;
    }
    return NameHolds::other;
}

const char* nameHoldsText(NameHolds holds) {
    // In the order of NameHolds; nothing and a file are never asked about and take the words of
    // any other kind.
    constexpr const char* Texts[] = {"a special file", "a special file",      "a symbolic link",
                                     "a folder",       "a FIFO (named pipe)", "a device",
                                     "a special file"};
    static_assert(sizeof Texts / sizeof Texts[0] == static_cast<std::size_t>(NameHolds::other) + 1);
    return Texts[static_cast<std::size_t>(holds)];
}

std::int64_t removeHiddenName(const char* name) {
    return whatNameHolds(name) == NameHolds::folder ? platform.removeFolder(name)
                                                    : platform.remove(name);
}

HiddenState testHiddenFile(const char* name, bool remove, int* error) {
    *error = 0;
    std::int64_t file = platform.openNoLink(name, OsAccess::readOnly, false);
    if (file < 0) {
        NameHolds holds = whatNameHolds(name);
        if (holds == NameHolds::nothing) return HiddenState::gone;
        if (holds != NameHolds::file) return HiddenState::notAFile;
        *error = errorOf(file);
        return HiddenState::unknown;
    }
    std::int64_t locked = platform.tryLock(file, OsLock::shared, LogLockOffset, LogLockLength);
    HiddenState state = HiddenState::unknown;
    if (locked < 0)
        *error = errorOf(locked);
    else if (locked == 1)
        state = HiddenState::live;
    else
        state = HiddenState::dead;
    if (state == HiddenState::dead && remove) {
        std::int64_t removed = platform.remove(name);
        if (removed == 0)
            state = HiddenState::removed;
        else
            *error = errorOf(removed);
    }
    platform.close(file);
    return state;
}

namespace {

// What a new whole file holds: count bytes at bytes, or, when bytes is null, of source from
// offset on.
struct WholeBytes {
    const unsigned char* bytes;
    OsFile source;
    std::int64_t offset;
    std::int64_t count;
    WholeWriter write = nullptr;
    void* context = nullptr;
    bool renameWhereFree = false; // where no link can be made: a rename once path is free
};

// Writes the bytes from the start of file; 0, or the negated error.
std::int64_t writeWhole(OsFile file, const WholeBytes* what) {
    if (what->write != nullptr) return what->write(what->context, file);
    if (what->bytes != nullptr) return writeAll(file, what->bytes, what->count);
    constexpr std::int64_t Piece = std::int64_t{1} << 16;
    auto* piece = static_cast<unsigned char*>(platform.allocate(static_cast<std::size_t>(Piece)));
    if (piece == nullptr) return -osError.noMemory;
    std::int64_t result = 0;
    for (std::int64_t done = 0; result == 0 && done < what->count;) {
        std::int64_t want = what->count - done < Piece ? what->count - done : Piece;
        std::int64_t got = platform.readAt(what->source, piece, static_cast<std::size_t>(want),
                                           what->offset + done);
        if (got <= 0) {
            result = got < 0 ? got : -osError.io; // the source ends before its count
            break;
        }
        for (std::int64_t put = 0; result == 0 && put < got;) {
            std::int64_t n = platform.writeAt(file, piece + put,
                                              static_cast<std::size_t>(got - put), done + put);
            if (n < 0) result = n;
            if (n == 0) result = -osError.io;
            put += n > 0 ? n : 0;
        }
        done += got;
    }
    platform.release(piece);
    return result;
}

WholeCreate createWhole(const char* path, const WholeBytes* what, int* error) {
    HiddenFile hidden;
    HiddenCreate created = createHiddenBeside(path, &hidden, error);
    if (created != HiddenCreate::made) return failedHidden(created);
    // The file stays open, and so held, until it has path's name or is removed.
    std::int64_t result = writeWhole(hidden.file, what);
    if (result == 0) result = platform.sync(hidden.file);
    bool written = result == 0;
    if (written) result = platform.place(hidden.name, path);
    if (result == 1 && what->renameWhereFree) {
        // The caller holds the lock that every maker of path takes, so no run of ours can take
        // the name between the look and the rename; the hidden file is renamed while still held,
        // so that no check takes it for a dead run's meanwhile.
        result = whatNameHolds(path) != NameHolds::nothing ? -osError.exists
                                                           : platform.replace(hidden.name, path);
    }
    if (result != 0) {
        std::int64_t closed = releaseHidden(&hidden, true);
        *error = errorOf(result);
        if (result == 1 && closed != 0) {
            // The caller would write the file anew, but the system has just reported a failure.
            *error = errorOf(closed);
            return WholeCreate::notWritten;
        }
        if (result == 1) return WholeCreate::cannotLink;
        if (!written) return WholeCreate::notWritten;
        return platform.isExistsError(*error) ? WholeCreate::nameTaken : WholeCreate::notPlaced;
    }
    // The hidden name went with the place. A close that fails now leaves the file in place but
    // is told as a failed write all the same, as a failed sync of the folder is.
    result = releaseHidden(&hidden, false);
    if (result != 0) {
        *error = errorOf(result);
        return WholeCreate::notWritten;
    }
    result = platform.syncFolderOf(path);
    if (result != 0) {
        *error = errorOf(result);
        return WholeCreate::notDurable;
    }
    return WholeCreate::created;
}

} // namespace

WholeCreate createWholeFile(const char* path, const void* bytes, std::int64_t count, int* error) {
    WholeBytes what{static_cast<const unsigned char*>(bytes), -1, 0, count};
    return createWhole(path, &what, error);
}

WholeCreate createWholeWrittenHeld(const char* path, WholeWriter write, void* context, int* error) {
    WholeBytes what{nullptr, -1, 0, 0, write, context, true};
    return createWhole(path, &what, error);
}

WholeCreate createWholeCopy(const char* path, OsFile source, std::int64_t offset,
                            std::int64_t count, int* error) {
    WholeBytes what{nullptr, source, offset, count};
    return createWhole(path, &what, error);
}

namespace {

// Creates the hidden file at what->hiddenName afresh, as HiddenFile's own name; ownerOnly: for
// no one but its owner from its first moment.
HiddenCreate createNamedHidden(const char* name, bool ownerOnly, HiddenFile* made, int* error) {
    made->name = copyText(name, std::strlen(name));
    if (made->name == nullptr) {
        *error = osError.noMemory;
        return HiddenCreate::notCreated;
    }
    removeHiddenName(name);
    std::int64_t file = ownerOnly ? platform.createPrivate(name)
                                  : platform.openNoLink(name, OsAccess::writeOnly, true);
    if (file < 0) {
        *error = errorOf(file);
        platform.release(made->name);
        made->name = nullptr;
        return HiddenCreate::notCreated;
    }
    made->file = file;
    return HiddenCreate::made;
}

} // namespace

HiddenCreate createHiddenWhole(const char* path, const WholeWrite* what, HiddenFile* made,
                               int* error) {
    made->name = nullptr;
    made->file = -1;
    *error = 0;
    HiddenCreate created = what->hiddenName != nullptr
                               ? createNamedHidden(what->hiddenName, what->ownerOnly, made, error)
                               : createHiddenBeside(path, made, error);
    if (created != HiddenCreate::made) return created;
    std::int64_t result = 0;
    if (what->ownerOf >= 0) result = platform.copyOwnership(what->ownerOf, made->file);
    if (result == 0 && what->writesToOwner) result = platform.keepWritesToOwner(made->file);
    std::int64_t offset = 0;
    for (int i = 0; i < 2 && result == 0; ++i) {
        if (what->pieces[i] == nullptr) continue;
        auto length = static_cast<std::int64_t>(what->lengths[i]);
        result = writeAll(made->file, static_cast<const unsigned char*>(what->pieces[i]), length,
                          offset);
        offset += length;
    }
    if (result == 0) result = platform.sync(made->file);
    if (result == 0) return HiddenCreate::made;
    *error = errorOf(result);
    releaseHidden(made, true);
    return HiddenCreate::notWritten;
}

WholeCreate placeHiddenOver(HiddenFile* made, const char* path, bool syncFolder, int* error) {
    *error = 0;
    // Replaced while still held, so that no check takes it for a dead run's meanwhile.
    std::int64_t result = platform.replace(made->name, path);
    if (result != 0) {
        *error = errorOf(result);
        releaseHidden(made, true);
        return WholeCreate::notPlaced;
    }
    result = releaseHidden(made, false);
    if (result != 0) {
        *error = errorOf(result);
        return WholeCreate::notWritten;
    }
    if (syncFolder) result = platform.syncFolderOf(path);
    if (result != 0) {
        *error = errorOf(result);
        return WholeCreate::notDurable;
    }
    return WholeCreate::created;
}

WholeCreate replaceWholeFile(const char* path, const WholeWrite* what, int* error) {
    HiddenFile made;
    HiddenCreate created = createHiddenWhole(path, what, &made, error);
    if (created != HiddenCreate::made) return failedHidden(created);
    return placeHiddenOver(&made, path, true, error);
}

int cutOwnBytes(OsFile file, std::int64_t end, std::int64_t count) {
    if (count <= 0) return 1;
    if (end < count || platform.size(file) != end) return 0;
    return platform.truncate(file, end - count) == 0 ? 1 : 0;
}

std::int64_t settledLogSize(OsFile file) {
    constexpr int SettleTries = 5;
    std::int64_t size = platform.size(file);
    for (int tries = 0; tries < SettleTries && size > 0 && size % EntrySize != 0; ++tries) {
        platform.sleepMs(1);
        std::int64_t again = platform.size(file);
        if (again < 0) return -1;
        if (again == size) break;
        size = again;
    }
    return size < 0 ? -1 : size;
}

namespace {

// Whether the 331 bytes at entry are an entry in all but its version word: their text fields
// end in zero bytes, as no bytes of another kind do but by rare chance, and they are not zeros
// only.
bool isEntryButForItsVersion(const unsigned char* entry) {
    if (wordAt(entry, VersionOffset) == LogRecordVersion || entry[NodeAddressEnd] != 0 ||
        entry[LoginNameEnd] != 0 || entry[MessageEnd] != 0)
        return false;
    for (std::size_t i = 0; i < LogRecordSize; ++i)
        if (entry[i] != 0) return true;
    return false;
}

} // namespace

TornTail tornTailOf(OsFile file, const char* path, std::int64_t size, unsigned char* tail,
                    int* error) {
    int noError = 0;
    if (error == nullptr) error = &noError;
    *error = 0;
    std::int64_t torn = size % EntrySize;
    if (torn == 0) return TornTail::none;
    std::int64_t reader = platform.open(path, OsAccess::readOnly, false);
    if (reader < 0) {
        *error = errorOf(reader);
        return TornTail::unread;
    }
    OsFileIdentity ours{}, theirs{};
    std::int64_t told = platform.identity(file, &ours);
    if (told == 0) told = platform.identity(reader, &theirs);
    *error = errorOf(told);
    // The whole entry before the tail, when there is one, then the tail.
    std::int64_t from = size - torn >= EntrySize ? size - torn - EntrySize : size - torn;
    std::int64_t want = size - from;
    unsigned char bytes[2 * LogRecordSize];
    std::int64_t got =
        told == 0 && sameIdentity(ours, theirs) ? readWhole(reader, bytes, want, from) : 0;
    if (got < 0) {
        *error = errorOf(got);
        got = 0;
    }
    platform.close(reader);
    if (got < want) return TornTail::unread;
    const unsigned char* tornBytes = bytes + (want - torn);
    if (tail != nullptr) std::memcpy(tail, tornBytes, static_cast<std::size_t>(torn));
    if (beginsAsEntry(tornBytes, static_cast<std::size_t>(torn))) return TornTail::cutEntry;
    if (want > torn && (beginsEntry(bytes + torn) || isEntryButForItsVersion(bytes)))
        return TornTail::outOfStep;
    return TornTail::foreign;
}

std::int64_t appendEnd(OsFile file, std::int64_t endIfAlone) {
    std::int64_t end = platform.position(file);
    if (end < 0 && platform.size(file) == endIfAlone) end = endIfAlone;
    return end < 0 ? -1 : end;
}

bool landedInStep(std::int64_t size, std::int64_t pad, std::int64_t want, std::int64_t landed,
                  std::int64_t end) {
    std::int64_t start = end - want;
    return landed == want && end >= 0 && start >= size && (start + pad) % EntrySize == 0;
}

namespace {

struct HiddenListing {
    const char* path;
    void (*onHidden)(const char* hidden, void* context);
    void* context;
    bool shortOfMemory;
};

void onFolderName(const char* name, void* context) {
    HiddenListing* listing = static_cast<HiddenListing*>(context);
    if (!isHiddenNameOf(listing->path, name)) return;
    char* hidden = joinToFolderOf(listing->path, name, std::strlen(name));
    if (hidden == nullptr) {
        listing->shortOfMemory = true;
        return;
    }
    listing->onHidden(hidden, listing->context);
    platform.release(hidden);
}

} // namespace

std::int64_t listHiddenBeside(const char* path, void (*onHidden)(const char* hidden, void* context),
                              void* context) {
    HiddenListing listing{path, onHidden, context, false};
    std::int64_t result = platform.listFolderOf(path, onFolderName, &listing);
    if (result == 0 && listing.shortOfMemory) result = -osError.noMemory;
    return result;
}
