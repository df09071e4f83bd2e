// The rotation journal: a small text file beside a log, named ".<name>.rotations" in the log's
// folder (<name> the log's own file name), that tells which file each rotation gave which name.
//
// Rotate appends one line under the writers' exclusive lock of the log, in one append write and
// synced, before it gives the log its archive's name and puts the new log in place, so that a
// crash at any later step leaves a record of what was meant. Each line goes in after a line end
// of its own (so that a line an earlier crash tore ends before it) and reads
//
//     rotation <dev> <inode> <dev> <inode> <archive> <new>
//
// with the identity of the file rotated out, the identity of the new log that takes the log's
// name, the archive's name and the hidden name under which the new log was made, each name with
// every byte below "!", "%" and DEL written as "%" and two hex digits, so that no byte of a name
// can start a new line or a new field.
//
// What names a file is trusted no more than the log's folder: only the journal's owner may
// append to it, and whoever else may write in the folder may replace it. An archive in the log's
// folder is therefore recorded by its bare name, which a reader joins to the log's folder, so that
// a forged line can point only at a file of that folder; only an archive elsewhere is recorded as
// its path, as rotate was given it. A reader opens no name from the journal through a symbolic
// link, and takes the file only when its identity is the one recorded. Readers take a journal that
// ends in a torn line or holds lines they do not know, skipping those lines.
//
// A journal is believed only when no one but the log's owner (or the user who reads) may have
// written it: openTrustedJournal is that one rule, and every reader opens the journal through
// it. Rotate itself appends only to a journal of its own that no one else may write, and puts
// one of its own in the place of any other, keeping the last lines only of one that readers
// believe.
//
// Errors at this boundary: a lookup answers false when it finds nothing or cannot read;
// recordRotation answers 0 or the system's error, which its caller complains of. The one text
// printed here is the warning of a journal that is not believed, once a run for each journal.
#pragma once

#include "platform.h"

// The journal's path for the log at logPath: allocated, for the caller to free with std::free;
// a null pointer when there is no memory.
char* rotationJournalPath(const char* logPath);

// Appends the record of one rotation of the log at logPath, open as log, to its journal, making
// the journal with the log's owner, group and read rights, writable by its owner alone, when it
// is not there: rotated is the
// file the log's name holds now, successor the new log made at newLog (a name beside the log)
// that takes it, archive the name the rotated file gets. One append write, then a sync of the
// journal (and of its folder when it was made now). A journal this run may not append to (made
// by another user) is made anew beside it with its last lines and put in its place. The caller
// holds the writers' exclusive lock of the log. 0, or the system's error (a journal path that
// is a symbolic link is refused).
int recordRotation(OsFile log, const char* logPath, OsFileIdentity rotated,
                   OsFileIdentity successor, const char* archive, const char* newLog);

// Whether the journal open as journal may be believed about the log at logPath: it is owned by
// the log's owner or by the user this process acts as, and no one else may write it.
enum class JournalTrust { trusted, foreignOwner, othersMayWrite, unknown };
JournalTrust journalTrust(OsFile journal, const char* logPath);

// Opens the journal of the log at logPath for reading, never through a symbolic link and only
// when journalTrust believes it: the open file, or -1 when there is none, it cannot be opened,
// or it is not believed, which is told once on standard error (the journal's path and why) and
// read as no journal at all.
OsFile openTrustedJournal(const char* logPath);

// One rotation as the journal tells it. archive and newLog are paths to open, allocated: a
// bare name joined to the log's folder, or a path as recorded. archiveBeside tells which.
struct RotationRecord {
    OsFileIdentity rotated;
    OsFileIdentity successor;
    char* archive;
    char* newLog;
    bool archiveBeside;
};

// The last record in the journal of the log at logPath whose rotated file is rotated: true with
// *found filled (release it with releaseRotation); false when there is none, the journal is not
// there or cannot be read, or there is no memory.
bool findRotation(const char* logPath, OsFileIdentity rotated, RotationRecord* found);

// The same for the last record whose successor is successor: the rotation that put that file
// in the log's place.
bool findRotationTo(const char* logPath, OsFileIdentity successor, RotationRecord* found);

// Frees the names of a record filled by findRotation; the record may be released twice.
void releaseRotation(RotationRecord* record);

// true when both identities are one file.
inline bool sameIdentity(OsFileIdentity a, OsFileIdentity b) {
    return a.device == b.device && a.inode == b.inode;
}
