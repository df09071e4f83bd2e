// The archives a log's rotation journal names, after a rotation: kept compressed, and removed
// when they are more than rotate --keep asks for or older than --max-age. Only an archive that a
// record of the journal names, that stands beside the log, that is the file recorded (by
// identity, or by the content recorded) and that the log's owner owns is ever compressed or
// removed; never the live log, never another file. Each step leaves at least one whole copy of
// every entry, and a run stopped anywhere is finished by the same command run again.
//
// Errors: each pass complains of what it could not do and answers an exit status (cli/status.h);
// a journal that is not believed is told to tell, as every lookup tells it.
#pragma once

#include "fileops.h"
#include "notice.h"

#include <cstdint>

struct ArchiveChoice {
    bool compress;
    std::int64_t keep;   // the newest archives kept; 0: no archive is removed for their number
    std::int64_t maxAge; // seconds; 0: no archive is removed for its age
};

// Removes the archives of the log at path, open as log and held under the writers' exclusive
// lock, that choice says are too many or too old: each removal recorded in the journal first
// (recordRemoval), then the archive (plain, compressed, or both where a compression stopped) and
// what stands beside it removed.
int removeOldArchives(FileHandle log, const char* path, const ArchiveChoice* choice,
                      FollowNotices tell);

// Compresses every archive of the log at path that stands plain: the compressed file made whole
// under a hidden name, synced, linked into place as <archive>.gz, its folder synced, and only
// then the plain archive removed, under the archive's writers' lock, and only while it holds
// what was compressed. Where a stopped run left both, the plain one goes once the compressed
// one is found to hold its bytes exactly.
int compressArchives(const char* path, FollowNotices tell);

// The one place where the files that stand beside a log or an archive and belong to it go with
// it: the file at from has become the archive becomes (a log rotated, under the writers' lock;
// an archive compressed, before its plain name goes), or, with becomes null, is removed.
void carryBesideArchive(const char* from, const char* becomes);
