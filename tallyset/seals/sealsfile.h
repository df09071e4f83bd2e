// The seals file beside a log (".<log's name>.seals"): public, written only by appending whole
// seals one after another. Its reader takes a seal at a time, with its digest, in little memory
// however large the file; a file that is not a regular file of its own (a link, a FIFO, a
// folder) is never opened as one.
//
// Errors at this boundary: nothing here prints; each call answers an outcome, the system's error
// in *error.
#pragma once

#include "logcreate.h"
#include "platform.h"
#include "sealrecord.h"

#include <cstdint>

// The name of the seals file beside the log at path (platform.release it); null without memory.
char* sealsPathOf(const char* logPath);

struct SealsReader {
    OsFile file;
    std::int64_t size;
    std::int64_t at; // where the next seal begins
};
enum class SealsOpen {
    opened,   // *reader holds it, at its first seal
    none,     // nothing stands at the name
    notAFile, // something that is no file of its own stands there (*holds tells what)
    failed    // it could not be opened or asked its size (*error)
};
SealsOpen openSeals(const char* path, OsAccess access, SealsReader* reader, NameHolds* holds,
                    int* error);
void closeSeals(SealsReader* reader);

enum class SealRead {
    seal,    // *head holds the next seal, *digest its digest, *at where it began
    end,     // the file ends after the last seal
    torn,    // the last seal is cut short (a sealer stopped while it wrote): *at where it begins
    garbage, // the bytes at *at are no seal
    failed   // a read failed (*error)
};
SealRead nextSeal(SealsReader* reader, SealHead* head, unsigned char digest[DigestSize],
                  std::int64_t* at, int* error);
// count locators of the seal that begins at sealAt, from its locator from on, into locators.
// false when a read fails or comes up short (*error).
bool readLocators(const SealsReader* reader, std::int64_t sealAt, const SealHead* head,
                  std::int64_t from, std::int64_t count, unsigned char* locators, int* error);

// The seals of the file at from go with it to its new name becomes (an archive, a compressed
// archive; null: the file is gone, and so are its seals). Nothing is written over: seals that
// stand at becomes' name already stay, and so do from's. With fitsFile, the seals go only when
// the last entry they cover is the entry at its place in the file at becomes (a log's archive)
// or in the file at from still (an archive about to be compressed), so that the seals of a
// file never go with another file's name. 0 when done or nothing was there to move, else the
// negated error of the rename.
std::int64_t carrySeals(const char* from, const char* becomes, bool fitsFile);
