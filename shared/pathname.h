// The parts of a path as every file beside another (a hidden name, the rotation journal, the
// cursor's hidden file) takes them, and whether two paths lie in one folder.
//
// Errors at this boundary: nothing here prints; sameFolder answers false when it cannot tell.
#pragma once

#include <cstddef>

// The length of path's folder part, its last separator included: a slash, a backslash or the
// colon of a drive ("C:r.log"), on every platform, since a path from a Windows station may be
// read anywhere. 0 for a bare name.
std::size_t folderPartLength(const char* path);

// Whether the folders that hold a and b are one folder, however each is spelled ("r.log" and
// "/abs/r-a.log" in the current folder; "C:\R\r.log" and "c:\r\r-a.log"): their identities are
// compared, never their texts. false when either cannot be looked at or there is no memory.
bool sameFolder(const char* a, const char* b);
