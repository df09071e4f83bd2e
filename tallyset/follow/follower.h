// The follower's chain of files: each file that a log's name held, in order, as the rotation
// journal tells it (or, without a record, the file the name holds now, as tail -F does), the
// archives opened only where the journal's readers may open them, and the waits for a change.
//
// Errors: a failure of the system is complained of here; a file of the chain that is not read
// is handed to the command's sink as a notice (notice.h), naming what is left unwritten, and
// passed over: a file is never skipped in silence.
#pragma once

#include "journal.h"
#include "loglock.h"
#include "notice.h"
#include "platform.h"
#include "scan.h"

#include <cstdint>

// How long a follower waits when the file system reports no change: it looks again this often.
constexpr int PollIntervalMs = 1000;
// How long a rotated log is still read: a writer that opened it before the rotation and then
// waited for the writers' lock lands its entry there, at the latest after its wait for the lock.
constexpr int RotatedGraceMs = LogLockWaitMs + 2 * PollIntervalMs;

// One file that the follower reads: a file that the log's name held at some time.
struct Followed {
    LogScan scan;
    OsFileIdentity identity;
    // The path it was opened by when the rotation journal named it (allocated), else null: the
    // scan's path is then the log's.
    char* foundAt;
    unsigned char last[LogRecordSize]; // the entry written last, which ends at scan.offset
};

// Closes the file and frees the path it was found at.
void closeFollowed(Followed* followed);

// Takes the file open at file, found at path, as followed, to be read from its start. false
// (the file closed) when its identity cannot be had.
bool takeFile(FileHandle file, const char* path, Followed* followed);

// true when the log's name now holds another file than live, which named then holds (open, to
// be read from its start). A name that holds nothing for the moment is waited for; one that
// holds what is no log (a folder, a FIFO, a link to a device) is told once (nameHoldsOther), as
// tail -F does, and waited at too. *seen is what the name held when it was looked at last.
bool nameHoldsAnother(const char* path, const Followed* live, Followed* named, OsPathKind* seen,
                      FollowNotices tell);

// The file that followed live under the log's name, once the name holds another file, named:
// the new log that the journal records for live's rotation. When that is not named (the log was
// rotated again while the follower was held up), it is the file the next rotation moved out,
// read at its archive, and so on: every file that the name held is read, once, in order.
// Records are matched by identity, and by content where the journal was written on another
// system. Without a record (a rotation by another tool) it is named, as tail -F does. A file
// that cannot be read is told and passed over, never skipped in silence.
Followed successorOf(const char* logPath, const Followed* live, Followed* named,
                     FollowNotices tell);

// Waits for a change of the log, or a poll interval where no change is reported; a stop
// signal ends the wait. false when standard output's reader has gone meanwhile: nothing that
// comes later can be read by anyone, so the follower ends at once instead of at its next write.
bool awaitChange(std::int64_t watch);

// Waits until path names something (a follower given a log that does not exist yet); false
// when a stop signal came first.
bool awaitLog(const char* path);

// The archive of the rotation in record, opened as the journal's readers open a name it gives:
// beside the log only, never through a symbolic link, and only when it is the file recorded;
// where its name holds nothing, the archive compressed since (compressedArchivePath), read
// inflated when it holds what the record says (scan->origin then the archive's identity). The
// scan (its path null, for the caller's) reads it from its start; false otherwise, told (or
// complained of, for a failure of the system) with the number of entries not written from byte
// from on.
bool openJournalArchive(const RotationRecord* record, std::int64_t from, FollowNotices tell,
                        LogScan* scan);
