// The sealer's private state: the sealing key file (the secret of the first interval not yet
// sealed, and where the chain stands), the public tree of every interval's public key beside
// it, and the lock that keeps a second sealer out. The key file is kept by its owner alone: made
// 0600 in a folder of the owner's, refused when anyone else may read it, when it is a link or no
// regular file, and never printed. It is replaced whole at each seal (written, synced, renamed),
// so that the secret of an interval sealed is gone from it.
//
// Errors at this boundary: nothing here prints; each call answers an outcome, the system's error
// in *error.
#pragma once

#include "logcreate.h"
#include "platform.h"
#include "sealrecord.h"

#include <cstddef>
#include <cstdint>

// The longest log path a key file keeps.
constexpr std::size_t MaxKeyLogPath = 4096;

struct SealState {
    VerifyKey key;
    std::int64_t next; // the first interval not sealed: the secret is its
    unsigned char secret[SecretSize];
    unsigned char head[DigestSize]; // the digest of the last seal made, or the anchor
    std::int64_t sealedEntries;     // the live log's entries sealed
    std::int64_t fileNumber;        // the files of the chain before the live log
    std::int64_t fileSeal;          // the seals in the live log's seals file
    std::int64_t sealsAt;           // where the last seal made begins there
    std::int64_t lastSealedAt;      // the sealer's clock at the last seal (0: none)
    OsFileIdentity log;             // the file sealed last: the live log, or an archive of it now
    bool carried;           // the interval next has a seal in an earlier file of the chain already
    std::int64_t epochNext; // the first epoch whose key signed nothing yet
    unsigned char epochSecret[SecretSize]; // its secret
    std::int64_t certEpoch;                // the epoch signed last (-1: none), next's own
    unsigned char certRoot[DigestSize];    // the root over that epoch's interval keys
    unsigned char certKey[PublicKeySize];  // that epoch's public key
    unsigned char certSignature[SignatureSize];
    unsigned char epochLeaves[EpochLength][DigestSize]; // that epoch's interval leaves
    std::int64_t pendingLength; // the head and path of the last seal made (0: none)
    unsigned char pending[SealHeadSize + MaxTreeDepth * DigestSize];
    std::size_t logPathLength; // the live log's path from the root
    char logPath[MaxKeyLogPath + 1];
};

// Why a key file is not taken.
enum class KeyFile {
    taken,     // read whole (or, for a new one, the name is free)
    missing,   // nothing at the name
    exists,    // (a new one) something stands at the name already
    link,      // a symbolic link
    notAFile,  // a folder, a FIFO, a device
    shared,    // someone but its owner may read or write it, or it is another user's
    tooLarge,  // larger than any key file
    garbage,   // no key file of this kit
    unreadable // it could not be opened or read (*error)
};
KeyFile readSealState(const char* path, SealState* state, int* error);
// Whether a new key file may be made at path: the name is free (taken), or what stands there.
KeyFile keyNameFree(const char* path);
// Writes state whole to path (new or replacing the old one), for its owner alone, synced with
// its folder: WholeCreate::created, else what failed (*error).
WholeCreate writeSealState(const char* path, const SealState* state, int* error);
// Overwrites the secret of state in memory.
void eraseSealState(SealState* state);

// The key file's default name for the log whose path from the root is logPath: in this user's
// state folder, tallyset/seal/ (0700, made as needed), named after the path. Null with *error
// (osError.noMemory, the error of the state folder or of making a folder).
char* defaultKeyPath(const char* logPath, int* error);
// The names beside a key file: its tree and its lock (platform.release them).
char* treePathOf(const char* keyPath);
char* lockPathOf(const char* keyPath);

// The lock of a key's sealer, held while its file is open.
enum class SealLock { held, busy, failed };
SealLock takeSealLock(const char* keyPath, OsFile* lock, int* error);
void releaseSealLock(OsFile lock);

// The tree file: every level of the tree of epochs from the leaves up, as setup made it.
// writeTree: the nodes of count leaves, level by level (levelWidth of each), made whole.
WholeCreate writeTree(const char* path, const VerifyKey* key, const unsigned char* nodes,
                      std::int64_t nodeCount, int* error);
// The path of epoch in the tree of epochs into path (outerDepth(key) nodes). false when the tree
// file cannot be read or is not key's (*error).
bool readEpochPath(const char* path, const VerifyKey* key, std::int64_t epoch,
                   unsigned char (*into)[DigestSize], int* error);
// The nodes of a tree of count leaves, every level.
std::int64_t treeNodeCount(std::int64_t count);
