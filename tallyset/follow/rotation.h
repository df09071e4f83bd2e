// What a rotation that a killed or refused run left half done needs to be put right: the names
// of the log, its archive and the new log made for it, read back through the rotation journal
// and trusted only when the file they open is the one the journal recorded.
//
// Errors follow cli/status.h: identityAt and identityOf complain of nothing and answer false;
// placeRecordedNewLog answers its outcome and the system's error in *error for its caller to
// tell; finishUnfinishedRotation hands what it did, and what failed, to its caller's sink as a
// record (RotationNotice) and answers false when something is left.
#pragma once

#include "fileops.h"
#include "journal.h"
#include "logcreate.h"

// The identity of the file at path, opened without following a symbolic link. false when it
// does not open (there is no file, it is a link, it may not be read) or cannot be told.
bool identityAt(const char* path, OsFileIdentity* identity);

// The identity of an open file. false when it cannot be told.
bool identityOf(FileHandle file, OsFileIdentity* identity);

// Whether two paths name one entry of one folder: the same folder (by identity, however it is
// reached) and the same name in it, told apart as the folder tells them (case-blind where names
// ignore case). false when a folder cannot be had.
bool sameEntry(const char* a, const char* b);

// Gives the closed file at from the log's name in one step, whatever that named before, spelled
// as the log's folder holds it (on a system whose names ignore case, the case it was made with,
// not the case typed). 0, or the negated error.
std::int64_t replaceLogName(const char* from, const char* path);

// The rotation that a run stopped between its link and its rename left half done, on this
// system or another: the journal's last record of the log's file (open as log, of identity
// current), found as the readers find a file (findLastRotationOf), whose archive is a second
// name of that file. false when there is none; *record is filled either way (release it). A
// journal that is not believed is told to tell, as by every lookup.
bool findHalfDoneRotation(const char* path, FileHandle log, OsFileIdentity current,
                          RotationRecord* record, FollowNotices tell);

// The rotation that put the log's file (open as log, of identity current) in place, found the
// same way (findLastRotationTo), whose archive, opened without following a link, is its rotated
// file, of identity *archived here. false when there is none; *record is filled either way.
bool findDoneRotation(const char* path, FileHandle log, OsFileIdentity current,
                      RotationRecord* record, OsFileIdentity* archived, FollowNotices tell);

// The log at path has the identity of record's rotated file and still has its archive as a
// second name: a rotation stopped between its link and its rename. When the new log the record
// names is still there as the recorded successor, it takes path's name in one step and the
// folder is synced: answers 1. 0 when that new log is gone (nothing changed); -1 when the
// rename or the sync failed, with the error in *error.
int placeRecordedNewLog(const char* path, const RotationRecord* record, int* error);

// The name an archive has once rotate --compress compressed it: "<archive>.gz" beside it, which
// every reader of the journal looks for where the archive's own name holds nothing. Allocated;
// null when there is no memory.
char* compressedArchivePath(const char* archive);

// check --repair's part: under the writers' lock of the log at path, a rotation that the journal
// shows half done is finished (its new log put in place) or, where its new log is gone, undone
// (the archive's second name of the log removed), and one that is done but perhaps not durable
// has its folder synced. What was done is told to tell, a journal not believed to doubts. false
// when something was left that could not be put right (told, with the error).
enum class RotationSettle {
    finished,          // the rotation to archive was finished with its own new log
    notFinished,       // it could not be (error): archive is still a second name of the log
    secondNameStays,   // its new log is gone, and archive, a second name, could not be removed
    secondNameRemoved, // its new log is gone: archive, a second name, was removed; nothing rotated
    failed             // the log's lock or the sync of its folder failed (error)
};
struct RotationNotice {
    RotationSettle what;
    const char* log;
    const char* archive; // null for failed
    int error;
};
using RotationNotices = void (*)(const RotationNotice& notice);
bool finishUnfinishedRotation(const char* path, RotationNotices tell, FollowNotices doubts);

// What a name that a rotation set the old log aside under is. Where a system cannot rename over
// a log that is open (older Windows, Wine), the old log first moves aside to
// "<log's name>.<process>.replaced" beside it, the new log takes the log's name, and the name
// set aside is removed; a reader that still holds the old log, or a file that is read-only,
// may keep that name there. It is a second name of the archive, as the archive was made first.
enum class SetAsideState {
    secondName,     // a second name of a file (its archive): removing it loses nothing
    removed,        // it was one, and its name has been removed
    onlyName,       // the file has no other name (its archive was removed since): left as it is
    held,           // it cannot be looked at (a reader holds it, its removal is pending)
    pending,        // it was removed, but a reader holds the file: the name goes once it lets go
    notAFile,       // no file stands at the name (a FIFO, a folder, a link): holds tells what
    notAFileRemoved // one did, and the repair removed it
};

// Whether a repair removed the name (it may stand a while yet: pending).
inline bool wasRemoved(SetAsideState state) {
    return state == SetAsideState::removed || state == SetAsideState::pending ||
           state == SetAsideState::notAFileRemoved;
}

struct SetAside {
    char* path;
    SetAsideState state;
    int error; // of held, and of a removal that failed (the state is then secondName or notAFile)
    NameHolds holds; // of notAFile and notAFileRemoved
};

struct SetAsideList {
    SetAside* files;
    std::size_t count;
    std::size_t room;
    bool shortOfMemory;
};

// Finds the names set aside beside the log at path (its own file name matched as the folder
// matches names) into *list and tells what each is; with remove, a second name is removed. The
// caller holds the log's writers' lock, as a rotation does while it sets a name aside. 0, or
// the negated error of listing the folder (osError.noMemory when the list could not grow).
// Release the list with releaseSetAside whatever the answer.
std::int64_t findSetAside(const char* path, bool remove, SetAsideList* list);
void releaseSetAside(SetAsideList* list);
