/*
 * Keeps the sealer's state between runs in three files: the key file with its secrets and
 * progress, and beside it a tree of epoch key digests and a lock. defaultKeyPath derives the key
 * file's name from the log's path, and the tree and the lock add a suffix to that name.
 * readSealState and writeSealState turn a SealState into bytes and back through decodeState and
 * encodeState, and wipe their byte buffers afterwards. Neither takes the lock itself, so a caller
 * that reads, changes and writes the state has to hold takeSealLock around the whole. writeTree
 * stores the nodes level by level, the order in which readEpochPath looks them up.
 */
#include "sealstate.h"

#include "allocation.h"
#include "ordered.h"
#include "pathname.h"
#include "secretfile.h"

#include <cstdio>
#include <cstring>

namespace {

// The key file's layout: each offset is the one before plus that field's size, so the verification
// key's 56 bytes at 8 put the next field at 64. encodeState and decodeState share these offsets,
// and moving one makes existing key files unreadable.
constexpr char KeyMagic[8] = {'T', 'L', 'S', 'K', 'E', 'Y', '0', '1'};
constexpr std::size_t KeyMagicOffset = 0;
constexpr std::size_t KeyVerifyOffset = 8;
constexpr std::size_t KeyNextOffset = 64;
constexpr std::size_t KeySecretOffset = 72;
constexpr std::size_t KeyHeadOffset = 104;
constexpr std::size_t KeySealedEntriesOffset = 136;
constexpr std::size_t KeyFileNumberOffset = 144;
constexpr std::size_t KeyFileSealOffset = 152;
constexpr std::size_t KeySealsAtOffset = 160;
constexpr std::size_t KeyLastSealedAtOffset = 168;
constexpr std::size_t KeyLogDeviceOffset = 176;
constexpr std::size_t KeyLogInodeOffset = 184;
constexpr std::size_t KeyPendingLengthOffset = 192;
constexpr std::size_t KeyPathLengthOffset = 200;
constexpr std::size_t KeyCarriedOffset = 208;
constexpr std::size_t KeyEpochNextOffset = 216;
constexpr std::size_t KeyEpochSecretOffset = 224;
constexpr std::size_t KeyCertEpochOffset = 256; // the epoch plus one, 0 for none
constexpr std::size_t KeyCertRootOffset = 264;
constexpr std::size_t KeyCertKeyOffset = 296;
constexpr std::size_t KeyCertSignatureOffset = 328;
constexpr std::size_t KeyEpochLeavesOffset = 392;
// 392 + 64 * 32 = 2440 bytes that are there in each key file; the two parts of varying length come
// after, their lengths kept in the fixed part.
constexpr std::size_t KeyFixedSize =
    KeyEpochLeavesOffset + EpochLength * DigestSize; // then the log's path, the pending head
constexpr std::size_t MaxKeyFileSize =
    KeyFixedSize + MaxKeyLogPath + SealHeadSize + MaxTreeDepth * DigestSize;

constexpr char TreeMagic[8] = {'T', 'L', 'S', 'T', 'R', 'E', 'E', '1'};
// 8 + 56 - 32 = 32 bytes: the verification key without its root, which leads its encoding and is
// skipped by starting at VerifyKeyStartOffset.
constexpr std::size_t TreeHeadSize =
    8 + VerifyKeySize - DigestSize; // magic, start, interval, count

// Lowest byte first by shifting, so the file reads the same whatever the machine's own byte order.
void putU64(unsigned char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::uint64_t u64At(const unsigned char* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}
// A value beyond INT64_MAX becomes -1, so that the tests for negative numbers in decodeState
// refuse it as well.
std::int64_t i64At(const unsigned char* at) {
    std::uint64_t value = u64At(at);
    return value > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value);
}

int errorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : osError.io;
}

// Returns the bytes used. Nothing is checked here: bytes must hold MaxKeyFileSize, and the state's
// two lengths must be within the limits that decodeState enforces, or the copies at the end run
// over.
std::size_t encodeState(const SealState* state, unsigned char* bytes) {
    std::memset(bytes, 0, KeyFixedSize);
    std::memcpy(bytes + KeyMagicOffset, KeyMagic, sizeof KeyMagic);
    encodeVerifyKey(&state->key, bytes + KeyVerifyOffset);
    putU64(bytes + KeyNextOffset, static_cast<std::uint64_t>(state->next));
    std::memcpy(bytes + KeySecretOffset, state->secret, SecretSize);
    std::memcpy(bytes + KeyHeadOffset, state->head, DigestSize);
    putU64(bytes + KeySealedEntriesOffset, static_cast<std::uint64_t>(state->sealedEntries));
    putU64(bytes + KeyFileNumberOffset, static_cast<std::uint64_t>(state->fileNumber));
    putU64(bytes + KeyFileSealOffset, static_cast<std::uint64_t>(state->fileSeal));
    putU64(bytes + KeySealsAtOffset, static_cast<std::uint64_t>(state->sealsAt));
    putU64(bytes + KeyLastSealedAtOffset, static_cast<std::uint64_t>(state->lastSealedAt));
    putU64(bytes + KeyLogDeviceOffset, state->log.device);
    putU64(bytes + KeyLogInodeOffset, state->log.inode);
    putU64(bytes + KeyPendingLengthOffset, static_cast<std::uint64_t>(state->pendingLength));
    putU64(bytes + KeyPathLengthOffset, state->logPathLength);
    putU64(bytes + KeyCarriedOffset, state->carried ? 1 : 0);
    putU64(bytes + KeyEpochNextOffset, static_cast<std::uint64_t>(state->epochNext));
    std::memcpy(bytes + KeyEpochSecretOffset, state->epochSecret, SecretSize);
    // Stored plus one, so that -1 (no certificate) is written as 0 and epoch 0 as 1.
    putU64(bytes + KeyCertEpochOffset, static_cast<std::uint64_t>(state->certEpoch + 1));
    std::memcpy(bytes + KeyCertRootOffset, state->certRoot, DigestSize);
    std::memcpy(bytes + KeyCertKeyOffset, state->certKey, PublicKeySize);
    std::memcpy(bytes + KeyCertSignatureOffset, state->certSignature, SignatureSize);
    std::memcpy(bytes + KeyEpochLeavesOffset, state->epochLeaves, sizeof state->epochLeaves);
    std::size_t at = KeyFixedSize;
    std::memcpy(bytes + at, state->logPath, state->logPathLength);
    at += state->logPathLength;
    std::memcpy(bytes + at, state->pending, static_cast<std::size_t>(state->pendingLength));
    return at + static_cast<std::size_t>(state->pendingLength);
}

// Fills the state as it goes and judges it after, so on false the state may already hold secrets;
// readSealState erases them then.
bool decodeState(const unsigned char* bytes, std::size_t size, SealState* state) {
    if (size < KeyFixedSize || std::memcmp(bytes, KeyMagic, sizeof KeyMagic) != 0 ||
        !decodeVerifyKey(bytes + KeyVerifyOffset, &state->key))
        return false;
    state->next = i64At(bytes + KeyNextOffset);
    std::memcpy(state->secret, bytes + KeySecretOffset, SecretSize);
    std::memcpy(state->head, bytes + KeyHeadOffset, DigestSize);
    state->sealedEntries = i64At(bytes + KeySealedEntriesOffset);
    state->fileNumber = i64At(bytes + KeyFileNumberOffset);
    state->fileSeal = i64At(bytes + KeyFileSealOffset);
    state->sealsAt = i64At(bytes + KeySealsAtOffset);
    state->lastSealedAt = i64At(bytes + KeyLastSealedAtOffset);
    state->log.device = u64At(bytes + KeyLogDeviceOffset);
    state->log.inode = u64At(bytes + KeyLogInodeOffset);
    std::uint64_t pending = u64At(bytes + KeyPendingLengthOffset);
    std::uint64_t pathLength = u64At(bytes + KeyPathLengthOffset);
    std::uint64_t carried = u64At(bytes + KeyCarriedOffset);
    state->carried = carried == 1;
    state->epochNext = i64At(bytes + KeyEpochNextOffset);
    std::memcpy(state->epochSecret, bytes + KeyEpochSecretOffset, SecretSize);
    // Undoes the plus one: 0 gives -1 for none. An oversized number comes from i64At as -1 and
    // ends as -2, which the test below refuses.
    state->certEpoch = i64At(bytes + KeyCertEpochOffset) - 1;
    std::memcpy(state->certRoot, bytes + KeyCertRootOffset, DigestSize);
    std::memcpy(state->certKey, bytes + KeyCertKeyOffset, PublicKeySize);
    std::memcpy(state->certSignature, bytes + KeyCertSignatureOffset, SignatureSize);
    std::memcpy(state->epochLeaves, bytes + KeyEpochLeavesOffset, sizeof state->epochLeaves);
    // next may equal the key's count, and epochNext the count of epochs: that is the state once
    // the last one is used up. Both lengths are bounded before they are added, so the sum cannot
    // wrap, and it must match the size exactly, which refuses a cut file as well as one with bytes
    // left over.
    if (state->next < 0 || state->next > state->key.count || state->sealedEntries < 0 ||
        state->fileNumber < 0 || state->fileSeal < 0 || state->sealsAt < 0 ||
        state->lastSealedAt < 0 || carried > 1 || state->epochNext < 0 ||
        state->epochNext > epochCount(&state->key) || state->certEpoch < -1 ||
        state->certEpoch >= epochCount(&state->key) || pathLength == 0 ||
        pathLength > MaxKeyLogPath || pending > sizeof state->pending ||
        KeyFixedSize + pathLength + pending != size)
        return false;
    state->logPathLength = static_cast<std::size_t>(pathLength);
    std::memcpy(state->logPath, bytes + KeyFixedSize, state->logPathLength);
    state->logPath[state->logPathLength] = '\0';
    // A zero byte inside the path would end the string early, and the name used would differ from
    // the one of the stored length.
    if (std::memchr(state->logPath, '\0', state->logPathLength) != nullptr) return false;
    state->pendingLength = static_cast<std::int64_t>(pending);
    std::memcpy(state->pending, bytes + KeyFixedSize + pathLength, pending);
    if (pending != 0) {
        // A pending head has to decode, and to be exactly as long as its own depth says: at depth
        // 6, 360 + 6 * 32 = 552 bytes.
        SealHead head;
        if (decodeSealHead(state->pending, pending, &head) != SealBytes::head ||
            sealHeadLength(head.depth) != pending)
            return false;
    }
    return true;
}

// Makes the folder at path (and the folders on its way that are missing) for this user alone.
std::int64_t makeFolders(char* path) {
    // The full path is tried first, so the usual case of a folder that is already there costs one
    // call. A folder that another process made meanwhile counts as made.
    std::int64_t made = platform.makePrivateFolder(path);
    if (made == 0 || platform.isExistsError(errorOf(made))) return 0;
    if (!platform.isNotFoundError(errorOf(made))) return made;
    std::size_t part = folderPartLength(path);
    // No shorter path is left to try: there is no folder part, the path is its own folder part, or
    // (below) just the root remains. The first error is then the answer, which also ends the
    // recursion.
    if (part == 0 || part >= std::strlen(path)) return made;
    char kept = path[part - 1];
    if (part <= 1) return made;
    // The path is cut in place at the separator, so /a/b/c reads /a/b for the call above it. The
    // separator goes back before any return, because the caller goes on using the buffer.
    path[part - 1] = '\0';
    std::int64_t above = makeFolders(path);
    path[part - 1] = kept;
    if (above != 0) return above;
    made = platform.makePrivateFolder(path);
    return made == 0 || platform.isExistsError(errorOf(made)) ? 0 : made;
}

// A log's path as one name: letters, digits, '-' and '_' as they are, every other byte as '%'
// and its two hexadecimal digits; a name too long for a folder keeps its end and the digest of
// the whole.
char* keyNameOf(const char* logPath) {
    // '%' is itself escaped, so two paths cannot share an escaped name: /var/log/app.log becomes
    // %2fvar%2flog%2fapp.log. A dot stays too, except as the first byte, where it would make the
    // name a hidden one.
    static constexpr char Digits[] = "0123456789abcdef";
    constexpr std::size_t Longest = 200;
    std::size_t length = std::strlen(logPath);
    // Room for the worst case, three bytes for each byte of the path, and the end of the string.
    char* escaped = static_cast<char*>(platform.allocate(3 * length + 1));
    if (escaped == nullptr) return nullptr;
    std::size_t at = 0;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(logPath[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || (c == '.' && i > 0);
        if (plain) {
            escaped[at++] = static_cast<char>(c);
        } else {
            escaped[at++] = '%';
            escaped[at++] = Digits[c >> 4];
            escaped[at++] = Digits[c & 15];
        }
    }
    escaped[at] = '\0';
    // 200 bytes leave room for .key and a further suffix such as .tree or .lock within the 255
    // bytes that file systems commonly allow a name.
    if (at <= Longest) return escaped;
    unsigned char digest[DigestSize];
    digestOf(logPath, length, digest);
    char* cut = static_cast<char*>(platform.allocate(Longest + 1));
    if (cut != nullptr) {
        // 32 hexadecimal digits of the digest's first 16 bytes, a '-', then the last 167 bytes of
        // the escaped name (200 - 32 - 1). The digest tells apart long paths with the same ending;
        // the ending lets a person recognize the log.
        constexpr std::size_t Marks = 32;
        for (std::size_t i = 0; i < Marks / 2; ++i) {
            cut[2 * i] = Digits[digest[i] >> 4];
            cut[2 * i + 1] = Digits[digest[i] & 15];
        }
        cut[Marks] = '-';
        std::size_t kept = Longest - Marks - 1;
        std::memcpy(cut + Marks + 1, escaped + at - kept, kept);
        cut[Longest] = '\0';
    }
    platform.release(escaped);
    return cut;
}

char* withSuffix(const char* path, const char* suffix) {
    std::size_t length = std::strlen(path);
    std::size_t extra = std::strlen(suffix);
    char* joined = static_cast<char*>(platform.allocate(length + extra + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, path, length);
    // The extra byte copied is the suffix's terminating zero.
    std::memcpy(joined + length, suffix, extra + 1);
    return joined;
}

// Here taken means that a regular file stands at the name, the sense it has when a key is to be
// read.
KeyFile holdsToKeyFile(NameHolds holds) {
    switch (holds) {
    case NameHolds::nothing:
        return KeyFile::missing;
    case NameHolds::file:
        return KeyFile::taken;
    case NameHolds::link:
        return KeyFile::link;
    default:
        return KeyFile::notAFile;
    }
}

} // namespace

// Asks the opposite question, for a key about to be made, so two answers change places: a missing
// name is the good outcome (taken), and a regular file there is exists. A link or anything else
// keeps its answer.
KeyFile keyNameFree(const char* path) {
    KeyFile found = holdsToKeyFile(whatNameHolds(path));
    return found == KeyFile::missing ? KeyFile::taken
           : found == KeyFile::taken ? KeyFile::exists
                                     : found;
}

// The caller gets taken with a usable state, or another answer with both secrets in *state wiped,
// whatever they held before the call.
KeyFile readSealState(const char* path, SealState* state, int* error) {
    unsigned char bytes[MaxKeyFileSize + 1];
    std::size_t got = 0;
    KeyFile answer = KeyFile::unreadable;
    switch (readSecretFile(path, bytes, sizeof bytes, &got, error)) {
    case SecretFile::taken:
        answer = decodeState(bytes, got, state) ? KeyFile::taken : KeyFile::garbage;
        break;
    case SecretFile::missing:
        answer = KeyFile::missing;
        break;
    case SecretFile::link:
        answer = KeyFile::link;
        break;
    case SecretFile::notAFile:
        answer = KeyFile::notAFile;
        break;
    case SecretFile::shared:
        answer = KeyFile::shared;
        break;
    case SecretFile::tooLarge:
        answer = KeyFile::tooLarge;
        break;
    case SecretFile::unreadable:
        break;
    }
    // The raw bytes hold both secrets, so they are wiped on the way out whichever answer was
    // reached.
    eraseSecret(bytes, sizeof bytes);
    if (answer != KeyFile::taken) eraseSealState(state);
    return answer;
}

// The new state is written under the key's name plus .new and then takes the key's place as a
// whole, open to the owner alone. On notCreated for lack of memory, the key file has not been
// touched.
WholeCreate writeSealState(const char* path, const SealState* state, int* error) {
    unsigned char bytes[MaxKeyFileSize];
    std::size_t length = encodeState(state, bytes);
    char* hidden = withSuffix(path, ".new");
    if (hidden == nullptr) {
        eraseSecret(bytes, sizeof bytes);
        *error = osError.noMemory;
        return WholeCreate::notCreated;
    }
    WholeWrite what{};
    what.hiddenName = hidden;
    what.pieces[0] = bytes;
    what.lengths[0] = length;
    what.ownerOf = -1;
    what.ownerOnly = true;
    WholeCreate written = replaceWholeFile(path, &what, error);
    // Wiped after the write and not before, since the pieces point into this buffer.
    eraseSecret(bytes, sizeof bytes);
    platform.release(hidden);
    return written;
}

// Wipes the interval and the epoch secret and leaves the other fields, which can still be read
// afterwards.
void eraseSealState(SealState* state) {
    eraseSecret(state->secret, sizeof state->secret);
    eraseSecret(state->epochSecret, sizeof state->epochSecret);
}

char* defaultKeyPath(const char* logPath, int* error) {
    char folder[4096];
    // The 32 bytes held back take /tallyset/seal, 14 characters and the terminating zero, so the
    // name added below is not cut.
    std::int64_t found = platform.stateFolder(folder, sizeof folder - 32);
    if (found != 0) {
        *error = errorOf(found);
        return nullptr;
    }
    std::size_t length = std::strlen(folder);
    // Trailing separators go, so that the joined path has one between its parts; a lone root keeps
    // its character.
    while (length > 1 && (folder[length - 1] == '/' || folder[length - 1] == '\\'))
        folder[--length] = '\0';
    std::snprintf(folder + length, sizeof folder - length, "/tallyset/seal");
    if (std::int64_t made = makeFolders(folder); made != 0) {
        *error = errorOf(made);
        return nullptr;
    }
    char* name = keyNameOf(logPath);
    if (name == nullptr) {
        *error = osError.noMemory;
        return nullptr;
    }
    std::size_t folderLength = std::strlen(folder);
    std::size_t nameLength = std::strlen(name);
    // The 6 are the '/', the four characters of .key and the terminating zero.
    char* path = static_cast<char*>(platform.allocate(folderLength + nameLength + 6));
    if (path != nullptr)
        std::snprintf(path, folderLength + nameLength + 6, "%s/%s.key", folder, name);
    else
        *error = osError.noMemory;
    platform.release(name);
    return path;
}

char* treePathOf(const char* keyPath) {
    return withSuffix(keyPath, ".tree");
}

// The lock has a file of its own because writeSealState puts a new file at the key's name: a lock
// on the old one would not keep out a process that opens the new.
char* lockPathOf(const char* keyPath) {
    return withSuffix(keyPath, ".lock");
}

// Does not wait: a lock in other hands answers busy at once. *lock is -1 unless the answer is
// held, and the caller then owes a releaseSealLock.
SealLock takeSealLock(const char* keyPath, OsFile* lock, int* error) {
    *error = 0;
    *lock = -1;
    char* path = lockPathOf(keyPath);
    if (path == nullptr) {
        *error = osError.noMemory;
        return SealLock::failed;
    }
    std::int64_t file = platform.openNoLink(path, OsAccess::readWrite, false);
    if (file < 0 && platform.isNotFoundError(errorOf(file))) {
        file = platform.createPrivate(path);
        // Another process may create the lock file between the failed open and this create; its
        // file is then opened, so that both contend for the same one.
        if (file < 0 && platform.isExistsError(errorOf(file)))
            file = platform.openNoLink(path, OsAccess::readWrite, false);
    }
    platform.release(path);
    if (file < 0) {
        *error = errorOf(file);
        return SealLock::failed;
    }
    std::int64_t locked = platform.tryLock(file, OsLock::exclusive, 0, 1);
    if (locked == 0) {
        *lock = file;
        return SealLock::held;
    }
    platform.close(file);
    if (locked == 1) return SealLock::busy;
    *error = errorOf(locked);
    return SealLock::failed;
}

// Takes the -1 of a failed takeSealLock and does nothing with it. The lock file stays: if it were
// removed, one process could hold a lock on the removed file while another locks a new one.
void releaseSealLock(OsFile lock) {
    if (lock < 0) return;
    platform.unlock(lock, 0, 1);
    platform.close(lock);
}

// Sums the levels from the leaves to the root: 5 leaves give 5 + 3 + 2 + 1 = 11 nodes.
std::int64_t treeNodeCount(std::int64_t count) {
    std::int64_t nodes = 0;
    for (int level = 0; level <= treeDepth(count); ++level)
        nodes += levelWidth(count, level);
    return nodes;
}

// nodes must hold the levels from the leaves up, without gaps, as treeNodeCount counts them for
// the key's epochs. The file is put together in memory first: for the most intervals a key can
// hold, 262144 epochs, that is 524287 nodes and 16 MiB.
WholeCreate writeTree(const char* path, const VerifyKey* key, const unsigned char* nodes,
                      std::int64_t nodeCount, int* error) {
    unsigned char head[TreeHeadSize];
    unsigned char keyBytes[VerifyKeySize];
    encodeVerifyKey(key, keyBytes);
    std::memcpy(head, TreeMagic, sizeof TreeMagic);
    std::memcpy(head + 8, keyBytes + VerifyKeyStartOffset, VerifyKeySize - DigestSize);
    std::int64_t total =
        static_cast<std::int64_t>(TreeHeadSize) + nodeCount * static_cast<std::int64_t>(DigestSize);
    auto* whole = static_cast<unsigned char*>(platform.allocate(static_cast<std::size_t>(total)));
    if (whole == nullptr) {
        *error = osError.noMemory;
        return WholeCreate::notCreated;
    }
    std::memcpy(whole, head, TreeHeadSize);
    std::memcpy(whole + TreeHeadSize, nodes, static_cast<std::size_t>(nodeCount) * DigestSize);
    removeHiddenName(path);
    WholeCreate made = createWholeFile(path, whole, total, error);
    platform.release(whole);
    return made;
}

// Collects the sibling at each level from the epoch's leaf up to below the root, which is the
// outer part of a seal's path. into needs treeDepth(epochCount(key)) rows; on false, what it holds
// is not to be used.
bool readEpochPath(const char* path, const VerifyKey* key, std::int64_t epoch,
                   unsigned char (*into)[DigestSize], int* error) {
    *error = 0;
    std::int64_t file = platform.openNoLink(path, OsAccess::readOnly, false);
    if (file < 0) {
        *error = errorOf(file);
        return false;
    }
    unsigned char want[TreeHeadSize];
    unsigned char keyBytes[VerifyKeySize];
    encodeVerifyKey(key, keyBytes);
    std::memcpy(want, TreeMagic, sizeof TreeMagic);
    std::memcpy(want + 8, keyBytes + VerifyKeyStartOffset, VerifyKeySize - DigestSize);
    unsigned char got[TreeHeadSize];
    // A tree made for another start, interval length or count is refused here, since the offsets
    // below are worked out from this key's count.
    bool read = readWhole(file, got, TreeHeadSize, 0) == static_cast<std::int64_t>(TreeHeadSize) &&
                std::memcmp(got, want, TreeHeadSize) == 0;
    std::int64_t count = epochCount(key);
    std::int64_t levelAt = 0;
    std::int64_t index = epoch;
    for (int level = 0; read && level < treeDepth(count); ++level, index /= 2) {
        std::int64_t width = levelWidth(count, level);
        // The other node of the pair: 4 goes with 5, and 5 with 4. A sibling past the level's
        // width does not exist and counts as zeros, as in the trees' own rule, so nothing is read
        // for it.
        std::int64_t sibling = index ^ 1;
        if (sibling >= width) {
            std::memset(into[level], 0, DigestSize);
        } else {
            // levelAt is the number of nodes in the levels below. With 5 epochs, epoch 4 gets
            // zeros at its first two levels; at the third its index is 1, so the sibling is node 5
            // + 3 + 0 = 8, at byte 32 + 8 * 32 = 288.
            std::int64_t offset = static_cast<std::int64_t>(TreeHeadSize) +
                                  (levelAt + sibling) * static_cast<std::int64_t>(DigestSize);
            read = readWhole(file, into[level], DigestSize, offset) ==
                   static_cast<std::int64_t>(DigestSize);
        }
        levelAt += width;
    }
    platform.close(file);
    // A head that does not match and a read that fails or falls short both arrive here without an
    // error set, and are told as invalid.
    if (!read && *error == 0) *error = osError.invalid;
    return read;
}
