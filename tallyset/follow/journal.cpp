#include "journal.h"

#include "allocation.h"
#include "logcreate.h"
#include "logrecord.h"
#include "ordered.h"
#include "pathname.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* JournalSuffix = ".rotations";
constexpr const char* LineTag = "rotation";
constexpr const char* ContentTag = "content";
constexpr const char* TimeTag = "rotated";
constexpr const char* RemovalTag = "removed";
constexpr const char* PrunedTag = "pruned";
// A line longer than this is not one that rotate writes (two names of a path's longest length,
// every byte escaped, and four numbers); it is skipped as garbage.
constexpr std::size_t LongestLine = std::size_t{32} * 1024;
constexpr std::size_t ReadChunk = std::size_t{64} * 1024;

// A byte that a name in the journal carries as "%" and two hex digits.
bool needsEscape(unsigned char c) {
    return c <= 0x20 || c == '%' || c == 0x7F;
}

// The escaped form of length bytes of name, appended at out (room for three bytes a byte).
std::size_t escapeName(const char* name, std::size_t length, char* out) {
    static const char hex[] = "0123456789ABCDEF";
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (needsEscape(c)) {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 0x0F];
        } else {
            out[n++] = static_cast<char>(c);
        }
    }
    return n;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes an escaped field of length bytes into out (room for length + 1 bytes) with a NUL
// after it. false when the field is empty, holds a byte that rotate escapes, a broken escape,
// or an escaped NUL.
bool unescapeName(const char* field, std::size_t length, char* out, std::size_t* outLength) {
    if (length == 0) return false;
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        if (c == '%') {
            if (i + 2 >= length) return false;
            int high = hexValue(field[i + 1]);
            int low = hexValue(field[i + 2]);
            if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
            out[n++] = static_cast<char>(high << 4 | low);
            i += 2;
        } else if (needsEscape(c)) {
            return false;
        } else {
            out[n++] = static_cast<char>(c);
        }
    }
    out[n] = '\0';
    *outLength = n;
    return true;
}

// A decimal number of at most 20 digits that fits 64 bits.
bool parseNumber(const char* field, std::size_t length, std::uint64_t* value) {
    if (length == 0 || length > 20) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        auto digit = static_cast<std::uint64_t>(field[i] - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// One line of the journal (without its line end) read into *record, its names allocated. false
// for a line that is not one rotate writes, or when there is no memory.
bool parseLine(const char* logPath, const char* line, std::size_t length, RotationRecord* record) {
    constexpr int FieldCount = 7;
    const char* start[FieldCount];
    std::size_t size[FieldCount];
    int fields = 0;
    std::size_t at = 0;
    while (fields < FieldCount) {
        std::size_t end = at;
        while (end < length && line[end] != ' ')
            ++end;
        start[fields] = line + at;
        size[fields] = end - at;
        ++fields;
        if (end == length) break;
        at = end + 1;
    }
    if (fields != FieldCount || start[6] + size[6] != line + length) return false;
    if (size[0] != std::strlen(LineTag) || std::memcmp(start[0], LineTag, size[0]) != 0)
        return false;
    std::uint64_t numbers[4];
    for (int i = 0; i < 4; ++i)
        if (!parseNumber(start[i + 1], size[i + 1], &numbers[i])) return false;
    char* names = static_cast<char*>(platform.allocate(size[5] + size[6] + 2));
    if (names == nullptr) return false;
    char* archive = names;
    char* fresh = names + size[5] + 1;
    std::size_t archiveLength = 0;
    std::size_t freshLength = 0;
    bool ok = unescapeName(start[5], size[5], archive, &archiveLength) &&
              unescapeName(start[6], size[6], fresh, &freshLength) && folderPartLength(fresh) == 0;
    if (ok) {
        // An archive recorded by a path into the log's own folder, spelled another way, is
        // beside the log all the same: it is opened by its bare name in the log's folder.
        std::size_t folder = folderPartLength(archive);
        record->archiveBeside = folder == 0 || sameFolder(archive, logPath);
        if (record->archiveBeside) {
            record->archive = joinToFolderOf(logPath, archive + folder, archiveLength - folder);
        } else {
            record->archive = copyText(archive, archiveLength);
        }
        record->newLog = joinToFolderOf(logPath, fresh, freshLength);
        ok = record->archive != nullptr && record->newLog != nullptr;
        if (!ok) releaseRotation(record);
    }
    platform.release(names);
    if (!ok) return false;
    record->rotated = {numbers[0], numbers[1]};
    record->successor = {numbers[2], numbers[3]};
    return true;
}

// The hash of the count bytes of file at offset (at most one entry's); false when they cannot all
// be read.
bool hashAt(OsFile file, std::int64_t offset, std::int64_t count, std::uint64_t* hash) {
    unsigned char bytes[EntrySize];
    if (offset < 0 || count < 0 || count > EntrySize) return false;
    if (readWhole(file, bytes, count, offset) != count) return false;
    *hash = entryCheck(bytes, static_cast<std::size_t>(count));
    return true;
}

// The hash of a file's first entry (of all of it, when it is shorter), as of size bytes.
bool headOf(OsFile file, std::int64_t size, std::uint64_t* hash) {
    return hashAt(file, 0, size < EntrySize ? size : EntrySize, hash);
}

// The hash of the entry that ends at size (of the first size bytes, when shorter).
bool tailOf(OsFile file, std::int64_t size, std::uint64_t* hash) {
    return size < EntrySize ? hashAt(file, 0, size, hash)
                            : hashAt(file, size - EntrySize, EntrySize, hash);
}

// A content line, "content <size> <head> <tail> <new head>" (the hashes as 16 hex digits), into
// *content. false for any other line.
bool parseContentLine(const char* line, std::size_t length, RotationContent* content) {
    std::size_t tag = std::strlen(ContentTag);
    if (length <= tag || length > 128 || std::memcmp(line, ContentTag, tag) != 0 ||
        line[tag] != ' ')
        return false;
    char text[129];
    std::memcpy(text, line, length);
    text[length] = '\0';
    long long size = 0;
    unsigned long long head = 0;
    unsigned long long tail = 0;
    unsigned long long successor = 0;
    int used = 0;
    if (std::sscanf(text + tag, " %lld %16llx %16llx %16llx%n", &size, &head, &tail, &successor,
                    &used) != 4 ||
        static_cast<std::size_t>(used) != length - tag || size < 0)
        return false;
    *content = {true, size, head, tail, successor};
    return true;
}

// A line "<tag> <number>" (no larger than INT64_MAX) into *number. false for any other line.
bool parseNumberLine(const char* tagText, const char* line, std::size_t length,
                     std::int64_t* number) {
    std::size_t tag = std::strlen(tagText);
    std::uint64_t value = 0;
    if (length <= tag + 1 || std::memcmp(line, tagText, tag) != 0 || line[tag] != ' ' ||
        !parseNumber(line + tag + 1, length - tag - 1, &value) ||
        value > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    *number = static_cast<std::int64_t>(value);
    return true;
}

// The longest content line, its line end included.
constexpr std::size_t ContentLineRoom = 96;

// The content line of a rotation of the open file log, whose new log is at newLog, at out (room
// bytes): its length, or 0 when what the files hold cannot be read (the record then has none,
// as in an older journal, and is matched by identity alone).
std::size_t formContentLine(OsFile log, const char* newLog, char* out, std::size_t room) {
    std::int64_t size = platform.size(log);
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint64_t successor = 0;
    if (size < 0 || !headOf(log, size, &head) || !tailOf(log, size, &tail)) return 0;
    std::int64_t made = platform.openNoLink(newLog, OsAccess::readOnly, false);
    if (made < 0) return 0;
    bool read = platform.size(made) >= EntrySize && headOf(made, EntrySize, &successor);
    platform.close(made);
    if (!read) return 0;
    int n = std::snprintf(out, room, "%s %lld %016llx %016llx %016llx\n", ContentTag,
                          static_cast<long long>(size), static_cast<unsigned long long>(head),
                          static_cast<unsigned long long>(tail),
                          static_cast<unsigned long long>(successor));
    return n > 0 && static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : 0;
}

// What a walk over the journal does with a record: passes it, keeps it (in place of one kept
// before), or keeps it and ends the walk.
enum class RecordVerdict { pass, keep, keepAndEnd };

// Reads the journal of the log at logPath line by line and hands each record, with the content
// line that follows it (when there is one), to verdict; answers whether a record was kept, in
// *found. What follows the last line end is a line torn by a crash: never a record.
template <typename Verdict>
bool walkRecords(const char* logPath, RotationRecord* found, FollowNotices tell, Verdict verdict) {
    found->archive = nullptr;
    found->newLog = nullptr;
    OsFile file = openTrustedJournal(logPath, tell);
    if (file < 0) return false;
    char* chunk = static_cast<char*>(platform.allocate(ReadChunk));
    char* line = static_cast<char*>(platform.allocate(LongestLine));
    bool any = false;
    bool ended = false;
    RotationRecord pending{};
    bool havePending = false;
    bool afterRecord = false;
    std::int64_t count = 0;
    std::int64_t generation = 0;
    std::int64_t pruned = 0;
    std::int64_t lineStart = 0; // where the line being read begins in the journal
    // The record read last is handed over once the line after it has been seen; true when the
    // walk ends with it.
    auto handOver = [&] {
        if (!havePending) return false;
        havePending = false;
        RecordVerdict said = verdict(pending);
        if (said == RecordVerdict::pass) {
            releaseRotation(&pending);
            return false;
        }
        releaseRotation(found);
        *found = pending;
        pending = RotationRecord{};
        any = true;
        return said == RecordVerdict::keepAndEnd;
    };
    if (chunk != nullptr && line != nullptr) {
        std::size_t length = 0;
        bool overlong = false;
        std::int64_t offset = 0;
        // handOver, called in the loop, is what ends it.
        // NOLINTNEXTLINE(bugprone-infinite-loop)
        while (!ended) {
            std::int64_t got = platform.readAt(file, chunk, ReadChunk, offset);
            if (got <= 0) break; // the end, or a read that failed: what was read stands
            offset += got;
            for (std::int64_t i = 0; i < got && !ended; ++i) {
                char c = chunk[i];
                if (c != '\n') {
                    if (length < LongestLine)
                        line[length++] = c;
                    else
                        overlong = true;
                    continue;
                }
                // A content line belongs to the record on the line just before it.
                RotationContent content{};
                RotationRecord record{};
                std::int64_t seconds = 0;
                bool justRead = afterRecord;
                afterRecord = false;
                if (overlong) {
                    // garbage
                } else if (parseContentLine(line, length, &content)) {
                    if (justRead) pending.content = content;
                    afterRecord = justRead; // its time line may follow
                } else if (parseNumberLine(TimeTag, line, length, &seconds)) {
                    if (justRead) pending.rotatedAt = seconds;
                } else if (parseNumberLine(PrunedTag, line, length, &pruned)) {
                    // The generations of the records cut from the front of a rewritten journal.
                    if (pruned > generation) generation = pruned;
                } else if (length > 0 && parseLine(logPath, line, length, &record)) {
                    ended = handOver();
                    record.line = ++count;
                    record.generation = ++generation;
                    record.at = lineStart;
                    pending = record;
                    havePending = true;
                    afterRecord = true;
                }
                length = 0;
                overlong = false;
                lineStart = offset - got + i + 1;
            }
        }
        if (!ended) handOver();
    }
    if (havePending) releaseRotation(&pending);
    platform.release(chunk);
    platform.release(line);
    platform.close(file);
    return any;
}

// The last record for which wanted says yes. false when none was found.
template <typename Wanted>
bool findLast(const char* logPath, RotationRecord* found, FollowNotices tell, Wanted wanted) {
    return walkRecords(logPath, found, tell, [&](const RotationRecord& record) {
        return wanted(record) ? RecordVerdict::keep : RecordVerdict::pass;
    });
}

// What a rewritten journal keeps of the old one: its last lines, up to this many bytes, as only
// recent rotations are ever looked up.
constexpr std::int64_t KeptJournalBytes = std::int64_t{1024} * 1024;

int errorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : 0;
}

// Gives a journal this run made the log's owner, group and read rights, and the right to write
// it to its owner alone: whoever else may change it must be able to write the folder, so that
// the journal is trusted no more than the folder. 0, or the negated error.
std::int64_t ownJournal(OsFile log, std::int64_t journal) {
    std::int64_t result = platform.copyOwnership(log, journal);
    return result != 0 ? result : platform.keepWritesToOwner(journal);
}

// Room in front of the kept lines for the line "pruned <generations>".
constexpr std::size_t PrunedRoom = 32;

// The last whole lines of the journal, up to KeptJournalBytes, allocated into *kept, PrunedRoom
// bytes after the start of the allocation (*kept null: none); *from where they began in the
// journal. An empty text when it cannot be read. false when there is no memory.
bool keptLines(const char* journal, const char* logPath, char** kept, std::size_t* length,
               std::int64_t* keptFrom) {
    *kept = nullptr;
    *length = 0;
    *keptFrom = 0;
    std::int64_t file = platform.openNoLink(journal, OsAccess::readOnly, false);
    if (file < 0) return true;
    // What readers do not believe is not carried into a journal they will.
    if (journalTrust(file, logPath) != JournalTrust::trusted) {
        platform.close(file);
        return true;
    }
    std::int64_t size = platform.size(file);
    std::int64_t from = size > KeptJournalBytes ? size - KeptJournalBytes : 0;
    std::size_t room = size > from ? static_cast<std::size_t>(size - from) : 0;
    auto* memory = static_cast<char*>(platform.allocate(PrunedRoom + room + 1));
    bool ok = memory != nullptr;
    char* bytes = ok ? memory + PrunedRoom : nullptr;
    std::int64_t read = ok ? readWhole(file, bytes, static_cast<std::int64_t>(room), from) : 0;
    platform.close(file);
    if (!ok) return false;
    // A read that failed keeps nothing, as a journal that cannot be opened does.
    std::size_t got = read > 0 ? static_cast<std::size_t>(read) : 0;
    // Only whole lines: a cut line at the front and a torn one at the end go.
    std::size_t start = 0;
    if (from > 0)
        while (start < got && bytes[start] != '\n')
            ++start;
    std::size_t end = got;
    while (end > start && bytes[end - 1] != '\n')
        --end;
    std::memmove(bytes, bytes + start, end - start);
    *kept = bytes;
    *length = end - start;
    *keptFrom = from + static_cast<std::int64_t>(start);
    return true;
}

// The generations of the journal's records that lie before keptFrom (cut from it): one less than
// that of the first record at or after keptFrom, or that of the last record when none is.
std::int64_t generationsBefore(const char* logPath, std::int64_t keptFrom) {
    RotationRecord last{};
    std::int64_t before = 0;
    // keptLines believed the journal already: a doubt found now is no news to the rotation.
    FollowNotices unheard = [](const FollowNotice&) {};
    walkRecords(logPath, &last, unheard, [&](const RotationRecord& record) {
        if (record.at < keptFrom) {
            before = record.generation;
            return RecordVerdict::pass;
        }
        before = record.generation - 1;
        return RecordVerdict::keepAndEnd;
    });
    releaseRotation(&last);
    return before;
}

// The journal made anew beside the old one and put in its place in one step: its last lines and
// the new line, with the log's permissions, owner and group, so that whoever may rotate the log
// may write it, whoever made it first. For a journal this run may not append to (another user
// made it) in a folder it may write. 0, or the error.
int rewriteJournal(OsFile log, const char* logPath, const char* journal, const char* line,
                   std::size_t length) {
    char* kept = nullptr;
    std::size_t keptLength = 0;
    std::int64_t keptFrom = 0;
    if (!keptLines(journal, logPath, &kept, &keptLength, &keptFrom)) return osError.noMemory;
    // The records cut from the front would change the generation a reader counts for each
    // record kept: their count goes in front, and is counted as the generations before them.
    char* front = kept;
    if (kept != nullptr && keptFrom > 0) {
        char pruned[PrunedRoom];
        int n = std::snprintf(pruned, sizeof pruned, "%s %lld\n", PrunedTag,
                              static_cast<long long>(generationsBefore(logPath, keptFrom)));
        front = kept - n;
        std::memcpy(front, pruned, static_cast<std::size_t>(n));
        keptLength += static_cast<std::size_t>(n);
    }
    // The per-run hidden name beside the journal, given the log's owner and group and kept
    // writable by its owner alone before a byte is in it.
    WholeWrite what{nullptr, {front, line}, {keptLength, length}, log, true};
    int error = 0;
    WholeCreate replaced = replaceWholeFile(journal, &what, &error);
    if (kept != nullptr) platform.release(kept - PrunedRoom);
    if (replaced == WholeCreate::created) return 0;
    return error != 0 ? error : osError.io;
}

// The journal last warned of, so that a follower that looks it up at every rotation says it
// once.
char warnedJournal[4096];

} // namespace

JournalTrust journalTrust(OsFile journal, const char* logPath) {
    OsFileOwner owner{};
    if (platform.owner(journal, &owner) != 0) return JournalTrust::unknown;
    if (owner.othersMayWrite) return JournalTrust::othersMayWrite;
    if (owner.user == platform.userId()) return JournalTrust::trusted;
    // The log's owner: through the file the log's name holds, opened without waiting on it.
    std::int64_t log = platform.openStream(logPath);
    if (log < 0) return JournalTrust::unknown;
    OsFileOwner logOwner{};
    bool known = platform.owner(log, &logOwner) == 0;
    platform.close(log);
    if (!known) return JournalTrust::unknown;
    return owner.user == logOwner.user ? JournalTrust::trusted : JournalTrust::foreignOwner;
}

OsFile openTrustedJournal(const char* logPath, FollowNotices tell) {
    char* journal = rotationJournalPath(logPath);
    if (journal == nullptr) return -1;
    std::int64_t file = platform.openNoLink(journal, OsAccess::readOnly, false);
    JournalTrust trust = file >= 0 ? journalTrust(file, logPath) : JournalTrust::trusted;
    if (trust != JournalTrust::trusted) {
        platform.close(file);
        file = -1;
        if (std::strcmp(warnedJournal, journal) != 0) {
            FollowEvent why = trust == JournalTrust::foreignOwner ? FollowEvent::journalForeign
                              : trust == JournalTrust::othersMayWrite
                                  ? FollowEvent::journalWritable
                                  : FollowEvent::journalOwnerUnknown;
            tell(FollowNotice{why, journal, OsPathKind::regular, false, 0, 0});
            std::snprintf(warnedJournal, sizeof warnedJournal, "%s", journal);
        }
    }
    platform.release(journal);
    return file < 0 ? -1 : file;
}

const char* journalDoubtText(FollowEvent why) {
    switch (why) {
    case FollowEvent::journalForeign:
        return "owned by neither the log's owner nor this user, so not believed: its rotations "
               "are ignored";
    case FollowEvent::journalWritable:
        return "others than its owner may write it, so it is not believed: its rotations are "
               "ignored";
    default:
        return "its owner or the log's cannot be told, so it is not believed: its rotations are "
               "ignored";
    }
}

char* rotationJournalPath(const char* logPath) {
    return nameBeside(logPath, JournalSuffix);
}

namespace {

// How an archive's name goes into a journal line: an archive beside the log by its bare name,
// any other by its path as given. The folders are compared as files: "/abs/r-a.log" is beside
// "r.log" in /abs. A bare name in another folder than the log's (the current one) goes in as
// "./name", since a bare name in the journal is read as one beside the log. *prefix is "./" or
// "", *name the part written after it, escaped.
void archiveField(const char* logPath, const char* archive, const char** prefix,
                  const char** name) {
    std::size_t archiveFolder = folderPartLength(archive);
    bool beside = (archiveFolder == folderPartLength(logPath) &&
                   std::strncmp(archive, logPath, archiveFolder) == 0) ||
                  sameFolder(archive, logPath);
    *name = beside ? archive + archiveFolder : archive;
    *prefix = !beside && archiveFolder == 0 ? "./" : "";
}

// Appends length bytes of line to the journal of the log at logPath, open as log, making it
// (or a journal of this run's own in the place of one it may not append to) as recordRotation
// says. 0, or the error.
int appendToJournal(OsFile log, const char* logPath, const char* line, std::size_t length) {
    char* journal = rotationJournalPath(logPath);
    if (journal == nullptr) return osError.noMemory;
    bool made = true;
    std::int64_t file = platform.openNoLink(journal, OsAccess::append, true);
    if (file >= 0) {
        if (std::int64_t kept = ownJournal(log, file); kept != 0) {
            platform.close(file);
            platform.remove(journal);
            file = kept;
        }
    } else if (platform.isExistsError(errorOf(file))) {
        made = false;
        file = platform.openNoLink(journal, OsAccess::append, false);
        // Appended to only when readers believe it: else whoever made it would have this run
        // vouch for the lines they wrote.
        if (file >= 0 && journalTrust(file, logPath) != JournalTrust::trusted) {
            platform.close(file);
            file = -osError.exists;
        }
    }
    int error = 0;
    if (file < 0) {
        // Another user's journal, one that others may write, or one that is not a plain file: a
        // new one of this run's own takes its place.
        error = made ? errorOf(file) : rewriteJournal(log, logPath, journal, line, length);
    } else {
        // One write, so that a crash leaves the line whole or torn at the end, never mixed.
        std::int64_t written = platform.append(file, line, length);
        if (written < 0)
            error = errorOf(written);
        else if (static_cast<std::size_t>(written) != length)
            error = osError.noSpace;
        if (error == 0) error = errorOf(platform.sync(file));
        if (int closed = errorOf(platform.close(file)); error == 0) error = closed;
        if (error == 0 && made) error = errorOf(platform.syncFolderOf(journal));
    }
    platform.release(journal);
    return error;
}

} // namespace

int recordRotation(OsFile log, const char* logPath, OsFileIdentity rotated,
                   OsFileIdentity successor, const char* archive, const char* newLog) {
    const char* here = nullptr;
    const char* archiveName = nullptr;
    archiveField(logPath, archive, &here, &archiveName);
    const char* freshName = newLog + folderPartLength(newLog);
    std::size_t archiveLength = std::strlen(archiveName);
    std::size_t freshLength = std::strlen(freshName);
    std::size_t room = 160 + ContentLineRoom + 3 * (archiveLength + freshLength);
    char* line = static_cast<char*>(platform.allocate(room));
    if (line == nullptr) return osError.noMemory;
    // The line begins with a line end of its own, so that a line torn by an earlier crash (a
    // short write) ends there and never swallows this one.
    int n = std::snprintf(line, room, "\n%s %llu %llu %llu %llu %s", LineTag,
                          static_cast<unsigned long long>(rotated.device),
                          static_cast<unsigned long long>(rotated.inode),
                          static_cast<unsigned long long>(successor.device),
                          static_cast<unsigned long long>(successor.inode), here);
    auto length = static_cast<std::size_t>(n);
    length += escapeName(archiveName, archiveLength, line + length);
    line[length++] = ' ';
    length += escapeName(freshName, freshLength, line + length);
    line[length++] = '\n';
    length += formContentLine(log, newLog, line + length, room - length);
    // When the rotation was made: no entry of the archive is later (but one that a writer
    // waiting for the lock meanwhile lands there), which is what --max-age goes by.
    length +=
        static_cast<std::size_t>(std::snprintf(line + length, room - length, "%s %lld\n", TimeTag,
                                               static_cast<long long>(platform.currentInstant())));
    int error = appendToJournal(log, logPath, line, length);
    platform.release(line);
    return error;
}

int recordRemoval(OsFile log, const char* logPath, const char* archive) {
    const char* here = nullptr;
    const char* archiveName = nullptr;
    archiveField(logPath, archive, &here, &archiveName);
    std::size_t archiveLength = std::strlen(archiveName);
    std::size_t room = 32 + 3 * archiveLength;
    char* line = static_cast<char*>(platform.allocate(room));
    if (line == nullptr) return osError.noMemory;
    int n = std::snprintf(line, room, "\n%s %s", RemovalTag, here);
    auto length = static_cast<std::size_t>(n);
    length += escapeName(archiveName, archiveLength, line + length);
    line[length++] = '\n';
    int error = appendToJournal(log, logPath, line, length);
    platform.release(line);
    return error;
}

void listRotations(const char* logPath, void (*each)(const RotationRecord* record, void* context),
                   void* context, FollowNotices tell) {
    RotationRecord none{};
    walkRecords(logPath, &none, tell, [&](const RotationRecord& record) {
        each(&record, context);
        return RecordVerdict::pass;
    });
    releaseRotation(&none);
}

bool findRotation(const char* logPath, OsFileIdentity rotated, RotationRecord* found,
                  FollowNotices tell) {
    return findLast(logPath, found, tell,
                    [&](const RotationRecord& r) { return sameIdentity(r.rotated, rotated); });
}

bool findRotationTo(const char* logPath, OsFileIdentity successor, RotationRecord* found,
                    FollowNotices tell) {
    return findLast(logPath, found, tell,
                    [&](const RotationRecord& r) { return sameIdentity(r.successor, successor); });
}

void releaseRotation(RotationRecord* record) {
    platform.release(record->archive);
    platform.release(record->newLog);
    record->archive = nullptr;
    record->newLog = nullptr;
}

std::uint64_t entryCheck(const unsigned char* bytes, std::size_t count) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3u;
    }
    return hash;
}

bool isRotatedFile(const RotationRecord* record, OsFile file, OsFileIdentity identity) {
    if (sameIdentity(record->rotated, identity)) return true;
    if (record->haveHere && sameIdentity(record->here, identity)) return true;
    if (record->byIdentity) return false;
    return holdsRecordedContent(record, file, true);
}

bool holdsRecordedContent(const RotationRecord* record, OsFile file, bool whole) {
    const RotationContent& content = record->content;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::int64_t size = platform.size(file);
    return content.known && (size >= content.rotatedSize || !whole) &&
           headOf(file, content.rotatedSize, &head) && head == content.rotatedHead &&
           (!whole || (tailOf(file, content.rotatedSize, &tail) && tail == content.rotatedTail));
}

bool isSuccessorFile(const RotationRecord* record, OsFile file, OsFileIdentity identity) {
    if (sameIdentity(record->successor, identity)) return true;
    if (record->byIdentity) return false;
    std::uint64_t head = 0;
    std::int64_t size = platform.size(file);
    return record->content.known && size >= EntrySize && headOf(file, EntrySize, &head) &&
           head == record->content.successorHead;
}

bool nameHoldsRotatedFile(const RotationRecord* record, OsFile file, OsFileIdentity identity) {
    if (!isRotatedFile(record, file, identity)) return false;
    if (sameIdentity(record->rotated, identity) || !isSuccessorFile(record, file, identity))
        return true;
    // By content it is either: a new log whose header is the rotated file's byte for byte (both
    // made in one second by one station). The archive, opened here, tells: when it is another
    // file and the rotated one, the name holds the successor.
    std::int64_t archive = platform.openNoLink(record->archive, OsAccess::readOnly, false);
    if (archive < 0) return true;
    OsFileIdentity archived{};
    bool elsewhere = platform.identity(archive, &archived) == 0 &&
                     !sameIdentity(archived, identity) && isRotatedFile(record, archive, archived);
    platform.close(archive);
    return !elsewhere;
}

namespace {

// Whether the archive of record, beside the log and opened here without following a link, is the
// file of identity.
bool archiveHereIs(const RotationRecord* record, OsFileIdentity identity) {
    if (!record->archiveBeside) return false;
    std::int64_t file = platform.openNoLink(record->archive, OsAccess::readOnly, false);
    if (file < 0) return false;
    OsFileIdentity here{};
    bool same = platform.identity(file, &here) == 0 && sameIdentity(here, identity);
    platform.close(file);
    return same;
}

// Whether the content recorded is that of sought.
bool contentIs(const RotationRecord* record, const SoughtFile* sought) {
    const RotationContent& content = record->content;
    if (!content.known) return false;
    if (sought->file < 0)
        return sought->offset == content.rotatedSize && sought->offset > 0 &&
               sought->check == content.rotatedTail;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    return platform.size(sought->file) >= content.rotatedSize &&
           headOf(sought->file, content.rotatedSize, &head) && head == content.rotatedHead &&
           tailOf(sought->file, content.rotatedSize, &tail) && tail == content.rotatedTail;
}

// The record a lookup by this system's identity found (byIdentity): true when found.
bool foundByIdentity(bool found, RotationRecord* record) {
    if (found) record->byIdentity = true;
    return found;
}

// The last record whose archive beside the log, opened here, is the file of identity, which is
// then the record's rotated file here (haveHere). false when none is.
bool findByArchiveHere(const char* logPath, OsFileIdentity identity, RotationRecord* found,
                       FollowNotices tell) {
    if (!findLast(logPath, found, tell,
                  [&](const RotationRecord& record) { return archiveHereIs(&record, identity); }))
        return false;
    found->haveHere = true;
    found->here = identity;
    return true;
}

// Copies a record's names, so that two walks may keep one each.
bool copyRecord(const RotationRecord* from, RotationRecord* to) {
    *to = *from;
    to->archive = copyText(from->archive, std::strlen(from->archive));
    to->newLog = copyText(from->newLog, std::strlen(from->newLog));
    if (to->archive != nullptr && to->newLog != nullptr) return true;
    releaseRotation(to);
    return false;
}

} // namespace

bool findRotationOf(const char* logPath, const SoughtFile* sought, RotationRecord* found,
                    FollowNotices tell) {
    return foundByIdentity(findRotation(logPath, sought->identity, found, tell), found) ||
           walkRecords(logPath, found, tell,
                       [&](const RotationRecord& record) {
                           return contentIs(&record, sought) ? RecordVerdict::keepAndEnd
                                                             : RecordVerdict::pass;
                       }) ||
           findByArchiveHere(logPath, sought->identity, found, tell);
}

bool findLastRotationOf(const char* logPath, OsFile file, OsFileIdentity identity,
                        RotationRecord* found, FollowNotices tell) {
    return foundByIdentity(findRotation(logPath, identity, found, tell), found) ||
           findLast(logPath, found, tell,
                    [&](const RotationRecord& record) {
                        return isRotatedFile(&record, file, identity);
                    }) ||
           findByArchiveHere(logPath, identity, found, tell);
}

bool findLastRotationTo(const char* logPath, OsFile file, OsFileIdentity identity,
                        RotationRecord* found, FollowNotices tell) {
    if (foundByIdentity(findRotationTo(logPath, identity, found, tell), found)) return true;
    return findLast(logPath, found, tell, [&](const RotationRecord& record) {
        return isSuccessorFile(&record, file, identity);
    });
}

bool findRotationAfter(const char* logPath, const RotationRecord* after, RotationRecord* found,
                       FollowNotices tell) {
    RotationRecord next{};
    bool haveNext = false;
    bool any = walkRecords(logPath, found, tell, [&](const RotationRecord& record) {
        if (record.line <= after->line) return RecordVerdict::pass;
        if (!haveNext) haveNext = copyRecord(&record, &next);
        if (sameIdentity(record.rotated, after->successor)) return RecordVerdict::keepAndEnd;
        return RecordVerdict::pass;
    });
    if (any) found->byIdentity = after->byIdentity;
    if (!any) {
        any = walkRecords(logPath, found, tell, [&](const RotationRecord& record) {
            return record.line > after->line && record.content.known && after->content.known &&
                           record.content.rotatedHead == after->content.successorHead
                       ? RecordVerdict::keepAndEnd
                       : RecordVerdict::pass;
        });
    }
    if (!any && haveNext && (!after->content.known || !next.content.known)) {
        *found = next;
        return true;
    }
    if (haveNext) releaseRotation(&next);
    return any;
}
