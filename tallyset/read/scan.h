// A log open for the walk (read/walk.h): where the walk stands, a compressed log read inflated,
// and what damaged bytes are: where damage ends, what kind it is, and whether an entry is damaged
// within; the log's size once no writer is in the middle of an entry.
//
// Errors: no complaint here. A log not opened answers why (OpenRefusal); a failed read of
// inspectEntry or settledSize answers its error.
#pragma once

#include "fileops.h"
#include "gzipsource.h"
#include "loglock.h"
#include "logrecord.h"

#include <cstddef>
#include <cstdint>

// Why a log was not opened: what its name holds instead of a regular file (none, a folder, a
// FIFO, a device, another), error then the error of a name that cannot be looked at (0: there
// is nothing there); or, kind regular, the error of the open or of reading the log inflated.
struct OpenRefusal {
    OsPathKind kind;
    int error;
};

// Whether path names a regular file, as a log must; else what it names, in *refused. Nothing is
// opened, so a FIFO without a writer holds up nothing.
bool namesLog(const char* path, OpenRefusal* refused);

struct LogScan {
    FileHandle file;
    const char* path;
    std::int64_t offset; // where the walk (read/walk.h) begins
    // A log kept compressed is read from the scratch file it was inflated into (inflateScan):
    // compressed says so, gzip how its inflation ended, which the command names (not whole:
    // damage, every entry before it still read); the scratch file's name, where it could not be
    // removed at once, goes with closeScan.
    bool compressed;
    GzipRead gzip;
    char* scratch;
    // Of a compressed log, the identity that a follower and a cursor know it by (haveOrigin):
    // the compressed file's, or, for an archive that the rotation journal names, the identity
    // its file had while it stood plain.
    bool haveOrigin;
    OsFileIdentity origin;
};

// Opens the log at path for a walk from its start. A log kept compressed (by its content, the
// gzip magic) is read inflated (inflateScan). false, with *refused, when it cannot.
bool openScan(LogScan* scan, const char* path, OpenRefusal* refused);
void closeScan(LogScan* scan);

// When the file the scan has open begins as gzip: inflates it into a scratch file of this run,
// which the scan reads from then on in its place (the compressed file closed), and tells how
// the inflation ended in scan->gzip. true when the scan reads what it should (a plain log as it
// was); false, with the system's error in *error (the scan's file closed), when no scratch file
// could be made or written.
bool inflateScan(LogScan* scan, int* error);

// What damaged bytes are, told from the bytes themselves, so that every reader names a run of
// damage alike.
enum class DamageKind {
    wrongVersion, // whole entries in step with those before, shaped as entries (their text
                  // fields end in zero bytes), whose version word is not 101
    cutEntry,     // an entry cut short: it begins as an entry does, and the next entry begins
                  // inside its 331 bytes
    zeros,        // nothing but zero bytes (a crash of the machine, a file preallocated)
    foreign,      // bytes that are no entry at all: something else wrote them
    // Damage within an entry in step, which is still read as far as it goes:
    zeroLoginName, // its login name field is zero bytes only (see hasZeroField)
    zeroMessage,   // its message field is zero bytes only
    zeroFields,    // both are
    tornEntry      // the log's last entry, of which fewer than 331 bytes are there even under
                   // the writers' lock
};

// Damage in a walk: bytes from at where no entry could be read, up to next.
struct ScanDamage {
    std::int64_t at;
    std::int64_t next;     // where the next entry begins, or the end of the bytes looked at
    bool entryFollows;     // an entry (perhaps the torn last one) begins at next; else the
                           // damage runs on to next
    std::uint16_t version; // the version word at at
    DamageKind kind;
};

// How many entries' room the damage takes: its bytes in whole entries, a piece counted whole.
std::int64_t damageEntries(const ScanDamage* damage);

// Whether the entries after the damage lie out of step with those before it: its bytes are no
// whole number of entries, so that a reader in steps of 331 bytes no longer meets an entry.
bool damageShifts(const ScanDamage* damage);

// Whether the entry at offset at, which a walk read as an entry, is damaged within: a text
// field of zero bytes only, or (length, the bytes of it in the log, less than 331) the torn last
// entry. Fills damage then: the entry's own bytes, entries going on right behind it.
bool damagedWithin(const unsigned char* entry, std::int64_t at, std::size_t length,
                   ScanDamage* damage);

enum class ScanCheck { entry, damaged, failed };

// Decides what the 331 bytes at offset at are, read in step behind the entries before (or at
// the log's start), when beginsEntry does not hold for them. They are an entry when their
// version word is 101 and no other entry begins inside them (a text field that lost its zero
// byte, or a torn last entry). Otherwise they begin damage, which runs up to the next offset
// below limit where beginsEntry holds or, in step with at, the version word is 101 (an entry
// cut short, an entry overwritten, bytes of another kind), or up to the torn last entry behind
// whole entries' room of it, or up to limit when there is neither. failed with the error of the
// read that failed, or osError.noMemory, in *error.
ScanCheck inspectEntry(LogScan* scan, const unsigned char* entry, std::int64_t at,
                       std::int64_t limit, ScanDamage* damage, int* error);

// Has the walk begin at offset, the entries before it dealt with elsewhere.
void skipTo(LogScan* scan, std::int64_t offset);

// The log's size as it stands once no writer holds the lock, or -1 with the error. Given last,
// the bytes of the entry that ends at the scan's offset as the walk read them, *replaced tells
// under the same lock whether the log holds other bytes there now: another tool cut the log back
// and wrote it again up to or past the offset. Where the log is shorter than the offset, or the
// offset is 0, *replaced is false; the size tells the caller the rest.
std::int64_t settledSize(LogScan* scan, const unsigned char* last, bool* replaced, int* error);
