// A shipper's cursor (show --cursor-file FILE): where a show stopped, so that the next run goes
// on after the last entry it wrote, once, even across rotations of the log.
//
// The file holds one line,
//
//     tallyset-cursor 1 <device> <inode> <offset> <check>
//
// the identity of the file that the log's name held (device and inode), the offset where the
// entry after the last one written begins, and the FNV-1a hash of the 331 bytes that end there
// (16 hex digits; 0 with offset 0). It is replaced in one step: written to ".<name>.new" beside
// it (<name> its own file name), synced, renamed over it, and the folder synced. A killed run
// may leave the hidden file; the next run removes it before it shows anything, and refuses to
// show anything while something it may not remove stands there. A run holds the lock of
// ".<name>.lock" beside it while it uses the cursor, so that no two runs use one cursor at once.
// The cursor is trusted no more than its folder: it can only choose a place in the log or in a
// file that the rotation journal names and that is the file recorded there.
#pragma once

#include "journal.h"
#include "logcreate.h"
#include "notice.h"
#include "platform.h"
#include "scan.h"

#include <cstdint>

struct CursorFile {
    const char* path; // FILE
    // What was last saved, so that a batch that moved nothing is not saved again.
    bool saved;
    OsFileIdentity identity;
    std::int64_t offset;
    // The run's hold of the cursor: the lock of ".<name>.lock" beside it, while held, and the
    // names beside it (allocated while held, so that a refusal can name them).
    bool held;
    OsFile lock;
    char* lockPath;
    char* hiddenPath;
};

// Why the cursor refused to start a show or to save its place; the command words it.
enum class CursorRefused {
    noMemory,   // path: the cursor
    inUse,      // path: the cursor; another run holds its lock
    failed,     // path: the file a call failed on (the cursor, its lock, the log), error: why
    nameTaken,  // path: the lock's or the hidden name; which: "lock" or "hidden"; holds: what
                // stands there that cannot be removed (error: why not)
    notRegular, // path: the cursor, which is no regular file
    notACursor, // path: the cursor, whose line is no cursor of tallyset show
    logNotOpen  // path: the log, which could not be opened (open: why)
};
struct CursorRefusal {
    CursorRefused what;
    const char* path;
    int error;
    const char* which;
    NameHolds holds;
    OpenRefusal open;
};

// Where a show starts given the cursor at cursor->path, for the log at logPath: *scan opened on
// the file to read from with scan->offset set. No cursor file yet: the log from its start, and
// cursor->saved false (the caller may begin elsewhere, as -n says). The log is the file the cursor
// names: after that entry, or from its start when that entry is no longer there (the log was cut),
// told (entryGone). Another file: the archive the rotation journal names for it, opened as
// the journal's readers do, after the entry; the caller then goes on with the files after it as a
// follower does. Where that file cannot be read (removed, compressed), that is said with the
// number of its entries not read, and the first later file the journal names that can be read is
// taken from its start; so too where it no longer holds the cursor's entry (entryGoneInArchive):
// the entry's bytes decide, not the identity, which a new file may have taken over. Where the
// journal does not tell, the log from its start, told (fileNotFollowed, noSuccessor). What is told
// goes to tell, which words it. false, with *refused, when the cursor cannot be held, read or is no
// cursor, or no file can be opened. The caller closes the scan (closeScan) in either case. The
// cursor is held from then on, so that a second run with it is refused at once (inUse), until
// releaseCursor, which also frees what a refusal names.
bool startAtCursor(CursorFile* cursor, const char* logPath, LogScan* scan, FollowNotices tell,
                   CursorRefusal* refused);
void releaseCursor(CursorFile* cursor);

// Stores the place after the entry last (its bytes) that ends at offset of the file of identity,
// unless it is the place stored last: on stable storage and replaced in one step. false, with
// *refused, when it cannot be stored.
bool storeCursor(CursorFile* cursor, OsFileIdentity identity, std::int64_t offset,
                 const unsigned char last[LogRecordSize], CursorRefusal* refused);
