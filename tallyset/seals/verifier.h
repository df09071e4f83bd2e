// Verifying logs against their seals and a verification key: every seal's path to the key's
// root and its signature, the chain from seal to seal and file to file, every interval sealed
// once in order, and every entry against the digest its seal holds. What is wrong is handed
// back as findings, each naming the entries (by number and offset) and the interval; the words
// are the command's.
//
// Errors at this boundary: nothing here prints; a verdict records what was found and whether a
// file could not be read.
#pragma once

#include "sealrecord.h"

#include <cstddef>
#include <cstdint>

enum class FindingKind {
    noSeals,       // the log has no seals at all
    sealsNotAFile, // a link, a FIFO or a folder stands at the seals file's name
    sealGarbage,   // the bytes at sealsOffset are no seal: the seals after are not read
    sealTorn,      // the last seal is cut short (a sealer stopped while writing it)
    sealOtherKey,  // the seal's key is none of the verification key's intervals
    sealForged,    // the seal's signature does not hold: it was changed
    chainBroken,   // the seal does not follow the one before (one missing, moved, of another log)
    sealOtherFile, // the seal belongs to another file of the chain, or another place in it
    intervalsMissing, // intervals interval to intervalTo have no seal
    intervalBack,     // the seal's interval is not after the one before (reordered, repeated)
    entriesUncovered, // entries from entry, count of them, lie between two seals' ranges
    entriesTwice,     // the seal covers entries from entry that the seal before covered
    logShorter,       // the log ends before its seals: count entries from entry are gone
    entryChanged,     // entries from entry, count of them, changed after they were sealed
    entryRemoved,     // sealed entries from sealedAs, count of them, are gone (entry: where)
    entryInserted,    // entries from entry, count of them, were put in after sealing
    entryMoved,       // the entry at entry was sealed as entry sealedAs
    entriesDiffer,    // the entries of the seal differ from what it sealed (not told one by one)
    sealTooOld        // the last seal is older than the caller allows
};

struct Finding {
    FindingKind kind;
    std::int64_t entry;       // the entry of the log it is about, or -1
    std::int64_t count;       // how many entries (or seals) in a row
    std::int64_t sealedAs;    // the entry number it had when sealed, or -1
    std::int64_t interval;    // the interval it is about, or -1
    std::int64_t intervalTo;  // the last of a run of intervals
    std::int64_t sealsOffset; // where the seal lies in the seals file, or -1
};

// Where the chain stands between the logs of one chain, checked in order.
struct ChainCursor {
    bool started;
    unsigned char head[DigestSize];
    std::int64_t nextInterval;
    std::int64_t fileNumber;
};

constexpr std::size_t MaxFindingsKept = 64;

struct LogVerdict {
    bool unreadable; // the log or its seals could not be read (error, file)
    int error;
    bool sealsUnreadable; // the error is the seals file's
    std::int64_t entries; // the whole entries of the log
    std::int64_t sealed;  // entries covered by seals
    std::int64_t intact;  // of those, intact
    std::int64_t seals;   // seals read
    std::int64_t firstInterval;
    std::int64_t lastInterval; // -1 when no seal
    std::int64_t lastSealedAt;
    std::int64_t unsealed; // entries after the last seal's
    bool fromEarlierFile;  // the chain begins in a file not given
    bool compressed;       // the log is gzip, verified as what it inflates to
    bool inflatedWhole;    // and it inflated whole (else: cut short or damaged there)
    Finding findings[MaxFindingsKept];
    std::size_t findingCount;
    std::int64_t moreFindings; // beyond those kept
};

// Verifies the log at path and its seals file against key, the chain going on from *cursor.
void verifyLog(const VerifyKey* key, const char* path, ChainCursor* cursor, LogVerdict* verdict);
// Adds a finding to the verdict (kept, or counted beyond those kept).
void addFinding(LogVerdict* verdict, const Finding* finding);
