// Creating a file that no one ever sees half written: the bytes go into a hidden file beside
// it, which takes the file's name only once it is whole and on stable storage.
//
// Errors at this boundary: these calls work on the seam's files and never print or end the
// program. A call whose caller must tell what went wrong answers an outcome (WholeCreate,
// HiddenCreate, HiddenState) and stores the system's error in *error, or answers the seam's 0
// or negated error; a rule that answers only whether it held (hiddenNameBeside, cutOwnBytes,
// landedInStep) answers 1 or 0, or true or false; a size that cannot be had is -1.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>

// What createWholeFile answers.
enum class WholeCreate {
    created,    // path names the new file, whole and on stable storage
    nameTaken,  // something already had the name: it is left alone, no file of ours remains
    cannotLink, // the file system cannot give a file a second name: no file of ours remains,
                // and the caller may create path directly instead
    notCreated, // the hidden file could not be made: nothing remains, path is untouched
    notWritten, // a write, the sync or the close failed: nothing remains, path is untouched
    notPlaced,  // the hidden file could not be given path's name (a name too long for the
                // system, say): nothing remains, path is untouched
    notDurable  // path names the new file, whole, but its folder could not be synced, so a
                // crash of the machine that holds it may yet lose the name
};

// The longest name a hidden file takes from the file it stands for.
constexpr int HiddenNameBaseLength = 32;

// Puts into name (of size bytes) the hidden name of attempt number attempt for a new file at
// path: in path's folder, "." then at most HiddenNameBaseLength bytes of path's own name, then
// ".", the process number, "." and attempt, then ".new". Answers 0 when it does not fit, else 1.
int hiddenNameBeside(const char* path, std::int64_t process, unsigned attempt, char* name,
                     std::size_t size);

// A hidden file beside a log that this run made and holds: its name (allocated) and its open
// file. While it is open the run holds the writers' lock byte of the hidden file exclusive, which
// is how a later run tells a file of a live run from the leftover of a killed one: a lock goes
// with the process that held it (on NFS too, through lock recovery), an age never tells for sure.
struct HiddenFile {
    char* name;
    OsFile file;
};

// What createHiddenBeside answers.
enum class HiddenCreate {
    made,       // hidden holds the new file and its name
    notCreated, // no hidden file could be made, or it could not be found again under its name
    notHeld,    // it was made but could not be held (its lock, or a check of it, failed)
    notWritten  // (createHiddenWhole) it was made, but its rights, a write or its sync failed:
                // it is removed again
};

// Creates a new, empty hidden file beside path, open for writing, under the next hidden name
// that is free: names that are taken (by another station's run of the same process number, or
// by a killed run's leftover, as in a container where every run is process 1) are passed over.
// It holds the hidden file's lock byte, and makes sure that no check took the file for a dead
// run's in the moment between its creation and its lock (it then takes the next name). Any
// answer but made stores the system's error in *error; nothing of it then remains and
// hidden->name is null.
HiddenCreate createHiddenBeside(const char* path, HiddenFile* hidden, int* error);

// Ends the hold of a hidden file: with remove its name is removed first (a failure to remove
// is not told: a leftover is what check --repair finds); the file is closed, which lets its lock
// go. Answers the close's 0, or its negated error. hidden->name is freed.
std::int64_t releaseHidden(HiddenFile* hidden, bool remove);

// Whether name, a name in the folder of path (without a folder part), has the form of a hidden
// name beside path: "." and path's own name cut as hiddenNameBeside cuts it, then
// ".<digits>.<digits>.new"; letters of either case alike where the system's names ignore case.
bool isHiddenNameOf(const char* path, const char* name);

// What a hidden file beside a log is, as a later run finds it.
enum class HiddenState {
    live,    // a live run holds it
    dead,    // no run holds it: the run that made it ended without placing or removing it
    removed, // it was dead, and its name has been removed
    gone,    // it is no longer there (placed or removed by its run meanwhile)
    unknown, // it cannot be told: the file cannot be opened or locked (the error is stored)
    notAFile // something that no run makes stands at the name: a folder, a FIFO, a symbolic
             // link, a device (whatNameHolds tells which)
};

// What stands at a name, looked at without opening it and without following a symbolic link.
enum class NameHolds { nothing, file, link, folder, fifo, device, other };
NameHolds whatNameHolds(const char* name);
// What stands at a name that is no file, in words: "a folder", "a FIFO (named pipe)".
const char* nameHoldsText(NameHolds holds);

// Removes what stands at a hidden name: a file, a symbolic link (not what it names), a FIFO, a
// device node, or an empty folder; a folder that holds anything stays. 0 or the negated error.
std::int64_t removeHiddenName(const char* name);

// Tells what the hidden file at name is, by trying for a moment for a shared hold of its lock
// byte; with remove, a dead one's name is removed while that hold keeps any run from taking the
// file up. The file is opened without waiting and without following a link, so that a FIFO
// holds up nothing: anything but a regular file is notAFile, and left. *error holds the
// system's error for unknown (and for a removal that failed: the state is then dead), else 0.
HiddenState testHiddenFile(const char* name, bool remove, int* error);

// Makes path a new file that holds the count bytes from its first moment: writes them into a
// new hidden file beside path (createHiddenBeside), puts it on stable storage, gives it path's
// name in one step that fails when the name is taken, closes it, then syncs the folder.
// Any answer but created stores the system's error in *error (0 when there was none). Stop
// signals are the caller's to hold, so that an interrupted run cannot leave the hidden file.
WholeCreate createWholeFile(const char* path, const void* bytes, std::int64_t count, int* error);

// The same with the count bytes of the open file source from offset on, copied a piece at a
// time, so that a file of any size is made in little memory. A read that comes up short is a
// failed write (notWritten).
WholeCreate createWholeCopy(const char* path, OsFile source, std::int64_t offset,
                            std::int64_t count, int* error);

// The same with what write puts into the hidden file (open for writing, empty, from offset 0),
// which answers 0 or the negated error: a file formed as it is written, such as a compressed
// copy of another; for a caller that holds a lock which every maker of path takes. Where the file
// system cannot give a file a second name, the hidden file, whole and synced, takes path's name
// by a rename once path is found free (nameTaken when it is not), so that path never names a
// file half written there either: under that lock no maker of path can take the name between
// the look and the rename (a stranger that takes no lock could, and the rename would put the
// file over it).
using WholeWriter = std::int64_t (*)(void* context, OsFile file);
WholeCreate createWholeWrittenHeld(const char* path, WholeWriter write, void* context, int* error);

// What a small file replaced whole holds, and how its hidden file is made.
struct WholeWrite {
    // The hidden file's name, made afresh (what a killed run left there is removed first, and a
    // link there is never followed), held by nobody's lock; null: the per-run hidden name beside
    // the file that createHiddenBeside gives, held by its lock.
    const char* hiddenName;
    const void* pieces[2]; // written one after the other from offset 0; a null piece is none
    std::size_t lengths[2];
    OsFile ownerOf;     // -1, or the file whose owner and group it takes before any byte
    bool writesToOwner; // whether no one but its owner may write it, before any byte
    // whether no one but its owner may read or write it from its first moment (a secret; with a
    // hiddenName only, in a folder of the owner's)
    bool ownerOnly = false;
};

// Makes the hidden file of a new version of path: created, given its rights, written from offset
// 0 and put on stable storage, and left open (and so held) in *made. Any answer but made stores
// the system's error in *error, and nothing of it remains.
HiddenCreate createHiddenWhole(const char* path, const WholeWrite* what, HiddenFile* made,
                               int* error);

// Gives the hidden file made by createHiddenWhole path's name in one step, whatever path named
// before, and releases it; with syncFolder the folder is synced after. created, or notPlaced
// (the hidden file is removed and path left as it was), notWritten (the close failed, the file
// is in place) or notDurable (the folder's sync failed, the file is in place); the system's
// error then in *error.
WholeCreate placeHiddenOver(HiddenFile* made, const char* path, bool syncFolder, int* error);

// Both, the folder synced: path replaced whole by what, never seen half written; on any failure
// before the new version takes the name, path holds what it held and no hidden file remains.
// The answers of both (notCreated and notWritten for a failed createHiddenWhole).
WholeCreate replaceWholeFile(const char* path, const WholeWrite* what, int* error);

// The rollback rule of every writer of the kit: cuts the count bytes that this run wrote, which
// end at offset end of file, off the file again, but only while the file still ends at end, so
// that bytes another writer put after them are never cut away. 1 when they are gone (or count
// is 0), 0 when they stay: the file no longer ends at end, or the size or the cut failed.
int cutOwnBytes(OsFile file, std::int64_t end, std::int64_t count);

// The rules of an append beside writers that take no lock.

// The log's size once no append of another writer is in the middle of it. A writer that takes
// no lock may be copying an entry into the file right now, and the system shows the size grow
// page by page while it does; a size that is not a whole number of entries is asked again a
// few times, a millisecond apart, until it is whole or stays as it is, as a torn tail does.
// -1 when the size cannot be had.
std::int64_t settledLogSize(OsFile file);

// What the bytes after a log's last whole entry are, to a writer about to append after them and
// to a repair: the one rule of both.
enum class TornTail {
    none,      // there are none: the log is whole entries
    cutEntry,  // they begin as an entry begins (beginsAsEntry): an entry cut short, to be padded
    outOfStep, // they do not, but the log is out of step with its start already: it ends in a
               // whole entry (damage before shifted the entries after it), or the whole entry
               // before them is one in all but its version word (its text fields end in zero
               // bytes, and it is not zeros only); they may be the end of an entry, and a pad
               // puts the entries after them back in step
    foreign,   // bytes of another kind, which padding would make a damaged entry in step, at
               // which the translators stop: to be moved aside, never padded
    unread     // they cannot be read (the log cannot be opened for reading, its name is another
               // file's by now, or a read failed)
};

// Tells what the bytes after the last whole entry of the log that file has open, size bytes
// long, are. They are read, with the entry before them, through a reader of its own opened at
// path, since a writer's own file is open for writing only; the reader must be file, so that a
// rotation that gave the name to another file meanwhile makes them unread. tail, unless null,
// gets the bytes (room for 331); error, unless null, the system's error of unread (0 for a
// reader that is another file or a file shorter than size).
TornTail tornTailOf(OsFile file, const char* path, std::int64_t size, unsigned char* tail = nullptr,
                    int* error = nullptr);

// Where the bytes of an append just made end: the system's position after it, or, when that
// cannot be had, the end of the file if it is where they would end had nothing else been
// appended. -1 when it cannot be told.
std::int64_t appendEnd(OsFile file, std::int64_t endIfAlone);

// Whether an append of want bytes, made after the log was size bytes long and of which the
// first pad are zeros that complete a torn entry, landed in step: all of it (landed bytes,
// ending at end), after size, and so that the entries after the pad begin at whole entries.
bool landedInStep(std::int64_t size, std::int64_t pad, std::int64_t want, std::int64_t landed,
                  std::int64_t end);

// The hidden files beside a log: onHidden is called with the path (in path's folder) of each
// name there that isHiddenNameOf calls a hidden name beside path, and context. 0, or the
// negated error of listing the folder (osError.noMemory when a path could not be formed).
std::int64_t listHiddenBeside(const char* path, void (*onHidden)(const char* hidden, void* context),
                              void* context);
