// Creating a file that no one ever sees half written: the bytes go into a hidden file beside
// it, which takes the file's name only once it is whole and on stable storage.
#pragma once

#include "platform.h"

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

// Makes path a new file that holds the count bytes from its first moment: writes them into a
// new file under a hidden, unique name beside path, puts it on stable storage and closes it,
// gives it path's name in one step that fails when the name is taken, then syncs the folder.
// Any answer but created stores the system's error in *error (0 when there was none). Stop
// signals are the caller's to hold, so that an interrupted run cannot leave the hidden file.
WholeCreate createWholeFile(const char* path, const void* bytes, std::int64_t count, int* error);

// The rollback rule of every writer of the kit: cuts the count bytes that this run wrote, which
// end at offset end of file, off the file again, but only while the file still ends at end, so
// that bytes another writer put after them are never cut away. 1 when they are gone (or count
// is 0), 0 when they stay: the file no longer ends at end, or the size or the cut failed.
int cutOwnBytes(OsFile file, std::int64_t end, std::int64_t count);
