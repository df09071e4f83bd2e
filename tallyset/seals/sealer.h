// Sealing a log: the setup of its keys, and the seal of every interval that has ended since the
// last seal, each exactly once, each in one step that a run stopped anywhere and run again
// finishes: the new state (the next interval's secret, the old one gone) written, synced and
// renamed first, then the seal appended; a seal that did not land whole is cut back (its own
// bytes only) and made again from the state by the next run.
//
// Errors at this boundary: nothing here prints; each call answers what it did and why it
// stopped in a record, for the command to word.
#pragma once

#include "sealstate.h"

#include <cstdint>

// What a setup or a seal run came to.
enum class SealEnd {
    sealed,         // seals were made (and, for a setup, the keys)
    nothingYet,     // no interval has ended since the last seal
    clockBack,      // the clock reads before the last seal: nothing sealed, none reused
    lifetimeOver,   // every interval of the key is sealed: a new setup is needed
    keyRefused,     // the key file (key says why)
    keyBesideLog,   // (setup) the key file would lie beside the log
    otherLog,       // the key seals another log (path)
    busy,           // another sealer holds the key's lock
    logUnreadable,  // the log (error)
    logShorter,     // the log has fewer entries than its seals cover
    logReplaced,    // the log's name holds another file than the one the key seals
    hasSeals,       // (setup) the log has a seals file already
    sealsChanged,   // the seals file does not end where this sealer left it, or is no file
    pendingChanged, // the entries of the seal a stopped run left changed since
    treeBroken,     // the tree file beside the key does not give the key's root
    failed          // a file could not be written (file, error)
};

struct SealReport {
    SealEnd end;
    int error;                 // the system's error, where one is the cause
    KeyFile key;               // for keyRefused
    NameHolds holds;           // what stands at the seals file's name, for sealsChanged
    char* file;                // the file a failure names (platform.release it), or null
    char* keyPath;             // the key file used (platform.release it)
    std::int64_t sealedFrom;   // the first interval sealed this run
    std::int64_t sealedTo;     // the last (sealedFrom - 1 when none)
    std::int64_t entries;      // the entries sealed this run
    std::int64_t nextEnd;      // when the next interval ends
    std::int64_t lastSealedAt; // the last seal's time (before this run for clockBack)
    std::int64_t finishedSeal; // a seal a stopped run left, made whole this run (-1: none)
    VerifyKey verifyKey;       // the key's (after a setup, to be printed)
};
void releaseSealReport(SealReport* report);

struct SetupPlan {
    const char* logPath;
    const char* keyPath; // null: the default in the state folder
    std::int64_t interval;
    std::int64_t lifetime;
    std::int64_t now;
    // Told now and then while the interval keys are made (done of count).
    void (*progress)(std::int64_t done, std::int64_t count, void* context);
    void* context;
};
// The intervals a setup of this interval and lifetime makes.
std::int64_t intervalsOf(std::int64_t interval, std::int64_t lifetime);
void setupSealing(const SetupPlan* plan, SealReport* report);
// Takes a setup back (its verification key could not be handed over): the key and its tree go.
void undoSetup(const char* keyPath);

// How the sealer learns of a rotation (the rotation journal, which is the command's to read):
// archiveOf answers whether a rotation gave the file file of the log at logPath another name,
// with *archive that name (platform.release it) and *successor the file that took the log's
// name.
struct SealRotations {
    bool (*archiveOf)(const char* logPath, OsFileIdentity file, char** archive,
                      OsFileIdentity* successor, void* context);
    void* context;
};

// Seals every interval of the log at logPath that ended by now; where the log was rotated since
// the last seal, the archives' entries not sealed yet first (rotations may be null: none known).
void sealLog(const char* logPath, const char* keyPath, std::int64_t now,
             const SealRotations* rotations, SealReport* report);
