// tallyset rotate: under the writers' exclusive lock, the log gets the archive's name and a new
// log with its header entry takes the log's name in one step, so that the name never stands
// empty and every entry lands in exactly one of the two files.
#include "archives.h"
#include "frame.h"
#include "logargs.h"
#include "options.h"
#include "scan.h"
#include "status.h"
#include "when.h"

#include "allocation.h"
#include "logcreate.h"
#include "logentry.h"
#include "loglock.h"
#include "pathname.h"
#include "platform.h"
#include "rotation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <initializer_list>

namespace {

// Says that the rotation journal a lookup read is not believed.
void sayJournalDoubt(const FollowNotice& notice) {
    complain(notice.file, journalDoubtText(notice.what));
}

constexpr char RotateUsage[] =
    "Usage:\n"
    " tallyset rotate [options] <log> [<archive>]\n"
    "\n"
    "Give the log the name <archive> and put a new log with its header entry in its\n"
    "place, under the writers' lock; no entry is lost or written twice. <archive>\n"
    "must not exist and must be on the log's file system; without it the archive is\n"
    "<stem>-YYYYMMDD-HHMMSS<ext> beside the log, in local time (apps.log becomes\n"
    "apps-20270102-030000.log; -2, -3 ... before <ext> when that is taken). Each\n"
    "rotation is recorded first in .<log's name>.rotations beside the log; a rotation\n"
    "that was stopped is finished by the same command run again.\n"
    "\n"
    "Options:\n"
    "     --compress        compress the archives the journal names into <archive>.gz\n"
    "     --keep N          keep the N newest archives the journal names, remove the\n"
    "                       older\n"
    "     --max-age TIME    remove archives rotated more than TIME ago (30d, 12h, 2w)\n"
    "     --min-size SIZE   rotate only a log of at least SIZE bytes (100k, 10M, 1G)\n"
    " -h, --help            display this help\n"
    " -V, --version         display version\n"
    "\n"
    "Only archives the journal names are compressed or removed, never the log.\n"
    "\n"
    "Exit status: 0 rotated (or nothing to rotate), 1 the archive exists, 2\n"
    "command-line error (the archive is the log itself), 3 the log cannot be rotated\n"
    "(a right it needs is missing, the archive is on another file system) or an\n"
    "archive cannot be compressed or removed, 5 the key setting is refused.\n";

// Makes the new log under the next free hidden name beside the log at path, with the
// permissions, owner and group of the old log: its header entry, on stable storage. 0 with *name
// its hidden name (for platform.release), or the error. The hidden file is held while it is open;
// once it is closed it waits for its place under the writers' lock of the old log, which check
// --repair takes before it calls any hidden file beside the log dead.
int makeNewLog(const char* path, FileHandle old, char** name) {
    unsigned char header[LogRecordSize];
    OsLocalTime now;
    platform.localTime(&now);
    StationIdentity station = readStationIdentity();
    makeEntry(HeaderMessage, &station, &now, header);
    WholeWrite what{};
    what.pieces[0] = header;
    what.lengths[0] = LogRecordSize;
    what.ownerOf = systemFileOf(old);
    HiddenFile log;
    int error = 0;
    if (createHiddenWhole(path, &what, &log, &error) != HiddenCreate::made)
        return error != 0 ? error : osError.io;
    *name = log.name;
    log.name = nullptr;
    std::int64_t result = releaseHidden(&log, false);
    if (result < 0) {
        platform.remove(*name);
        platform.release(*name);
        *name = nullptr;
        return static_cast<int>(-result);
    }
    return 0;
}

constexpr const char* OtherFileSystem =
    "the archive must be on the log's file system: name one there, or leave the name out for "
    "one beside the log; nothing rotated";

// The system's words for error, for a message that tells more than one thing.
struct ErrorWords {
    char text[256];
};
ErrorWords wordsOf(int error) {
    ErrorWords words;
    platform.errorText(error, words.text, sizeof words.text);
    return words;
}

// Gives the new log made at fresh the log's name. Unless the archive is already a second name
// of the log (a stopped run made it), the log first gets the archive's name as a second name,
// made durable before the new log takes the log's name, so that a crash never keeps the new
// name without the archive's. What cannot be done is taken back where it can be; else the
// message says what is left and the command that finishes the job.
int placeNewLog(const char* path, const char* archive, const char* fresh, bool linked) {
    if (!linked) {
        if (std::int64_t made = platform.link(path, archive); made != 0) {
            platform.remove(fresh);
            if (platform.isExistsError(static_cast<int>(-made))) {
                complain(archive, "archive exists; nothing rotated");
                return StatusProblem;
            }
            if (static_cast<int>(-made) == osError.crossDevice) {
                complain(archive, OtherFileSystem);
                return StatusUnreadable;
            }
            complainOfError(archive, static_cast<int>(-made));
            return StatusUnreadable;
        }
        if (syncNewFileName(archive) == 0) {
            ErrorWords failed = wordsOf(lastError());
            platform.remove(fresh);
            if (std::int64_t removed = platform.remove(archive); removed != 0) {
                complainFormatted(archive,
                                  "the archive's name could not be made durable (%s), nor taken "
                                  "back (%s): it is left as a second name of the log; "
                                  "'tallyset check --repair %s' takes it back",
                                  failed.text, wordsOf(static_cast<int>(-removed)).text, path);
                return StatusUnreadable;
            }
            complainFormatted(archive,
                              "the archive's name could not be made durable (%s); "
                              "nothing rotated",
                              failed.text);
            return StatusUnreadable;
        }
    }
    if (std::int64_t replaced = replaceLogName(fresh, path); replaced != 0) {
        ErrorWords failed = wordsOf(static_cast<int>(-replaced));
        if (linked) {
            complainFormatted(path,
                              "the new log could not take the log's name (%s); %s is still a "
                              "second name of the log; 'tallyset check --repair %s' takes it back",
                              failed.text, archive, path);
            platform.remove(fresh);
            return StatusUnreadable;
        }
        if (std::int64_t removed = platform.remove(archive); removed != 0) {
            // The new log stays, so that a run that may rename in this folder can finish.
            complainFormatted(path,
                              "the new log could not take the log's name (%s), and %s could not "
                              "be taken back (%s): it is left as a second name of the log; "
                              "'tallyset rotate %s %s' finishes the rotation where the folder "
                              "allows it, 'tallyset check --repair %s' finishes or takes it back",
                              failed.text, archive, wordsOf(static_cast<int>(-removed)).text, path,
                              archive, path);
            return StatusUnreadable;
        }
        platform.remove(fresh);
        syncNewFileName(archive);
        complainFormatted(path, "the new log could not take the log's name (%s); nothing rotated",
                          failed.text);
        return StatusUnreadable;
    }
    if (syncNewFileName(path) == 0) {
        complainFormatted(path,
                          "rotated, but the folder could not be synced (%s), so a crash may yet "
                          "lose the new names; 'tallyset check --repair %s' syncs it",
                          wordsOf(lastError()).text, path);
        return StatusUnreadable;
    }
    return StatusOk;
}

// Whether this run may make every change the rotation needs, asked before it makes the first:
// give the log the archive's name and take it back again (on the log's file system), and
// rename over the log's name. Where a right is missing nothing has changed yet, so a refusal
// leaves neither a journal line nor a second name; else complains and answers false.
bool mayRotate(FileHandle log, const char* path, const char* archive) {
    for (const char* name : {archive, path}) {
        std::int64_t may = platform.mayRename(systemFileOf(log), name);
        if (may == 0) continue;
        auto error = static_cast<int>(-may);
        if (error == osError.crossDevice)
            complain(archive, OtherFileSystem);
        else
            complainFormatted(name, "a rotation may not change this name (%s); nothing rotated",
                              wordsOf(error).text);
        return false;
    }
    return true;
}

// Makes a new log beside the log, records the rotation in the journal, then puts the names in
// place. linked: the archive is already a second name of the log.
int rotateNow(FileHandle log, const char* path, const char* archive, OsFileIdentity current,
              bool linked) {
    char* fresh = nullptr;
    int status = StatusUnreadable;
    OsFileIdentity made;
    if (int error = makeNewLog(path, log, &fresh); error != 0) {
        complainOfError(path, error);
    } else if (!identityAt(fresh, &made)) {
        complainOfError(fresh, lastError() != 0 ? lastError() : osError.io);
        platform.remove(fresh);
    } else if (int recorded =
                   recordRotation(systemFileOf(log), path, current, made, archive, fresh);
               recorded != 0) {
        char* journal = rotationJournalPath(path);
        complainOfError(journal != nullptr ? journal : path, recorded);
        platform.release(journal);
        platform.remove(fresh);
    } else {
        status = placeNewLog(path, archive, fresh, linked);
    }
    platform.release(fresh);
    return status;
}

// Whether the archive is the second name that a rotation of the log's file gave it and that a
// run stopped before its rename left: the journal's last record for the file names this very
// entry as its archive, and it is the log's file. *record is filled either way (release it).
bool stoppedRotationTo(FileHandle log, const char* path, const char* archive,
                       OsFileIdentity current, RotationRecord* record) {
    return findHalfDoneRotation(path, log, current, record, sayJournalDoubt) &&
           sameEntry(record->archive, archive);
}

// The archive is a second name of the log: a run stopped between its link and its rename.
// The new log that run made takes the log's name, or a new one where it is gone.
int finishHalfDone(FileHandle log, const char* path, const char* archive, OsFileIdentity current,
                   const RotationRecord* record) {
    int error = 0;
    int placed = placeRecordedNewLog(path, record, &error);
    if (placed == 1) return StatusOk;
    if (placed < 0) {
        complainFormatted(path,
                          "the rotation could not be finished (%s); %s is still a second "
                          "name of the log; 'tallyset rotate %s %s' again finishes it",
                          wordsOf(error).text, archive, path, archive);
        return StatusUnreadable;
    }
    if (!mayRotate(log, path, archive)) return StatusUnreadable;
    return rotateNow(log, path, archive, current, true);
}

// Whether anything at all stands at path: a file of any kind, or a symbolic link, dangling or
// not.
bool nameTaken(const char* path) {
    char target[2];
    return platform.pathKind(path) != OsPathKind::none ||
           platform.symbolicLinkTarget(path, target, sizeof target) == 1;
}

// The log has more than one name and the archive asked for is none of them: a rotation to
// another archive stopped half done (the journal tells which), or a hard link of someone's.
int refuseSecondName(FileHandle log, const char* path, OsFileIdentity current, std::int64_t names) {
    RotationRecord record{};
    if (findHalfDoneRotation(path, log, current, &record, sayJournalDoubt)) {
        complainFormatted(path,
                          "the log already has a second name, %s, left by a rotation that did "
                          "not finish; 'tallyset rotate %s %s' finishes it, 'tallyset check "
                          "--repair %s' finishes or takes it back; nothing rotated",
                          record.archive, path, record.archive, path);
    } else {
        complainFormatted(path,
                          "the log already has %lld names (a hard link), which would keep "
                          "naming the archive; nothing rotated",
                          static_cast<long long>(names));
    }
    releaseRotation(&record);
    return StatusUnreadable;
}

int rotateLocked(FileHandle log, const char* path, const char* archive) {
    OsFileIdentity current;
    if (!identityOf(log, &current)) {
        complainOfError(path, lastError() != 0 ? lastError() : osError.io);
        return StatusUnreadable;
    }
    std::int64_t names = platform.nameCount(systemFileOf(log));
    if (names < 0) {
        complainOfError(path, static_cast<int>(-names));
        return StatusUnreadable;
    }
    OsFileIdentity named;
    if (identityAt(archive, &named)) {
        if (sameIdentity(named, current)) {
            // Only a stopped rotation's own second name is finished; any other name of the log
            // (the log's own, spelled another way or through another folder, or a hard link)
            // would leave the entries no name but the one the new log takes.
            RotationRecord record{};
            int status = StatusUsage;
            if (stoppedRotationTo(log, path, archive, current, &record))
                status = finishHalfDone(log, path, archive, current, &record);
            else
                complain(archive, "the archive is the log itself; nothing rotated");
            releaseRotation(&record);
            return status;
        }
        // The archive of the rotation that put this log in place, by a run that may have been
        // stopped before its last sync: the sync is made, and nothing more is rotated.
        RotationRecord record{};
        OsFileIdentity archived;
        if (findDoneRotation(path, log, current, &record, &archived, sayJournalDoubt) &&
            sameIdentity(archived, named))
            syncNewFileName(path);
        releaseRotation(&record);
        complain(archive, "archive exists; nothing rotated");
        return StatusProblem;
    }
    // A symbolic link, or anything that cannot be opened as a file, stands there all the same.
    if (nameTaken(archive)) {
        complain(archive, "archive exists; nothing rotated");
        return StatusProblem;
    }
    if (names > 1) return refuseSecondName(log, path, current, names);
    if (!mayRotate(log, path, archive)) return StatusUnreadable;
    return rotateNow(log, path, archive, current, false);
}

// The archive's name when none is given: "<stem>-YYYYMMDD-HHMMSS<ext>" beside the log in local
// time, <ext> the log's name from its last dot on (none for a name without one, or with a dot
// first only), so that names sorted are rotations in their order; "-2", "-3" ... before <ext>
// where that name or its compressed name is taken (two rotations in one second), so that no
// archive is ever written over. Allocated (platform.release); null when there is no memory.
char* defaultArchiveName(const char* path) {
    std::size_t folder = folderPartLength(path);
    const char* name = path + folder;
    const char* dot = std::strrchr(name, '.');
    std::size_t stem =
        dot != nullptr && dot != name ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    const char* ext = name + stem;
    OsLocalTime now{};
    platform.localTime(&now);
    for (int copy = 1; copy < 1000; ++copy) {
        char stamp[48];
        int length = std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", now.year,
                                   now.month, now.day, now.hour, now.minute, now.second);
        if (copy > 1) std::snprintf(stamp + length, sizeof stamp - length, "-%d", copy);
        std::size_t room = stem + std::strlen(stamp) + std::strlen(ext) + 1;
        char* own = static_cast<char*>(platform.allocate(room));
        if (own == nullptr) return nullptr;
        std::snprintf(own, room, "%.*s%s%s", static_cast<int>(stem), name, stamp, ext);
        char* archive = joinToFolderOf(path, own, std::strlen(own));
        platform.release(own);
        if (archive == nullptr) return nullptr;
        char* compressed = compressedArchivePath(archive);
        bool taken = nameTaken(archive) || compressed == nullptr || nameTaken(compressed);
        platform.release(compressed);
        if (!taken) return archive;
        platform.release(archive);
    }
    return nullptr;
}

// What rotate was asked, beyond the log and its archive.
struct RotateChoice {
    ArchiveChoice archives;
    std::int64_t minSize; // -1: the log is rotated whatever its size
};

enum RotateOption { CompressOption = 0x100, KeepOption, MaxAgeOption, MinSizeOption };

// A size as an admin writes it: a count of bytes, or of KiB, MiB or GiB (100k, 10M, 1G, 1GiB).
bool parseSize(const char* text, std::int64_t* size) {
    std::int64_t count = 0;
    const char* at = text;
    if (*at < '0' || *at > '9') return false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        count = count * 10 + (*at - '0');
        if (count > (std::int64_t{1} << 50)) return false;
    }
    struct Unit {
        const char* name;
        int shift;
    };
    static constexpr Unit Units[] = {{"", 0},   {"k", 10},   {"K", 10}, {"KiB", 10},
                                     {"M", 20}, {"MiB", 20}, {"G", 30}, {"GiB", 30}};
    for (const Unit& unit : Units)
        if (std::strcmp(at, unit.name) == 0) {
            *size = count << unit.shift;
            return true;
        }
    return false;
}

OptionTake takeRotateOption(void* context, int option, const char* argument) {
    auto* choice = static_cast<RotateChoice*>(context);
    switch (option) {
    case CompressOption:
        choice->archives.compress = true;
        return OptionTake::taken;
    case KeepOption: {
        std::int64_t keep = 0;
        if (!parseSize(argument, &keep) || std::strpbrk(argument, "kKMG") != nullptr)
            return refuseArgument(argument, "--keep takes a number of archives");
        if (keep == 0)
            return refuseArgument(argument, "--keep 0 would remove every archive; keep 1 or more");
        choice->archives.keep = keep;
        return OptionTake::taken;
    }
    case MaxAgeOption:
        if (!parseDuration(argument, &choice->archives.maxAge))
            return refuseArgument(argument, "--max-age takes a length of time such as 30d, 12h "
                                            "or 2w (units s, min, h, d, w)");
        return OptionTake::taken;
    case MinSizeOption:
        if (!parseSize(argument, &choice->minSize))
            return refuseArgument(argument,
                                  "--min-size takes a size such as 4096, 100k, 10M or 1G");
        return OptionTake::taken;
    default:
        return OptionTake::unknown;
    }
}

// The log, open and under the writers' exclusive lock, rotated to archive, or to a name of its
// own when archive is null: the archive of a rotation that a stopped run left half done, else a
// new default name. With a least size, a log shorter than it is not rotated (*rotated false).
int rotateHeld(FileHandle log, const char* path, const char* archive, const RotateChoice* choice,
               bool* rotated) {
    std::int64_t minSize = choice->minSize;
    *rotated = false;
    char* own = nullptr;
    // A rotation that a stopped run left half done is finished whatever the log's size: without
    // an archive given, to the archive that run chose.
    OsFileIdentity current;
    RotationRecord record{};
    bool halfDone = identityOf(log, &current) && platform.nameCount(systemFileOf(log)) > 1 &&
                    findHalfDoneRotation(path, log, current, &record, sayJournalDoubt);
    if (halfDone && archive == nullptr) {
        own = record.archive;
        record.archive = nullptr;
    }
    releaseRotation(&record);
    if (!halfDone && minSize >= 0) {
        std::int64_t size = fileSize(log);
        if (size < 0) {
            complainOfError(path, lastError() != 0 ? lastError() : osError.io);
            return StatusUnreadable;
        }
        if (size < minSize) return printAnswer("nothing to rotate\n");
    }
    if (!halfDone && archive != nullptr && choice->archives.compress) {
        // The archive would stay plain beside another file under its compressed name.
        char* compressed = compressedArchivePath(archive);
        bool taken = compressed == nullptr || nameTaken(compressed);
        if (taken)
            complain(compressed != nullptr ? compressed : archive, "exists; nothing rotated");
        platform.release(compressed);
        if (taken) return StatusProblem;
    }
    if (archive == nullptr && own == nullptr) {
        own = defaultArchiveName(path);
        if (own == nullptr) {
            complain(path,
                     "no free archive name beside the log (or out of memory); nothing rotated");
            return StatusUnreadable;
        }
    }
    const char* archived = own != nullptr ? own : archive;
    int status = rotateLocked(log, path, archived);
    *rotated = status == StatusOk;
    if (*rotated) carryBesideArchive(path, archived);
    platform.release(own);
    return status;
}

} // namespace

int rotateCommand(int argc, char** argv) {
    static constexpr struct option RotateOptionRows[] = {
        {"compress", no_argument, nullptr, CompressOption},
        {"keep", required_argument, nullptr, KeepOption},
        {"max-age", required_argument, nullptr, MaxAgeOption},
        {"min-size", required_argument, nullptr, MinSizeOption},
    };
    static constexpr auto Options = joinOptions(RotateOptionRows, FrameOptionRows);
    // The log and the archive, taken as given: the archive names a file still to come.
    static constexpr CommandLine Line = {.name = "rotate",
                                         .usage = RotateUsage,
                                         .shortOptions = "hV",
                                         .longOptions = Options.data(),
                                         .take = takeRotateOption,
                                         .namesNeeded = 1,
                                         .wrongNames = "rotate: a log and at most one archive "
                                                       "are needed",
                                         .namesAllowed = 2};
    RotateChoice choice{{false, 0, 0}, -1};
    ParsedLine parsed{};
    if (parseCommandLine(&Line, argc, argv, &choice, nullptr, &parsed) == OptionsEnd::ended)
        return parsed.status;
    const char* path = parsed.logs[0];
    const char* archive = parsed.logCount > 1 ? parsed.logs[1] : nullptr;
    if (!loadKeyOrComplain()) return StatusKey;
    // The archive would be a second name of the link, not of the log, and the entries would
    // lose theirs; whoever wants the file rotated names it.
    char target[4097];
    if (platform.symbolicLinkTarget(path, target, sizeof target) == 1) {
        complainFormatted(
            path, "is a symbolic link to %s; rotate the file it names; nothing rotated", target);
        return StatusUnreadable;
    }
    if (!namesLogOrComplain(path)) return StatusUnreadable;
    constexpr OpenMode LogMode = sharedReadWrite | refuseLink;
    FileHandle log = openFile(path, LogMode);
    if (log == noFile) {
        complainOfError(path, lastError());
        return StatusUnreadable;
    }
    if (lockNamedLog(&log, path, LogMode, OsLock::exclusive, LogLockWaitMs) == 0) {
        complainOfError(path, lastError());
        closeFile(log);
        return StatusUnreadable;
    }
    bool rotated = false;
    int status = rotateHeld(log, path, archive, &choice, &rotated);
    // Old logs that earlier rotations set aside and could not remove then (a reader held them,
    // or they were read-only) go now, where they are a second name of their archive.
    if (rotated) {
        SetAsideList left{};
        findSetAside(path, true, &left);
        releaseSetAside(&left);
    }
    // Retention while the lock is held, so that its journal lines never meet a rotation's.
    if (status == StatusOk)
        status = removeOldArchives(log, path, &choice.archives, sayJournalDoubt);
    // Writers waiting for the lock on the old log get it now and append to the archive.
    unlockLog(log);
    closeFile(log);
    if (status == StatusOk && choice.archives.compress)
        status = compressArchives(path, sayJournalDoubt);
    return status;
}
