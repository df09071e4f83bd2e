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
// can start a new line or a new field. In the same write, the line after it reads
//
//     content <size> <head> <tail> <new head>
//
// what the two files held, in terms that every system agrees on: the size of the file rotated
// out, the hash (entryCheck, 16 hex digits) of its first 331 bytes and that of the 331 bytes that
// ended at that size, and the hash of the new log's header entry. An identity is a device and an
// inode on Linux and a volume serial and a file index on Windows, and a device number differs
// from one machine to the next even on one share, so a reader matches a record by identity and,
// where that fails, by content. An older journal has no content lines; its records are matched
// by identity alone, and a reader that cannot tell says so. A third line in that write,
//
//     rotated <seconds>
//
// tells when the rotation was made (seconds since 1970-01-01 UTC), which retention by age goes
// by; a record without one is never removed for its age. Before rotate removes an archive that a
// record names (retention), it appends and syncs "removed <archive>", the name as in the record.
//
// What names a file is trusted no more than the log's folder: only the journal's owner may
// append to it, and whoever else may write in the folder may replace it. An archive in the log's
// folder is therefore recorded by its bare name, which a reader joins to the log's folder, so that
// a forged line can point only at a file of that folder; only an archive elsewhere is recorded as
// its path, as rotate was given it. A reader opens no name from the journal through a symbolic
// link, and takes the file only when it is the one recorded (its identity, or else its content:
// a file of another's making with those hashes holds nothing a writer of the folder did not
// know already). Readers take a journal that
// ends in a torn line or holds lines they do not know, skipping those lines.
//
// A journal is believed only when no one but the log's owner (or the user who reads) may have
// written it: openTrustedJournal is that one rule, and every reader opens the journal through
// it. Rotate itself appends only to a journal of its own that no one else may write, and puts
// one of its own in the place of any other, keeping the last lines only of one that readers
// believe. Such a journal begins with the line
//
//     pruned <count>
//
// the count of the rotations whose records were cut from its front, so that each kept record
// stays the rotation it was counted as (its generation) and no later one is counted as an
// earlier; readers that do not know the line skip it, as any other.
//
// Errors at this boundary: a lookup answers false when it finds nothing or cannot read;
// recordRotation answers 0 or the system's error, which its caller complains of. A journal that
// is not believed is handed to the lookup's sink of notices (journalForeign, journalWritable,
// journalOwnerUnknown), once a run for each journal; the command says it in the words of
// journalDoubtText. Nothing here prints.
#pragma once

#include "notice.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

// The journal's path for the log at logPath: allocated, for the caller to free with
// platform.release; a null pointer when there is no memory.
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

// Appends, synced, that the archive a record names is about to be removed, to the journal of
// the log at logPath, open as log, as recordRotation appends. 0, or the system's error.
int recordRemoval(OsFile log, const char* logPath, const char* archive);

// Whether the journal open as journal may be believed about the log at logPath: it is owned by
// the log's owner or by the user this process acts as, and no one else may write it.
enum class JournalTrust { trusted, foreignOwner, othersMayWrite, unknown };
JournalTrust journalTrust(OsFile journal, const char* logPath);

// Opens the journal of the log at logPath for reading, never through a symbolic link and only
// when journalTrust believes it: the open file, or -1 when there is none, it cannot be opened,
// or it is not believed, which is told to tell once a run (the journal's path and why) and read
// as no journal at all.
OsFile openTrustedJournal(const char* logPath, FollowNotices tell);

// Why a journal told of as not believed is ignored (notice.what journalForeign,
// journalWritable or journalOwnerUnknown): the words each command that reads journals says.
const char* journalDoubtText(FollowEvent why);

// The FNV-1a 64-bit hash of count bytes: how the journal and the cursor know an entry.
std::uint64_t entryCheck(const unsigned char* bytes, std::size_t count);

// What a record's content line tells (known false for a record without one).
struct RotationContent {
    bool known;
    std::int64_t rotatedSize;    // the size of the file rotated out, at its rotation
    std::uint64_t rotatedHead;   // the hash of its first 331 bytes (of all of it, when shorter)
    std::uint64_t rotatedTail;   // the hash of the 331 bytes that ended at rotatedSize
    std::uint64_t successorHead; // the hash of the new log's first 331 bytes
};

// One rotation as the journal tells it. archive and newLog are paths to open, allocated: a
// bare name joined to the log's folder, or a path as recorded. archiveBeside tells which.
// line counts the journal's records, 1 for its first; at is where its line begins in the journal.
// generation counts the rotations up to it, those cut from a rewritten journal's front too: the
// log's generation that its successor begins. byIdentity: the lookup found it by an
// identity of this system, so that its identities are this system's too and tell a file for
// certain; else its files are told by identity or by content. here: the identity on this
// system of its rotated file, where the lookup found it by its archive (haveHere).
struct RotationRecord {
    OsFileIdentity rotated;
    OsFileIdentity successor;
    char* archive;
    char* newLog;
    bool archiveBeside;
    RotationContent content;
    std::int64_t rotatedAt; // when it was made (seconds since 1970-01-01 UTC), 0 when not told
    std::int64_t line;
    std::int64_t generation;
    std::int64_t at;
    bool byIdentity;
    bool haveHere;
    OsFileIdentity here;
};

// The last record in the journal of the log at logPath whose rotated file is rotated: true with
// *found filled (release it with releaseRotation); false when there is none, the journal is not
// there, is not believed (told to tell) or cannot be read, or there is no memory. Every lookup
// below tells to tell the same way.
bool findRotation(const char* logPath, OsFileIdentity rotated, RotationRecord* found,
                  FollowNotices tell);

// The same for the last record whose successor is successor: the rotation that put that file
// in the log's place.
bool findRotationTo(const char* logPath, OsFileIdentity successor, RotationRecord* found,
                    FollowNotices tell);

// What a reader knows of a file it looks for: its identity on this system, and either the file
// open (file, its bytes read as needed) or, with file -1, a place in it: offset, the 331 bytes
// before which hash to check (a cursor's place).
struct SoughtFile {
    OsFileIdentity identity;
    OsFile file;
    std::int64_t offset;
    std::uint64_t check;
};

// The record whose rotated file is sought: the last with its identity; else the first whose
// content is sought's (a file at hand whose first 331 bytes and whose 331 bytes before the
// recorded size hash as recorded; a place at the recorded size with the recorded hash there),
// the first so that a file is read twice rather than passed over where two records are alike;
// else the last whose archive beside the log, opened here, has sought's identity. false when
// none is.
bool findRotationOf(const char* logPath, const SoughtFile* sought, RotationRecord* found,
                    FollowNotices tell);

// The same matching for a repair, which looks for the last rotation of the file the log's name
// holds, open as file, of identity here (and not, as a reader, for the first that may hold what
// it has not read yet): the last record whose rotated file it is (findLastRotationOf) or whose
// successor it is (findLastRotationTo). By this system's identity first (byIdentity); else by
// the content recorded, as isRotatedFile and isSuccessorFile tell it; else, for the rotated
// file, the last record whose archive beside the log, opened here, is the file (haveHere), as a
// rotation stopped before its rename leaves it. So a rotation that a run on another system left
// half done is found as one that a run here left. false when none is.
bool findLastRotationOf(const char* logPath, OsFile file, OsFileIdentity identity,
                        RotationRecord* found, FollowNotices tell);
bool findLastRotationTo(const char* logPath, OsFile file, OsFileIdentity identity,
                        RotationRecord* found, FollowNotices tell);

// Hands every record of the journal of the log at logPath to each, oldest first (the record is
// released after the call); a journal that is not there, not believed or not read hands none.
void listRotations(const char* logPath, void (*each)(const RotationRecord* record, void* context),
                   void* context, FollowNotices tell);

// The record after `after` that rotated after's successor out: the first later record with its
// identity (byIdentity when after was); else the first whose rotated file began as after's
// successor did (content); else, where either record has no content, the next record, so that an
// older journal written on another system is read on. false when there is none.
bool findRotationAfter(const char* logPath, const RotationRecord* after, RotationRecord* found,
                       FollowNotices tell);

// Whether the open file, of identity here, is record's rotated file or its successor: the
// identity, or else (unless the record was found byIdentity) the content recorded. false when it
// cannot be told.
bool isRotatedFile(const RotationRecord* record, OsFile file, OsFileIdentity identity);
bool isSuccessorFile(const RotationRecord* record, OsFile file, OsFileIdentity identity);

// Whether the open file holds what the record says its rotated file held: its first entry, and
// (whole) the entry that ended at the recorded size. false for a record without content.
bool holdsRecordedContent(const RotationRecord* record, OsFile file, bool whole);

// Whether the log's name, holding the open file of identity here, still holds record's rotated
// file (the rotation has not yet put its new log in place): isRotatedFile, unless by content the
// file is the successor too and the record's archive, opened here, is another file and the
// rotated one.
bool nameHoldsRotatedFile(const RotationRecord* record, OsFile file, OsFileIdentity identity);

// Frees the names of a record filled by findRotation; the record may be released twice.
void releaseRotation(RotationRecord* record);

// true when both identities are one file.
inline bool sameIdentity(OsFileIdentity a, OsFileIdentity b) {
    return a.device == b.device && a.inode == b.inode;
}
