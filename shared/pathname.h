// The parts of a path as every file beside another (a hidden name, the rotation journal, the
// cursor's hidden file) takes them, and whether two paths lie in one folder.
//
// Errors at this boundary: nothing here prints; a name formed is null when there is no memory;
// sameFolder answers false when it cannot tell.
#pragma once

#include "pathrule.h" // folderPartLength
#include "platform.h"

#include <cstddef>

// A name beside the file at path, in its folder: "." then path's own name, then suffix
// (".r.log.cursor.new" beside "logs/r.log"). Null when there is no memory; released with
// platform.release.
char* nameBeside(const char* path, const char* suffix);

// The length bytes of name (a name without a folder part) in the folder of path. Null when there
// is no memory; released with platform.release.
char* joinToFolderOf(const char* path, const char* name, std::size_t length);

// Whether the folders that hold a and b are one folder, however each is spelled ("r.log" and
// "/abs/r-a.log" in the current folder; "C:\R\r.log" and "c:\r\r-a.log"): their identities are
// compared, never their texts. false when either cannot be looked at or there is no memory.
bool sameFolder(const char* a, const char* b);

// What a path of that kind is, in the words of a command that wants a log there: "a folder, not
// a log file".
const char* notLogText(OsPathKind kind);
// The same in the words of a command that writes lines there ("a folder, not a file that lines
// can be written to"); null for a file or nothing, which take lines.
const char* notOutputText(OsPathKind kind);
