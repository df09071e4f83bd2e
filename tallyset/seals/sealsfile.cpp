/*
 * Walks the seals beside a log from first to last, and takes them along when the log's file is
 * renamed or removed. openSeals fixes the size to read and starts at 0; nextSeal moves the
 * position on when it has read and digested a whole seal, so that another answer leaves the reader
 * where it was. readLocators works from the position and head that nextSeal gave and does not move
 * the reader. carrySeals goes through the same reader, by way of sealsFit, to learn whether the
 * seals belong to a file before it moves them.
 */
#include "sealsfile.h"

#include "logrecord.h"
#include "ordered.h"
#include "pathname.h"

#include <cstring>

namespace {

// The locators a read takes at a time while a seal's digest is made.
constexpr std::int64_t LocatorChunk = 8192;

// A result that is not negative comes from a read that fell short; it carries no system error, so
// it is told as an I/O error.
int errorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : osError.io;
}

} // namespace

char* sealsPathOf(const char* logPath) {
    return nameBeside(logPath, ".seals");
}

SealsOpen openSeals(const char* path, OsAccess access, SealsReader* reader, NameHolds* holds,
                    int* error) {
    *error = 0;
    *holds = whatNameHolds(path);
    reader->file = -1;
    if (*holds == NameHolds::nothing) return SealsOpen::none;
    if (*holds != NameHolds::file) return SealsOpen::notAFile;
    std::int64_t file = platform.openNoLink(path, access, false);
    // The name can change between the look above and the open. One that is gone by now counts as
    // none, and a second look tells a link or a folder that took its place from a plain failure.
    if (file < 0) {
        *error = errorOf(file);
        if (platform.isNotFoundError(*error)) return SealsOpen::none;
        *holds = whatNameHolds(path);
        return *holds != NameHolds::file && *holds != NameHolds::nothing ? SealsOpen::notAFile
                                                                         : SealsOpen::failed;
    }
    // The size is asked once and bounds the whole walk, so seals appended later are not seen by
    // this reader.
    std::int64_t size = platform.size(file);
    if (size < 0) {
        *error = errorOf(size);
        platform.close(file);
        return SealsOpen::failed;
    }
    reader->file = file;
    reader->size = size;
    reader->at = 0;
    return SealsOpen::opened;
}

void closeSeals(SealsReader* reader) {
    if (reader->file >= 0) platform.close(reader->file);
    reader->file = -1;
}

SealRead nextSeal(SealsReader* reader, SealHead* head, unsigned char digest[DigestSize],
                  std::int64_t* at, int* error) {
    *error = 0;
    *at = reader->at;
    std::int64_t left = reader->size - reader->at;
    if (left <= 0) return SealRead::end;
    unsigned char bytes[SealHeadSize + MaxTreeDepth * DigestSize];
    // At most 1128 bytes (360 + 24 * 32), enough for the deepest path. The read may run on into
    // the locators or the next seal; the position later moves by the record's own length, not by
    // what was read here.
    std::int64_t want = left < static_cast<std::int64_t>(sizeof bytes)
                            ? left
                            : static_cast<std::int64_t>(sizeof bytes);
    std::int64_t got = readWhole(reader->file, bytes, want, reader->at);
    if (got < 0) {
        *error = errorOf(got);
        return SealRead::failed;
    }
    SealBytes decoded = decodeSealHead(bytes, static_cast<std::size_t>(got), head);
    if (decoded == SealBytes::garbage) return SealRead::garbage;
    // With everything asked for in hand, too few bytes mean that the file ends inside the head. A
    // read shorter than the known size allows is a failure instead, and must not pass for a torn
    // seal.
    if (decoded == SealBytes::tooFew) return got < want ? SealRead::failed : SealRead::torn;
    // The head is whole but its locators run past the end of the file. This is settled before the
    // loop below, which relies on every byte up to end being there.
    if (head->length > left) return SealRead::torn;
    std::size_t headLength = sealHeadLength(head->depth);
    DigestRun run;
    if (!beginSealDigest(bytes, headLength, &run)) {
        *error = osError.noMemory;
        return SealRead::failed;
    }
    unsigned char chunk[LocatorChunk * LocatorSize];
    std::int64_t offset = reader->at + static_cast<std::int64_t>(headLength);
    std::int64_t end = reader->at + head->length;
    // The locators enter the digest in file order. A seal over 10000 entries has 80000 bytes of
    // them, taken as 65536 and then 14464.
    while (offset < end) {
        std::int64_t piece = end - offset < static_cast<std::int64_t>(sizeof chunk)
                                 ? end - offset
                                 : static_cast<std::int64_t>(sizeof chunk);
        std::int64_t read = readWhole(reader->file, chunk, piece, offset);
        if (read != piece) {
            dropDigest(&run);
            *error = errorOf(read);
            return SealRead::failed;
        }
        addToDigest(&run, chunk, static_cast<std::size_t>(piece));
        offset += piece;
    }
    endDigest(&run, digest);
    reader->at = end;
    return SealRead::seal;
}

bool readLocators(const SealsReader* reader, std::int64_t sealAt, const SealHead* head,
                  std::int64_t from, std::int64_t count, unsigned char* locators, int* error) {
    constexpr auto Size = static_cast<std::int64_t>(LocatorSize);
    // Locators follow the path directly: at depth 6 they begin 360 + 6 * 32 = 552 bytes into the
    // seal, so locator 3 is at sealAt + 576.
    std::int64_t offset =
        sealAt + static_cast<std::int64_t>(sealHeadLength(head->depth)) + from * Size;
    std::int64_t got = readWhole(reader->file, locators, count * Size, offset);
    if (got == count * Size) return true;
    *error = errorOf(got);
    return false;
}

namespace {

// Whether the last entry that the seals file at sealsPath covers is the entry at its place in
// the file at path (true too when its seals cover none).
bool sealsFit(const char* sealsPath, const char* path) {
    SealsReader reader{};
    NameHolds holds = NameHolds::nothing;
    int error = 0;
    if (openSeals(sealsPath, OsAccess::readOnly, &reader, &holds, &error) != SealsOpen::opened)
        return false;
    SealHead head{};
    SealHead last{};
    std::int64_t lastAt = -1;
    unsigned char digest[DigestSize];
    std::int64_t at = 0;
    // Seals without entries are passed over, since they name no entry to compare. A torn seal at
    // the end stops the walk and leaves the one before it to decide.
    while (nextSeal(&reader, &head, digest, &at, &error) == SealRead::seal)
        if (head.entryCount > 0) {
            last = head;
            lastAt = at;
        }
    bool fits = lastAt < 0;
    if (!fits) {
        unsigned char locator[LocatorSize];
        unsigned char entry[LogRecordSize];
        std::int64_t file = platform.open(path, OsAccess::readOnly, false);
        // A last seal with firstEntry 100 and entryCount 5 covers entries 100 to 104, so entry 104
        // is compared with locator 4.
        std::int64_t place = last.firstEntry + last.entryCount - 1;
        if (file >= 0 &&
            readLocators(&reader, lastAt, &last, last.entryCount - 1, 1, locator, &error) &&
            readWhole(file, entry, EntrySize, place * EntrySize) == EntrySize) {
            unsigned char there[DigestSize];
            digestOf(entry, LogRecordSize, there);
            fits = std::memcmp(there, locator, LocatorSize) == 0;
        }
        if (file >= 0) platform.close(file);
    }
    closeSeals(&reader);
    return fits;
}

} // namespace

// Tries the cases in order: no memory, no seals file, the log's file gone, then the move. Seals
// that do not fit, or a name already in use, leave everything in place and still answer 0.
std::int64_t carrySeals(const char* from, const char* becomes, bool fitsFile) {
    char* fromSeals = sealsPathOf(from);
    char* toSeals = becomes != nullptr ? sealsPathOf(becomes) : nullptr;
    std::int64_t result = 0;
    if (fromSeals == nullptr || (becomes != nullptr && toSeals == nullptr)) {
        result = -osError.noMemory;
    } else if (whatNameHolds(fromSeals) != NameHolds::file) {
        // Nothing of the sealer's to carry.
    } else if (becomes == nullptr) {
        result = platform.remove(fromSeals);
    } else if (whatNameHolds(toSeals) == NameHolds::nothing &&
               (!fitsFile || sealsFit(fromSeals, becomes) || sealsFit(fromSeals, from))) {
        result = platform.place(fromSeals, toSeals);
        if (result == 1) {
            // A file system without second names: the rename of its own.
            result = platform.replace(fromSeals, toSeals);
        }
        // The folder is synced so that the new name lasts through a crash; the outcome of that
        // does not change the result.
        if (result == 0) platform.syncFolderOf(toSeals);
    }
    platform.release(fromSeals);
    platform.release(toSeals);
    return result;
}
