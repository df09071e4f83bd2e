// The follower's chain of files (follower.h).
#include "follower.h"

#include "allocation.h"
#include "frame.h"
#include "pathname.h"
#include "stopsignal.h"

#include <cstdio>
#include <cstring>

namespace {

// How often a wait without reports of change looks for a stop signal.
constexpr int StopCheckMs = 100;

// Says on standard error that the archive of record is not read, why, and how many entries
// that leaves unwritten from byte from on: known from the journal's content line, and said to be
// unknown for a record of an older journal.
void complainOfArchive(const RotationRecord* record, std::int64_t from, const char* why) {
    char text[320];
    if (record->content.known) {
        std::int64_t left = record->content.rotatedSize > from
                                ? (record->content.rotatedSize - from + EntrySize - 1) / EntrySize
                                : 0;
        const char* entries = left == 1 ? "entry" : "entries";
        if (from > 0)
            std::snprintf(text, sizeof text, "%s; %lld %s after byte %lld not written", why,
                          static_cast<long long>(left), entries, static_cast<long long>(from));
        else
            std::snprintf(text, sizeof text, "%s; %lld %s not written", why,
                          static_cast<long long>(left), entries);
    } else {
        std::snprintf(text, sizeof text,
                      "%s; how many entries are not written is not known (the rotation journal "
                      "has no content line for it)",
                      why);
    }
    complain(record->archive, text);
}

// Opens the archive of the rotation in record, the file it moved out of the log's name, into
// *found. Only a name beside the log is opened, by that name only and never through a symbolic
// link, and the file is taken only when it is the one recorded (its identity, or the content
// recorded where the journal was written on another system): whoever may write in the log's
// folder must not make a follower that runs as root read and ship another file. Complains,
// naming what is not written from byte from on, and answers false otherwise.
bool openArchive(const RotationRecord* record, Followed* found, std::int64_t from) {
    const char* archive = record->archive;
    if (!record->archiveBeside) {
        complainOfArchive(record, from,
                          "rotated out of the log to another folder, which only the rotation "
                          "journal names: not read; show it with 'tallyset show'");
        return false;
    }
    char target[2];
    if (platform.symbolicLinkTarget(archive, target, sizeof target) == 1) {
        complainOfArchive(record, from,
                          "a symbolic link where the log rotated out to this name should be: "
                          "not read");
        return false;
    }
    // A name that holds no regular file (gone, or a FIFO that would hold the open) is not
    // opened at all.
    if (isExistingFile(archive) == 0) {
        complainOfArchive(record, from,
                          "the log rotated out to this name is gone (removed or compressed?)");
        return false;
    }
    FileHandle file = openFile(archive, sharedReadOnly | refuseLink);
    if (file == noFile) {
        complainOfError(archive, lastError());
        return false;
    }
    char* path = copyText(archive, std::strlen(archive));
    if (path == nullptr) {
        closeFile(file);
        complain(archive, "out of memory");
        return false;
    }
    if (!takeFile(file, path, found)) {
        complainOfError(archive, lastError());
        platform.release(path);
        return false;
    }
    found->foundAt = path;
    if (isRotatedFile(record, systemFileOf(found->scan.file), found->identity)) return true;
    complainOfArchive(record, from,
                      record->content.known
                          ? "not the log that was rotated out to this name (another file took "
                            "it): not read"
                          : "not the log that was rotated out to this name (another file took "
                            "it), or the journal was written on another system, which it does "
                            "not tell by content: not read");
    closeFollowed(found);
    return false;
}

// The most rotations one catch-up walks through the journal: more than pass in any hold-up, so
// that a journal whose records run in a circle cannot hold a follower forever.
constexpr int LongestCatchUp = 100000;

} // namespace

void closeFollowed(Followed* followed) {
    closeScan(&followed->scan);
    platform.release(followed->foundAt);
    followed->foundAt = nullptr;
}

bool takeFile(FileHandle file, const char* path, Followed* followed) {
    *followed = Followed{};
    followed->scan.file = file;
    followed->scan.path = path;
    followed->scan.offset = 0;
    followed->foundAt = nullptr;
    OsFile os = systemFileOf(file);
    if (os >= 0 && platform.identity(os, &followed->identity) == 0) return true;
    closeFile(file);
    followed->scan.file = noFile;
    return false;
}

bool nameHoldsAnother(const char* path, const Followed* live, Followed* named, OsPathKind* seen) {
    OsPathKind kind = platform.pathKind(path);
    bool told = kind == *seen;
    *seen = kind;
    if (kind != OsPathKind::regular) {
        if (kind != OsPathKind::none && !told) {
            char reason[160];
            std::snprintf(reason, sizeof reason,
                          "the log's name now holds %s; still reading the file it held, and "
                          "waiting for a log under the name",
                          notLogText(kind));
            complain(path, reason);
        }
        return false;
    }
    if (isExistingFile(path) == 0) return false;
    FileHandle file = openFile(path, sharedReadOnly);
    if (file == noFile || !takeFile(file, path, named)) return false;
    if (!sameIdentity(named->identity, live->identity)) return true;
    closeFollowed(named);
    return false;
}

Followed successorOf(const char* logPath, const Followed* live, Followed* named) {
    RotationRecord record{};
    SoughtFile sought{live->identity, systemFileOf(live->scan.file), 0, 0};
    if (!findRotationOf(logPath, &sought, &record)) return *named;
    OsFile namedFile = systemFileOf(named->scan.file);
    bool unknowable = false;
    for (int step = 0; step < LongestCatchUp; ++step) {
        RotationRecord next{};
        if (sameIdentity(record.successor, named->identity)) {
            releaseRotation(&record);
            return *named;
        }
        // Once a later rotation is recorded, the name holds the file that followed only while
        // that rotation has not yet put its own new log in place; else the file that followed
        // is in that rotation's archive. (By content alone two new logs that one station made
        // in one second are alike: the next rotation's record tells them apart.)
        bool haveNext = findRotationAfter(logPath, &record, &next);
        if (haveNext ? isRotatedFile(&next, namedFile, named->identity)
                     : isSuccessorFile(&record, namedFile, named->identity)) {
            releaseRotation(&record);
            releaseRotation(&next);
            return *named;
        }
        if (!haveNext) {
            unknowable = !record.content.known && !record.byIdentity;
            break;
        }
        releaseRotation(&record);
        record = next;
        Followed found;
        if (openArchive(&record, &found, 0)) {
            releaseRotation(&record);
            closeFollowed(named);
            return found;
        }
    }
    releaseRotation(&record);
    complain(logPath, unknowable
                          ? "the rotation journal, written on another system without content "
                            "lines, cannot tell whether the file the log's name holds now is "
                            "the one that followed; going on with it"
                          : "the rotation journal does not tell where a log that held this "
                            "name in between went: its entries are not written; going on "
                            "with the log");
    return *named;
}

bool awaitChange(std::int64_t watch) {
    if (watch >= 0) return platform.waitForChangeOrHangUp(watch, PollIntervalMs) == 0;
    for (int waited = 0; waited < PollIntervalMs && stopSignalSeen() == 0; waited += StopCheckMs)
        if (platform.waitForChangeOrHangUp(watch, StopCheckMs) != 0) return false;
    return true;
}

bool awaitLog(const char* path) {
    std::int64_t watch = platform.openWatch(path);
    while (stopSignalSeen() == 0 && platform.pathKind(path) == OsPathKind::none)
        if (!awaitChange(watch)) break;
    platform.closeWatch(watch);
    return stopSignalSeen() == 0 && platform.pathKind(path) != OsPathKind::none;
}

FileHandle openJournalArchive(const RotationRecord* record, std::int64_t from) {
    Followed found;
    if (!openArchive(record, &found, from)) return noFile;
    FileHandle file = found.scan.file;
    found.scan.file = noFile;
    closeFollowed(&found);
    return file;
}
