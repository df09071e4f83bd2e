#include "sealer.h"

#include "allocation.h"
#include "entrydigest.h"
#include "fileops.h"
#include "gzipsource.h"
#include "loglock.h"
#include "logrecord.h"
#include "ordered.h"
#include "pathname.h"
#include "scratch.h"
#include "sealsfile.h"

#include <atomic>
#include <cstring>

namespace {

int errorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : osError.io;
}

void failWith(SealReport* report, SealEnd end, int error, const char* file) {
    report->end = end;
    report->error = error;
    if (file != nullptr && report->file == nullptr)
        report->file = copyText(file, std::strlen(file));
}

// A path as the key's name and record take it: where names ignore case, its ASCII letters in
// lower case, so that D:\Logs\a.log and d:\logs\a.log are one log's.
void foldPath(const char* path, char* folded, std::size_t size) {
    bool fold = platform.namesIgnoreCase();
    std::size_t i = 0;
    for (; path[i] != '\0' && i + 1 < size; ++i)
        folded[i] =
            fold && path[i] >= 'A' && path[i] <= 'Z' ? static_cast<char>(path[i] + 32) : path[i];
    folded[i] = '\0';
}

bool sameLogPath(const char* a, const char* b) {
    char first[MaxKeyLogPath + 1];
    char second[MaxKeyLogPath + 1];
    foldPath(a, first, sizeof first);
    foldPath(b, second, sizeof second);
    return std::strcmp(first, second) == 0;
}

// The log's path from the root, and the key file's (given, or the default for that path).
bool resolvePaths(const char* logPath, const char* keyPath, char* full, std::size_t size,
                  SealReport* report) {
    if (std::int64_t found = platform.fullPath(logPath, full, size); found != 0) {
        failWith(report, SealEnd::logUnreadable, errorOf(found), logPath);
        return false;
    }
    // Its name as the folder spells it, so that the seals beside it are named alike however the
    // log's name was typed where names ignore case.
    char stored[MaxKeyLogPath + 1];
    if (platform.storedName(full, stored, sizeof stored) == 0 && std::strlen(stored) < size)
        std::memcpy(full, stored, std::strlen(stored) + 1);
    int error = 0;
    report->keyPath = keyPath != nullptr ? copyText(keyPath, std::strlen(keyPath)) : nullptr;
    if (keyPath == nullptr) {
        char folded[MaxKeyLogPath + 1];
        foldPath(full, folded, sizeof folded);
        report->keyPath = defaultKeyPath(folded, &error);
    }
    if (report->keyPath == nullptr) {
        failWith(report, SealEnd::failed, error != 0 ? error : osError.noMemory, nullptr);
        return false;
    }
    return true;
}

// The public keys of the epochs, from their privateKeys.
struct KeyWork {
    const unsigned char* privateKeys;
    unsigned char* leaves;
    std::int64_t count;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> failed{false};
};
constexpr std::int64_t KeyChunk = 512;

void makeKeys(KeyWork* work) {
    for (;;) {
        std::int64_t from = work->next.fetch_add(KeyChunk);
        if (from >= work->count || work->failed.load()) return;
        std::int64_t to = from + KeyChunk < work->count ? from + KeyChunk : work->count;
        for (std::int64_t e = from; e < to; ++e) {
            unsigned char key[PublicKeySize];
            if (!publicKeyOf(work->privateKeys + e * PrivateKeySize, key)) {
                work->failed.store(true);
                return;
            }
            epochLeafDigest(e, key, work->leaves + e * static_cast<std::int64_t>(DigestSize));
        }
        work->done.fetch_add(to - from);
    }
}

void runKeyWorker(void* argument) {
    makeKeys(static_cast<KeyWork*>(argument));
}

// Every level of the tree over count leaves, into nodes (treeNodeCount of them), the leaves
// first as they are.
void buildTree(unsigned char* nodes, std::int64_t count) {
    static const unsigned char Zeros[DigestSize] = {};
    std::int64_t below = 0;
    int depth = treeDepth(count);
    for (int level = 0; level < depth; ++level) {
        std::int64_t width = levelWidth(count, level);
        std::int64_t above = below + width;
        for (std::int64_t i = 0; i < levelWidth(count, level + 1); ++i) {
            const unsigned char* left = nodes + (below + 2 * i) * DigestSize;
            const unsigned char* right =
                2 * i + 1 < width ? nodes + (below + 2 * i + 1) * DigestSize : Zeros;
            nodeDigest(left, right, nodes + (above + i) * DigestSize);
        }
        below = above;
    }
}

// The leaves of every epoch's key, on every processor, and the tree over them: false when
// memory could not be had or the library refused a key.
bool makeTree(const SetupPlan* plan, const unsigned char first[SecretSize], std::int64_t count,
              unsigned char** tree) {
    auto* privateKeys = static_cast<unsigned char*>(
        allocateZeroed(static_cast<std::size_t>(count), PrivateKeySize));
    std::int64_t nodes = treeNodeCount(count);
    *tree =
        static_cast<unsigned char*>(allocateZeroed(static_cast<std::size_t>(nodes), DigestSize));
    if (privateKeys == nullptr || *tree == nullptr) {
        platform.release(privateKeys);
        platform.release(*tree);
        *tree = nullptr;
        return false;
    }
    unsigned char secret[SecretSize];
    std::memcpy(secret, first, SecretSize);
    for (std::int64_t e = 0; e < count; ++e) {
        epochPrivateKeyOf(secret, privateKeys + e * PrivateKeySize);
        nextEpochSecret(secret, secret);
    }
    eraseSecret(secret, sizeof secret);
    KeyWork work;
    work.privateKeys = privateKeys;
    work.leaves = *tree;
    work.count = count;
    constexpr int MaxWorkers = 64;
    std::int64_t threads[MaxWorkers];
    int workers = platform.processorCount() - 1;
    if (workers > MaxWorkers) workers = MaxWorkers;
    if (workers > count / KeyChunk) workers = static_cast<int>(count / KeyChunk);
    int started = 0;
    for (int i = 0; i < workers; ++i) {
        std::int64_t thread = platform.startThread(runKeyWorker, &work);
        if (thread < 0) break;
        threads[started++] = thread;
    }
    // The caller works too, and tells how far the work has come between its chunks.
    for (;;) {
        std::int64_t from = work.next.fetch_add(KeyChunk);
        if (from >= count || work.failed.load()) break;
        std::int64_t to = from + KeyChunk < count ? from + KeyChunk : count;
        for (std::int64_t e = from; e < to && !work.failed.load(); ++e) {
            unsigned char key[PublicKeySize];
            if (!publicKeyOf(privateKeys + e * PrivateKeySize, key)) work.failed.store(true);
            epochLeafDigest(e, key, *tree + e * static_cast<std::int64_t>(DigestSize));
        }
        work.done.fetch_add(to - from);
        if (plan->progress != nullptr) plan->progress(work.done.load(), count, plan->context);
    }
    for (int i = 0; i < started; ++i)
        platform.joinThread(threads[i]);
    if (plan->progress != nullptr) plan->progress(count, count, plan->context);
    eraseSecret(privateKeys, static_cast<std::size_t>(count) * PrivateKeySize);
    platform.release(privateKeys);
    if (work.failed.load()) {
        platform.release(*tree);
        *tree = nullptr;
        return false;
    }
    buildTree(*tree, count);
    return true;
}

// Opens the log at path for reading under the writers' shared lock, so that no rotation and no
// append lands while its entries are sealed: its handle, or noFile with the report filled.
FileHandle openLockedLog(const char* path, SealReport* report) {
    constexpr OpenMode Mode = sharedReadOnly;
    FileHandle log = openFile(path, Mode);
    if (log == noFile) {
        failWith(report, SealEnd::logUnreadable, lastError(), path);
        return noFile;
    }
    if (lockNamedLog(&log, path, Mode, OsLock::shared, LogLockWaitMs) == 0) {
        failWith(report, SealEnd::logUnreadable, lastError(), path);
        closeFile(log);
        return noFile;
    }
    return log;
}

// The digests of count entries from first on: the digest of their digests into entries, and
// each one's locator into locators (count of them). false with the report filled when the log
// is shorter or cannot be read.
bool digestRange(OsFile log, const char* path, std::int64_t first, std::int64_t count,
                 unsigned char entries[DigestSize], unsigned char* locators, SealReport* report) {
    constexpr std::int64_t Window = std::int64_t{1} << 18;
    auto* digests = static_cast<unsigned char*>(
        platform.allocate(static_cast<std::size_t>(Window) * DigestSize));
    DigestRun run;
    if (digests == nullptr || !beginDigest(&run)) {
        platform.release(digests);
        failWith(report, SealEnd::failed, osError.noMemory, path);
        return false;
    }
    bool whole = true;
    for (std::int64_t done = 0; done < count && whole;) {
        std::int64_t piece = count - done < Window ? count - done : Window;
        std::int64_t got = 0;
        std::int64_t read = digestEntries(log, first + done, piece, digests, &got);
        if (read != 0 || got != piece) {
            failWith(report, read != 0 ? SealEnd::logUnreadable : SealEnd::logShorter,
                     read != 0 ? errorOf(read) : 0, path);
            whole = false;
            break;
        }
        addToDigest(&run, digests, static_cast<std::size_t>(piece) * DigestSize);
        for (std::int64_t i = 0; i < piece; ++i)
            std::memcpy(locators + (done + i) * static_cast<std::int64_t>(LocatorSize),
                        digests + i * static_cast<std::int64_t>(DigestSize), LocatorSize);
        done += piece;
    }
    platform.release(digests);
    if (!whole) {
        dropDigest(&run);
        return false;
    }
    endDigest(&run, entries);
    return true;
}

// The seal's digest over its head and its locators.
bool sealDigest(const unsigned char* head, std::size_t headLength, const unsigned char* locators,
                std::int64_t count, unsigned char digest[DigestSize]) {
    DigestRun run;
    if (!beginSealDigest(head, headLength, &run)) return false;
    addToDigest(&run, locators, static_cast<std::size_t>(count) * LocatorSize);
    endDigest(&run, digest);
    return true;
}

// Writes the seal (its head, then its locators) at offset at of the seals file and syncs it.
// On a failure the bytes that landed are cut back where the file still ends with them.
std::int64_t writeSeal(OsFile seals, std::int64_t at, const unsigned char* head,
                       std::size_t headLength, const unsigned char* locators, std::int64_t count) {
    const unsigned char* pieces[] = {head, locators};
    const std::int64_t lengths[] = {static_cast<std::int64_t>(headLength),
                                    count * static_cast<std::int64_t>(LocatorSize)};
    std::int64_t offset = at;
    std::int64_t result = 0;
    for (int i = 0; i < 2 && result == 0; ++i) {
        std::int64_t written = 0;
        while (written < lengths[i]) {
            std::int64_t made =
                platform.writeAt(seals, pieces[i] + written,
                                 static_cast<std::size_t>(lengths[i] - written), offset + written);
            if (made <= 0) {
                result = made < 0 ? made : -osError.io;
                break;
            }
            written += made;
        }
        offset += written;
    }
    if (result == 0) result = platform.sync(seals);
    if (result != 0) cutOwnBytes(seals, offset, offset - at);
    return result;
}

// The seals file, open for writing: made (writable by its owner alone) when there is none yet.
OsFile openSealsForWriting(const char* path, SealReport* report) {
    SealsReader reader{};
    NameHolds holds = NameHolds::nothing;
    int error = 0;
    SealsOpen opened = openSeals(path, OsAccess::readWrite, &reader, &holds, &error);
    if (opened == SealsOpen::opened) return reader.file;
    if (opened == SealsOpen::notAFile) {
        report->holds = holds;
        failWith(report, SealEnd::sealsChanged, 0, path);
        return -1;
    }
    if (opened == SealsOpen::failed) {
        failWith(report, SealEnd::failed, error, path);
        return -1;
    }
    std::int64_t file = platform.openNoLink(path, OsAccess::readWrite, true);
    std::int64_t kept = file >= 0 ? platform.keepWritesToOwner(file) : file;
    if (kept == 0 && file >= 0) kept = platform.syncFolderOf(path);
    if (kept != 0) {
        if (file >= 0) platform.close(file);
        failWith(report, SealEnd::failed, errorOf(kept), path);
        return -1;
    }
    return file;
}

// Where the seals file ends once the last seal the state records is whole.
std::int64_t sealsEnd(const SealState* state) {
    if (state->pendingLength == 0) return 0;
    SealHead last;
    decodeSealHead(state->pending, static_cast<std::size_t>(state->pendingLength), &last);
    return state->sealsAt + last.length;
}

// Makes whole the last seal the state records, where a run stopped before it landed: the seals
// file ends with it (nothing to do), with a part of it (cut back and written again), or where
// it begins (written). Anything else is not this sealer's to change.
bool finishLastSeal(const SealState* state, OsFile log, const char* logPath, OsFile seals,
                    const char* sealsPath, SealReport* report) {
    std::int64_t size = platform.size(seals);
    if (size < 0) {
        failWith(report, SealEnd::failed, errorOf(size), sealsPath);
        return false;
    }
    if (state->pendingLength == 0) {
        if (size == 0) return true;
        failWith(report, SealEnd::sealsChanged, 0, sealsPath);
        return false;
    }
    SealHead head;
    decodeSealHead(state->pending, static_cast<std::size_t>(state->pendingLength), &head);
    std::int64_t end = state->sealsAt + head.length;
    if (size == end) {
        unsigned char there[SealHeadSize + MaxTreeDepth * DigestSize];
        auto length = static_cast<std::int64_t>(state->pendingLength);
        std::int64_t got = readWhole(seals, there, length, state->sealsAt);
        if (got < 0) {
            failWith(report, SealEnd::failed, errorOf(got), sealsPath);
            return false;
        }
        if (got == length &&
            std::memcmp(there, state->pending, static_cast<std::size_t>(length)) == 0)
            return true;
        failWith(report, SealEnd::sealsChanged, 0, sealsPath);
        return false;
    }
    if (size < state->sealsAt || size > end) {
        failWith(report, SealEnd::sealsChanged, 0, sealsPath);
        return false;
    }
    // The seal again from the state's head and the entries it covers.
    auto* locators = static_cast<unsigned char*>(
        allocateZeroed(static_cast<std::size_t>(head.entryCount) + 1, LocatorSize));
    unsigned char entries[DigestSize];
    unsigned char digest[DigestSize];
    bool made = locators != nullptr && digestRange(log, logPath, head.firstEntry, head.entryCount,
                                                   entries, locators, report);
    if (locators == nullptr) failWith(report, SealEnd::failed, osError.noMemory, logPath);
    if (made && (std::memcmp(entries, head.entries, DigestSize) != 0 ||
                 !sealDigest(state->pending, static_cast<std::size_t>(state->pendingLength),
                             locators, head.entryCount, digest) ||
                 std::memcmp(digest, state->head, DigestSize) != 0)) {
        failWith(report, SealEnd::pendingChanged, 0, logPath);
        made = false;
    }
    // Only bytes that are this seal's own are cut.
    if (made) {
        std::int64_t torn = size - state->sealsAt;
        auto* there =
            static_cast<unsigned char*>(platform.allocate(static_cast<std::size_t>(torn) + 1));
        auto headLength = static_cast<std::int64_t>(state->pendingLength);
        std::int64_t got =
            there != nullptr ? readWhole(seals, there, torn, state->sealsAt) : -osError.noMemory;
        bool own = got == torn;
        for (std::int64_t i = 0; own && i < torn; ++i)
            own = there[i] == (i < headLength ? state->pending[i] : locators[i - headLength]);
        platform.release(there);
        if (got < 0) {
            failWith(report, SealEnd::failed, errorOf(got), sealsPath);
            made = false;
        } else if (!own) {
            failWith(report, SealEnd::sealsChanged, 0, sealsPath);
            made = false;
        } else if (cutOwnBytes(seals, size, torn) == 0) {
            failWith(report, SealEnd::failed, osError.io, sealsPath);
            made = false;
        }
    }
    if (made) {
        std::int64_t written =
            writeSeal(seals, state->sealsAt, state->pending,
                      static_cast<std::size_t>(state->pendingLength), locators, head.entryCount);
        if (written != 0) {
            failWith(report, SealEnd::failed, errorOf(written), sealsPath);
            made = false;
        } else {
            report->finishedSeal = head.interval;
        }
    }
    platform.release(locators);
    return made;
}

// Seals interval e of the state, covering count entries from the state's sealed entries on:
// the state with e's secret gone is written first, then the seal. false with the report filled.
// The nodes of a path in the tree of count leaves (nodes: every level, leaves first, as
// buildTree makes them) from the leaf at index, into path.
void pathInNodes(const unsigned char* nodes, std::int64_t count, std::int64_t index,
                 unsigned char (*path)[DigestSize]) {
    std::int64_t levelAt = 0;
    for (int level = 0; level < treeDepth(count); ++level, index /= 2) {
        std::int64_t width = levelWidth(count, level);
        std::int64_t sibling = index ^ 1;
        if (sibling >= width)
            std::memset(path[level], 0, DigestSize);
        else
            std::memcpy(path[level], nodes + (levelAt + sibling) * DigestSize, DigestSize);
        levelAt += width;
    }
}

// The path in the tree over an epoch's count interval leaves from the leaf at index; its root
// into root unless null.
void pathInTree(const unsigned char* leaves, std::int64_t count, std::int64_t index,
                unsigned char (*path)[DigestSize], unsigned char* root = nullptr) {
    unsigned char nodes[2 * EpochLength][DigestSize];
    std::memcpy(nodes, leaves, static_cast<std::size_t>(count) * DigestSize);
    buildTree(&nodes[0][0], count);
    if (path != nullptr) pathInNodes(&nodes[0][0], count, index, path);
    if (root != nullptr) std::memcpy(root, nodes[treeNodeCount(count) - 1], DigestSize);
}

// The signature of the epoch of the state's next interval over its intervals' keys, made at its
// first seal: every interval key of the epoch from the state's secret on, the root over them
// signed by the epoch's key, whose secret then gives way to the next epoch's. A state that
// signed the epoch already is as it was. false with the report filled.
bool certifyEpoch(SealState* state, SealReport* report) {
    std::int64_t epoch = state->next / EpochLength;
    if (state->certEpoch == epoch) return true;
    // The epoch is signed at its first interval's seal, its secrets all there to be had.
    if (state->next % EpochLength != 0 || state->epochNext > epoch) {
        failWith(report, SealEnd::treeBroken, 0, report->keyPath);
        return false;
    }
    while (state->epochNext < epoch) {
        nextEpochSecret(state->epochSecret, state->epochSecret);
        ++state->epochNext;
    }
    std::int64_t count = epochIntervals(&state->key, epoch);
    unsigned char secret[SecretSize];
    unsigned char privateKey[PrivateKeySize];
    std::memcpy(secret, state->secret, SecretSize);
    bool made = true;
    for (std::int64_t i = 0; i < count && made; ++i) {
        unsigned char key[PublicKeySize];
        privateKeyOf(secret, privateKey);
        made = publicKeyOf(privateKey, key);
        leafDigest(epoch * EpochLength + i, key, state->epochLeaves[i]);
        nextSecret(secret, secret);
    }
    eraseSecret(secret, sizeof secret);
    unsigned char statement[DigestSize];
    if (made) {
        pathInTree(&state->epochLeaves[0][0], count, 0, nullptr, state->certRoot);
        epochStatement(epoch, state->certRoot, statement);
        epochPrivateKeyOf(state->epochSecret, privateKey);
        made = publicKeyOf(privateKey, state->certKey) &&
               signMessage(privateKey, statement, DigestSize, state->certSignature);
    }
    eraseSecret(privateKey, sizeof privateKey);
    if (!made) {
        failWith(report, SealEnd::failed, osError.noMemory, nullptr);
        return false;
    }
    nextEpochSecret(state->epochSecret, state->epochSecret);
    state->epochNext = epoch + 1;
    state->certEpoch = epoch;
    return true;
}

// An archive's last seal keeps the interval open (closes false): the seal of the same interval
// in the file after it, made next, closes it.
bool sealInterval(SealState* state, const char* keyPath, const char* treePath, OsFile log,
                  const char* logPath, OsFile seals, const char* sealsPath, std::int64_t count,
                  std::int64_t now, bool closes, SealReport* report) {
    SealHead head{};
    int error = 0;
    // The epoch's key signs its intervals' keys at its first seal, and goes.
    SealState epoch = *state;
    std::int64_t index = state->next % EpochLength;
    int inner = innerDepth(&state->key, state->next);
    if (!certifyEpoch(&epoch, report)) {
        eraseSealState(&epoch);
        return false;
    }
    if (!readEpochPath(treePath, &state->key, state->next / EpochLength, head.path + inner,
                       &error)) {
        eraseSealState(&epoch);
        failWith(report, SealEnd::treeBroken, error, treePath);
        return false;
    }
    pathInTree(&epoch.epochLeaves[0][0], epochIntervals(&state->key, state->next / EpochLength),
               index, head.path);
    head.depth = inner + outerDepth(&state->key);
    std::memcpy(head.epochRoot, epoch.certRoot, DigestSize);
    std::memcpy(head.epochKey, epoch.certKey, PublicKeySize);
    std::memcpy(head.epochSignature, epoch.certSignature, SignatureSize);
    unsigned char privateKey[PrivateKeySize];
    privateKeyOf(state->secret, privateKey);
    bool keyed = publicKeyOf(privateKey, head.key);
    head.interval = state->next;
    if (!keyed || !sealPathHolds(&head, &state->key)) {
        eraseSecret(privateKey, sizeof privateKey);
        eraseSealState(&epoch);
        failWith(report, SealEnd::treeBroken, 0, treePath);
        return false;
    }
    head.sealedAt = now;
    head.firstEntry = state->sealedEntries;
    head.entryCount = count;
    head.fileNumber = state->fileNumber;
    head.fileSeal = state->fileSeal;
    head.length = sealLength(head.depth, count);
    std::memcpy(head.previous, state->head, DigestSize);
    auto* locators = static_cast<unsigned char*>(
        allocateZeroed(static_cast<std::size_t>(count) + 1, LocatorSize));
    if (locators == nullptr) {
        eraseSecret(privateKey, sizeof privateKey);
        eraseSealState(&epoch);
        failWith(report, SealEnd::failed, osError.noMemory, logPath);
        return false;
    }
    bool made = digestRange(log, logPath, head.firstEntry, count, head.entries, locators, report);
    unsigned char bytes[SealHeadSize + MaxTreeDepth * DigestSize];
    std::size_t headLength = sealHeadLength(head.depth);
    unsigned char digest[DigestSize];
    if (made) {
        encodeSealHead(&head, bytes);
        made = sealDigest(bytes, headLength, locators, count, digest) &&
               signMessage(privateKey, digest, DigestSize, head.signature);
        if (!made) failWith(report, SealEnd::failed, osError.noMemory, keyPath);
        encodeSealHead(&head, bytes);
    }
    eraseSecret(privateKey, sizeof privateKey);
    if (made) {
        SealState after = epoch;
        if (closes) {
            nextSecret(state->secret, after.secret);
            after.next = state->next + 1;
        }
        after.carried = !closes;
        std::memcpy(after.head, digest, DigestSize);
        after.sealedEntries = state->sealedEntries + count;
        after.fileSeal = state->fileSeal + 1;
        after.sealsAt = sealsEnd(state);
        after.lastSealedAt = now;
        after.pendingLength = static_cast<std::int64_t>(headLength);
        std::memcpy(after.pending, bytes, headLength);
        WholeCreate written = writeSealState(keyPath, &after, &error);
        if (written != WholeCreate::created && written != WholeCreate::notDurable) {
            eraseSealState(&after);
            failWith(report, SealEnd::failed, error, keyPath);
            made = false;
        } else {
            eraseSealState(state);
            *state = after;
            eraseSealState(&after);
            std::int64_t landed =
                writeSeal(seals, state->sealsAt, bytes, headLength, locators, count);
            if (landed != 0) {
                failWith(report, SealEnd::failed, errorOf(landed), sealsPath);
                made = false;
            }
        }
    }
    eraseSealState(&epoch);
    platform.release(locators);
    return made;
}

// The intervals of the state that have ended by now: the last of them (-1 when none), or why
// none may be sealed.
SealEnd endedIntervals(const SealState* state, std::int64_t now, std::int64_t* last) {
    std::int64_t ended =
        now < state->key.start ? -1 : (now - state->key.start) / state->key.interval;
    *last = (ended < state->key.count ? ended : state->key.count) - 1;
    if (now < state->lastSealedAt || now < state->key.start) return SealEnd::clockBack;
    if (state->next >= state->key.count) return SealEnd::lifetimeOver;
    if (*last < state->next) return SealEnd::nothingYet;
    return SealEnd::sealed;
}

// A file of the chain open for sealing: the log or an archive, under the writers' shared lock,
// and its seals file.
struct SealedFile {
    const char* path;
    FileHandle file;
    OsFile seals;
    char* sealsPath;
    std::int64_t whole;
    OsFileIdentity identity;
    FileHandle inflated; // a compressed archive's entries, inflated into a scratch file
    OsFile entries;      // where its entries are read: the file, or its inflated copy
};

bool openSealedFile(const char* path, SealedFile* sealed, SealReport* report) {
    sealed->inflated = noFile;
    sealed->path = path;
    sealed->seals = -1;
    sealed->sealsPath = sealsPathOf(path);
    sealed->file = sealed->sealsPath != nullptr ? openLockedLog(path, report) : noFile;
    if (sealed->sealsPath == nullptr) failWith(report, SealEnd::failed, osError.noMemory, path);
    if (sealed->file == noFile) return false;
    sealed->entries = systemFileOf(sealed->file);
    std::int64_t told = platform.identity(sealed->entries, &sealed->identity);
    if (told == 0 && beginsAsGzip(sealed->entries)) {
        // An archive that was compressed before its last entries were sealed.
        char scratch[4096];
        int error = 0;
        if (createScratch("gunzip", scratch, sizeof scratch, &sealed->inflated, &error) !=
            ScratchMade::made) {
            failWith(report, SealEnd::failed, error != 0 ? error : osError.io, path);
            return false;
        }
        platform.remove(scratch);
        GzipRead read = inflateInto(sealed->entries, systemFileOf(sealed->inflated), -1);
        if (read.end != GzipEnd::whole) {
            failWith(report, SealEnd::logUnreadable,
                     read.end == GzipEnd::failed && read.error != 0 ? read.error : osError.io,
                     path);
            return false;
        }
        sealed->entries = systemFileOf(sealed->inflated);
    }
    std::int64_t size = told == 0 ? settledLogSize(sealed->entries) : -1;
    sealed->whole = size / EntrySize;
    if (told != 0 || size < 0) {
        failWith(report, SealEnd::logUnreadable, told != 0 ? errorOf(told) : osError.io, path);
        return false;
    }
    return true;
}

void closeSealedFile(SealedFile* sealed) {
    if (sealed->seals >= 0) platform.close(sealed->seals);
    if (sealed->inflated != noFile) closeFile(sealed->inflated);
    if (sealed->file != noFile) {
        unlockLog(sealed->file);
        closeFile(sealed->file);
    }
    platform.release(sealed->sealsPath);
    *sealed = SealedFile{};
    sealed->file = noFile;
    sealed->inflated = noFile;
    sealed->seals = -1;
}

// Makes the seals of the file the state sealed last whole, then checks that it still holds what
// they cover. false with the report filled.
bool readyToSeal(SealState* state, SealedFile* sealed, SealReport* report) {
    if (sealed->whole < state->sealedEntries) {
        failWith(report, SealEnd::logShorter, 0, sealed->path);
        return false;
    }
    sealed->seals = openSealsForWriting(sealed->sealsPath, report);
    return sealed->seals >= 0 && finishLastSeal(state, sealed->entries, sealed->path, sealed->seals,
                                                sealed->sealsPath, report);
}

bool sameFile(OsFileIdentity a, OsFileIdentity b) {
    return a.device == b.device && a.inode == b.inode;
}

// The files that rotations made of the file the state sealed last, up to the log's: each
// archive's seals go beside it where a rotation stopped before they did, its entries not sealed
// yet are sealed in the first interval that ended (which the log's seal then closes), and the
// chain goes on in the file after it. false with the report filled, or with nothing to seal
// before an interval ends.
bool followRotations(SealState* state, const char* logPath, const char* treePath,
                     OsFileIdentity live, std::int64_t now, const SealRotations* rotations,
                     SealReport* report) {
    while (!sameFile(state->log, live)) {
        char* archive = nullptr;
        OsFileIdentity successor{};
        if (rotations == nullptr ||
            !rotations->archiveOf(logPath, state->log, &archive, &successor, rotations->context)) {
            failWith(report, SealEnd::logReplaced, 0, logPath);
            return false;
        }
        // A rotation stopped before it carried the seals leaves them beside the log.
        carrySeals(logPath, archive, true);
        SealedFile sealed{};
        bool ready = openSealedFile(archive, &sealed, report);
        if (ready && sealed.inflated == noFile && !sameFile(sealed.identity, state->log)) {
            failWith(report, SealEnd::logReplaced, 0, archive);
            ready = false;
        }
        ready = ready && readyToSeal(state, &sealed, report);
        std::int64_t tail = sealed.whole - state->sealedEntries;
        if (ready && tail > 0) {
            std::int64_t last = 0;
            report->end = endedIntervals(state, now, &last);
            if (report->end != SealEnd::sealed) {
                ready = false;
            } else {
                if (report->sealedFrom < 0) report->sealedFrom = state->next;
                ready = sealInterval(state, report->keyPath, treePath, sealed.entries, archive,
                                     sealed.seals, sealed.sealsPath, tail, now, false, report);
                if (ready) report->entries += tail;
            }
        }
        closeSealedFile(&sealed);
        platform.release(archive);
        if (!ready) return false;
        // The chain goes on in the file after it, from its first entry.
        state->log = successor;
        ++state->fileNumber;
        state->fileSeal = 0;
        state->sealedEntries = 0;
        state->sealsAt = 0;
        state->pendingLength = 0;
    }
    return true;
}

// The seal run under the key's lock, with the state read.
void sealLocked(SealState* state, const char* logPath, std::int64_t now,
                const SealRotations* rotations, SealReport* report) {
    char* treePath = treePathOf(report->keyPath);
    SealedFile log{};
    log.file = noFile;
    log.inflated = noFile;
    log.seals = -1;
    bool ready = treePath != nullptr && openSealedFile(logPath, &log, report);
    if (treePath == nullptr) failWith(report, SealEnd::failed, osError.noMemory, nullptr);
    report->lastSealedAt = state->lastSealedAt;
    report->nextEnd = intervalEnd(&state->key, state->next);
    report->sealedFrom = -1;
    if (ready && !sameFile(state->log, log.identity)) {
        // Rotations since the last seal: the archives first, under the log's shared lock, which
        // keeps another rotation out meanwhile.
        ready = followRotations(state, logPath, treePath, log.identity, now, rotations, report);
    }
    ready = ready && readyToSeal(state, &log, report);
    if (ready) {
        std::int64_t last = 0;
        report->end = endedIntervals(state, now, &last);
        if (report->end == SealEnd::sealed) {
            if (report->sealedFrom < 0) report->sealedFrom = state->next;
            while (state->next <= last) {
                std::int64_t count = state->next == last ? log.whole - state->sealedEntries : 0;
                if (!sealInterval(state, report->keyPath, treePath, log.entries, logPath, log.seals,
                                  log.sealsPath, count, now, true, report))
                    break;
                report->sealedTo = state->next - 1;
                report->entries += count;
            }
        }
    }
    if (report->sealedFrom < 0) report->sealedFrom = 0;
    if (report->sealedTo >= 0 || report->entries > 0) {
        report->lastSealedAt = state->lastSealedAt;
        report->nextEnd = intervalEnd(&state->key, state->next);
    }
    closeSealedFile(&log);
    platform.release(treePath);
}

} // namespace

void releaseSealReport(SealReport* report) {
    platform.release(report->file);
    platform.release(report->keyPath);
    report->file = nullptr;
    report->keyPath = nullptr;
}

std::int64_t intervalsOf(std::int64_t interval, std::int64_t lifetime) {
    return interval <= 0 ? 0 : (lifetime + interval - 1) / interval;
}

void setupSealing(const SetupPlan* plan, SealReport* report) {
    *report = SealReport{};
    report->sealedTo = -1;
    report->finishedSeal = -1;
    char full[MaxKeyLogPath + 1];
    if (!resolvePaths(plan->logPath, plan->keyPath, full, sizeof full, report)) return;
    if (platform.pathKind(full) != OsPathKind::regular) {
        failWith(report, SealEnd::logUnreadable, osError.invalid, plan->logPath);
        return;
    }
    if (sameFolder(report->keyPath, full)) {
        failWith(report, SealEnd::keyBesideLog, 0, report->keyPath);
        return;
    }
    KeyFile free = keyNameFree(report->keyPath);
    if (free != KeyFile::taken) {
        report->key = free;
        failWith(report, SealEnd::keyRefused, 0, report->keyPath);
        return;
    }
    OsFile lock = -1;
    int error = 0;
    SealLock locked = takeSealLock(report->keyPath, &lock, &error);
    if (locked != SealLock::held) {
        failWith(report, locked == SealLock::busy ? SealEnd::busy : SealEnd::failed, error,
                 report->keyPath);
        return;
    }
    char* sealsPath = sealsPathOf(full);
    char* treePath = treePathOf(report->keyPath);
    SealState state{};
    if (sealsPath == nullptr || treePath == nullptr) {
        failWith(report, SealEnd::failed, osError.noMemory, nullptr);
    } else if (free = keyNameFree(report->keyPath); free != KeyFile::taken) {
        report->key = free;
        failWith(report, SealEnd::keyRefused, 0, report->keyPath);
    } else if (whatNameHolds(sealsPath) != NameHolds::nothing) {
        failWith(report, SealEnd::hasSeals, 0, sealsPath);
    } else if (std::int64_t told = platform.pathIdentity(full, &state.log); told != 0) {
        failWith(report, SealEnd::logUnreadable, errorOf(told), plan->logPath);
    } else {
        state.key.start = plan->now;
        state.key.interval = plan->interval;
        state.key.count = intervalsOf(plan->interval, plan->lifetime);
        secretBytes(state.secret, SecretSize);
        secretBytes(state.epochSecret, SecretSize);
        state.certEpoch = -1;
        unsigned char* tree = nullptr;
        std::int64_t epochs = epochCount(&state.key);
        if (!makeTree(plan, state.epochSecret, epochs, &tree)) {
            failWith(report, SealEnd::failed, osError.noMemory, nullptr);
        } else {
            std::int64_t nodes = treeNodeCount(epochs);
            std::memcpy(state.key.root, tree + (nodes - 1) * DigestSize, DigestSize);
            WholeCreate made = writeTree(treePath, &state.key, tree, nodes, &error);
            platform.release(tree);
            if (made != WholeCreate::created) {
                failWith(report, SealEnd::failed, error != 0 ? error : osError.io, treePath);
            } else {
                chainAnchor(&state.key, state.head);
                state.logPathLength = std::strlen(full);
                std::memcpy(state.logPath, full, state.logPathLength + 1);
                WholeCreate written = writeSealState(report->keyPath, &state, &error);
                if (written != WholeCreate::created) {
                    // A key whose name may not last is taken back with its tree, so that the
                    // setup run again makes both.
                    if (written == WholeCreate::notDurable || written == WholeCreate::notWritten)
                        platform.remove(report->keyPath);
                    platform.remove(treePath);
                    failWith(report, SealEnd::failed, error != 0 ? error : osError.io,
                             report->keyPath);
                } else {
                    report->end = SealEnd::sealed;
                    report->verifyKey = state.key;
                    report->nextEnd = intervalEnd(&state.key, 0);
                }
            }
        }
    }
    eraseSealState(&state);
    platform.release(sealsPath);
    platform.release(treePath);
    releaseSealLock(lock);
}

void undoSetup(const char* keyPath) {
    platform.remove(keyPath);
    char* treePath = treePathOf(keyPath);
    if (treePath != nullptr) platform.remove(treePath);
    platform.release(treePath);
}

void sealLog(const char* logPath, const char* keyPath, std::int64_t now,
             const SealRotations* rotations, SealReport* report) {
    *report = SealReport{};
    report->sealedTo = -1;
    report->finishedSeal = -1;
    char full[MaxKeyLogPath + 1];
    if (!resolvePaths(logPath, keyPath, full, sizeof full, report)) return;
    SealState state{};
    int error = 0;
    KeyFile found = keyNameFree(report->keyPath);
    if (found != KeyFile::exists) {
        report->key = found == KeyFile::taken ? KeyFile::missing : found;
        failWith(report, SealEnd::keyRefused, 0, report->keyPath);
        return;
    }
    OsFile lock = -1;
    SealLock locked = takeSealLock(report->keyPath, &lock, &error);
    if (locked != SealLock::held) {
        failWith(report, locked == SealLock::busy ? SealEnd::busy : SealEnd::failed, error,
                 report->keyPath);
        return;
    }
    found = readSealState(report->keyPath, &state, &error);
    if (found != KeyFile::taken) {
        report->key = found;
        failWith(report, SealEnd::keyRefused, error, report->keyPath);
    } else if (!sameLogPath(state.logPath, full)) {
        failWith(report, SealEnd::otherLog, 0, state.logPath);
    } else {
        report->verifyKey = state.key;
        sealLocked(&state, full, now, rotations, report);
    }
    eraseSealState(&state);
    releaseSealLock(lock);
}
