/*
 * Checks a log file against the seals kept beside it and gathers the findings into a verdict.
 * verifyLog walks the seals in file order, testing each one's key, signature, place in the chain
 * and covered entries. When an entry's locator differs and the seals' ranges are in step, a second
 * pass matches sealed entries to found ones and tells what was changed, removed, inserted or
 * moved. Signatures are checked beforehand on several threads. The cursor carries the chain's last
 * digest, file number and next interval between calls, so the files of one chain must come in
 * ascending order with the same cursor.
 */
#include "verifier.h"

#include "allocation.h"
#include "entrydigest.h"
#include "logrecord.h"
#include "scan.h"
#include "sealsfile.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Entries digested at a time: 8 MB of digests.
constexpr std::int64_t Window = std::int64_t{1} << 18;
// The entries from the first that differs which are matched one by one to name what happened
// to each; beyond, a seal whose entries differ is named as a whole.
constexpr std::int64_t TellLimit = std::int64_t{1} << 22;

// Platform calls answer a failure as the negated error number, so -5 becomes 5. A result that is
// not negative holds no number, and the general input/output error stands in for it.
int errorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : osError.io;
}

// What the seals of the log cover, seal by seal.
struct Range {
    std::int64_t first;
    std::int64_t count;
    std::int64_t interval;
    // Offset of the seal in the seals file, kept so that tellEntries can read its locators again
    // after the walk.
    std::int64_t sealAt;
    SealHead head; // for its locators
    // The log was long enough for this seal, yet the digest over its entries did not match; a
    // range that is merely cut short is not marked.
    bool differs;
};

struct Ranges {
    Range* items;
    std::size_t count;
    // Capacity of items, as opposed to count, which is how many are filled; growArray keeps it up
    // to date.
    std::size_t room;
};

// Starts a finding with a count of 0 and -1 wherever a position, interval or offset does not
// apply, so callers fill in only what they know.
Finding findingOf(FindingKind kind) {
    return Finding{kind, -1, 0, -1, -1, -1, -1};
}

// Reads the first byte as the most significant: bytes 01 02 make 0x0102 before the rest shift in.
// It serves both for stored locators and for the front of a full digest, which is what makes the
// two comparable as numbers.
std::uint64_t locatorValue(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < LocatorSize; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The interval whose seal covers sealed entry position, or -1.
std::int64_t intervalOfEntry(const Ranges* ranges, std::int64_t position) {
    // Bisects, so the ranges must be ascending and must not overlap; verifyLog calls tellEntries,
    // the user of this, only while the seals are in step.
    std::size_t low = 0;
    std::size_t high = ranges->count;
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        const Range& range = ranges->items[middle];
        if (position < range.first)
            high = middle;
        else if (position >= range.first + range.count)
            low = middle + 1;
        else
            return range.interval;
    }
    // A position outside every range, such as an entry past the last sealed one, is put down to
    // the last seal's interval; -1 comes back only when there are no ranges at all.
    return ranges->count > 0 ? ranges->items[ranges->count - 1].interval : -1;
}

// What checkRange learned about one seal. A log that ends early sets shorter and rules out intact,
// while firstDiffer may still be set from the entries that are there.
struct Checked {
    bool intact;
    bool shorter;
    std::int64_t firstDiffer; // the first entry whose locator differs, or -1
};

// Checks the entries one seal covers against its locators and its digest.
bool checkRange(OsFile log, std::int64_t whole, const SealsReader* seals, std::int64_t sealAt,
                const SealHead* head, unsigned char* digests, unsigned char* locators,
                Checked* checked, int* error) {
    checked->intact = false;
    checked->shorter = false;
    checked->firstDiffer = -1;
    // How many of the seal's entries the log still holds, clamped to 0 and entryCount. With 100
    // entries in the log, a seal of 20 from entry 90 has 10 there, and one starting at 120 gives
    // -20, hence 0.
    std::int64_t there = whole - head->firstEntry;
    if (there < 0) there = 0;
    if (there > head->entryCount) there = head->entryCount;
    DigestRun run;
    if (!beginDigest(&run)) {
        *error = osError.noMemory;
        return false;
    }
    for (std::int64_t done = 0; done < there;) {
        std::int64_t piece = there - done < Window ? there - done : Window;
        std::int64_t got = 0;
        std::int64_t read = digestEntries(log, head->firstEntry + done, piece, digests, &got);
        // The locators are read only once the digests have come whole. readLocators reports
        // through error itself, so only the two digest failures set it below.
        if (read != 0 || got != piece ||
            !readLocators(seals, sealAt, head, done, piece, locators, error)) {
            if (read != 0) *error = errorOf(read);
            if (read == 0 && got != piece) *error = osError.io;
            // The running digest has to be given up on this early way out, since endDigest is not
            // reached.
            dropDigest(&run);
            return false;
        }
        // The seal signs one digest over its entries' digests joined in order, so every piece goes
        // in, even after a difference has been found.
        addToDigest(&run, digests, static_cast<std::size_t>(piece) * DigestSize);
        // A locator is the first LocatorSize bytes of an entry's digest. Only the earliest
        // difference matters, so later pieces skip the comparison once one is known.
        if (checked->firstDiffer < 0)
            for (std::int64_t i = 0; i < piece; ++i)
                if (std::memcmp(digests + i * static_cast<std::int64_t>(DigestSize),
                                locators + i * static_cast<std::int64_t>(LocatorSize),
                                LocatorSize) != 0) {
                    checked->firstDiffer = head->firstEntry + done + i;
                    break;
                }
        done += piece;
    }
    unsigned char digest[DigestSize];
    endDigest(&run, digest);
    checked->shorter = there < head->entryCount;
    // The full digest decides, not the locators: these are shorter, and can all agree where the
    // entries' digests do not.
    checked->intact = !checked->shorter && std::memcmp(digest, head->entries, DigestSize) == 0;
    return true;
}

// A locator with its entry's position in the whole log or sealed sequence, not its index in the
// arrays, which start at from.
struct Located {
    std::uint64_t locator;
    std::int64_t position;
};
// Equal locators are ordered by position, so that a lower bound on a locator and a position lands
// on the first such entry at or after that position.
bool operator<(const Located& a, const Located& b) {
    return a.locator != b.locator ? a.locator < b.locator : a.position < b.position;
}

// Whether an unconsumed item with locator lies at or after position from.
std::int64_t findFrom(const Located* sorted, std::int64_t count, std::uint64_t locator,
                      std::int64_t from, const bool* consumed, std::int64_t base) {
    // Identical entries share a locator, so consumed ones are stepped over until a free one turns
    // up. The consumed array is indexed from base, which must be the position its first element
    // stands for.
    const Located* at = std::lower_bound(sorted, sorted + count, Located{locator, from});
    for (; at < sorted + count && at->locator == locator; ++at)
        if (!consumed[at->position - base]) return at->position;
    return -1;
}

// Names what happened to each entry from position from on, matching the sealed entries'
// locators (sealedCount of them from the start) to the log's entries: the same entry in
// turn, one changed in its place, one gone, one put in, one moved from elsewhere.
bool tellEntries(OsFile log, std::int64_t whole, const SealsReader* seals, const Ranges* ranges,
                 std::int64_t from, std::int64_t sealedCount, LogVerdict* verdict, int* error) {
    // Both sides are bounded to keep memory in check: at most 4194304 sealed entries, and up to
    // 1048576 more found ones than sealed ones, so that entries put in do not push the sealed ones
    // out of view.
    std::int64_t stored = sealedCount - from;
    if (stored > TellLimit) stored = TellLimit;
    std::int64_t actual = whole - from;
    if (actual > stored + TellLimit / 4) actual = stored + TellLimit / 4;
    if (actual < 0) actual = 0;
    // The extra element in each array keeps the request above zero when there are no entries, so a
    // null answer can be taken as lack of memory.
    auto* sealed = static_cast<std::uint64_t*>(
        allocateZeroed(static_cast<std::size_t>(stored) + 1, sizeof(std::uint64_t)));
    auto* found = static_cast<std::uint64_t*>(
        allocateZeroed(static_cast<std::size_t>(actual) + 1, sizeof(std::uint64_t)));
    auto* sortedSealed = static_cast<Located*>(
        allocateZeroed(static_cast<std::size_t>(stored) + 1, sizeof(Located)));
    auto* sortedFound = static_cast<Located*>(
        allocateZeroed(static_cast<std::size_t>(actual) + 1, sizeof(Located)));
    auto* usedSealed =
        static_cast<bool*>(allocateZeroed(static_cast<std::size_t>(stored) + 1, sizeof(bool)));
    auto* usedFound =
        static_cast<bool*>(allocateZeroed(static_cast<std::size_t>(actual) + 1, sizeof(bool)));
    auto* digests = static_cast<unsigned char*>(
        platform.allocate(static_cast<std::size_t>(Window) * DigestSize));
    bool ok = sealed != nullptr && found != nullptr && sortedSealed != nullptr &&
              sortedFound != nullptr && usedSealed != nullptr && usedFound != nullptr &&
              digests != nullptr;
    if (!ok) *error = osError.noMemory;
    // The sealed locators, seal by seal.
    unsigned char chunk[4096 * LocatorSize];
    for (std::size_t r = 0; ok && r < ranges->count; ++r) {
        const Range& range = ranges->items[r];
        // Clips the seal's range to the window being matched. For a seal of 100 entries from 200
        // and a start of 250, reading begins at 250, which is locator 50 within that seal.
        std::int64_t begin = std::max(range.first, from);
        std::int64_t end = std::min(range.first + range.count, from + stored);
        for (std::int64_t at = begin; ok && at < end;) {
            std::int64_t piece = std::min<std::int64_t>(end - at, 4096);
            ok = readLocators(seals, range.sealAt, &range.head, at - range.first, piece, chunk,
                              error);
            for (std::int64_t i = 0; ok && i < piece; ++i)
                sealed[at - from + i] =
                    locatorValue(chunk + i * static_cast<std::int64_t>(LocatorSize));
            at += piece;
        }
    }
    // The found side is rebuilt from the log itself, a window of digests at a time, keeping only
    // the number made from the front of each digest.
    for (std::int64_t done = 0; ok && done < actual;) {
        std::int64_t piece = std::min(actual - done, Window);
        std::int64_t got = 0;
        std::int64_t read = digestEntries(log, from + done, piece, digests, &got);
        if (read != 0 || got != piece) {
            *error = read != 0 ? errorOf(read) : osError.io;
            ok = false;
        }
        for (std::int64_t i = 0; ok && i < piece; ++i)
            found[done + i] = locatorValue(digests + i * static_cast<std::int64_t>(DigestSize));
        done += piece;
    }
    if (ok) {
        for (std::int64_t i = 0; i < stored; ++i)
            sortedSealed[i] = Located{sealed[i], from + i};
        for (std::int64_t i = 0; i < actual; ++i)
            sortedFound[i] = Located{found[i], from + i};
        std::sort(sortedSealed, sortedSealed + stored);
        std::sort(sortedFound, sortedFound + actual);
        std::int64_t i = 0; // into sealed
        std::int64_t j = 0; // into found
        auto intervalAt = [&](std::int64_t position) { return intervalOfEntry(ranges, position); };
        // Adds a finding for a single entry; addFinding joins neighbours into runs, so the loop
        // below need not track them.
        auto note = [&](FindingKind kind, std::int64_t entry, std::int64_t sealedAs) {
            Finding finding = findingOf(kind);
            finding.entry = entry;
            finding.count = 1;
            finding.sealedAs = sealedAs;
            // Where the entry's sealed position is known, it picks the interval, since insertions
            // and removals before it shift its place in the log. An inserted entry has only its
            // place in the log.
            finding.interval = intervalAt(sealedAs >= 0 ? sealedAs : entry);
            addFinding(verdict, &finding);
        };
        // Walks both sequences with one index each. Sealed A B C D against found A C D: A matches,
        // B is nowhere ahead in the log while C is still ahead among the sealed, so B is removed,
        // and C and D match again. The walk ends with the sealed entries; found ones left over get
        // no finding here.
        while (i < stored) {
            // Entries already accounted for out of turn, by an earlier move, are skipped on either
            // side.
            if (usedSealed[i]) {
                ++i;
                continue;
            }
            if (j < actual && usedFound[j]) {
                ++j;
                continue;
            }
            if (j < actual && sealed[i] == found[j]) {
                usedSealed[i++] = true;
                usedFound[j++] = true;
                continue;
            }
            // No found entry is left to compare with, so the remaining sealed ones are noted as
            // removed at the place where the found ones end.
            if (j >= actual) {
                note(FindingKind::entryRemoved, from + j, from + i);
                ++i;
                continue;
            }
            // Two questions settle the case: does this sealed entry turn up later in the log, and
            // does this found entry belong to a later sealed place? Both searches look only
            // forward and only at entries not yet used.
            bool sealedThere =
                findFrom(sortedFound, actual, sealed[i], from + j, usedFound, from) >= 0;
            std::int64_t foundSealed =
                findFrom(sortedSealed, stored, found[j], from + i, usedSealed, from);
            // Neither is known elsewhere, so the one took the other's place and both sides advance
            // together.
            if (!sealedThere && foundSealed < 0) {
                note(FindingKind::entryChanged, from + j, from + i);
                usedSealed[i++] = true;
                usedFound[j++] = true;
            } else if (!sealedThere) {
                note(FindingKind::entryRemoved, from + j, from + i);
                usedSealed[i++] = true;
            } else if (foundSealed < 0) {
                note(FindingKind::entryInserted, from + j, -1);
                usedFound[j++] = true;
            } else {
                // Both occur later, so the found entry was brought forward. Sealed A B C against
                // found C A B notes C at 0 as sealed at 2 and marks that sealed place used; A and
                // B then match in turn.
                note(FindingKind::entryMoved, from + j, foundSealed);
                usedSealed[foundSealed - from] = true;
                usedFound[j++] = true;
            }
        }
    }
    platform.release(sealed);
    platform.release(found);
    platform.release(sortedSealed);
    platform.release(sortedFound);
    platform.release(usedSealed);
    platform.release(usedFound);
    platform.release(digests);
    return ok;
}

// The seals' own signatures, checked on every processor before the seals are walked in turn:
// for each seal its key, its digest and its signature, and whether it held.
constexpr std::size_t SignedSize = PublicKeySize + DigestSize + SignatureSize;
// Also the size of the thread array in checkSealSignatures, so the worker count must stay within
// it.
constexpr int MaxSignatureWorkers = 16;

// Shared by all the workers: items is only read, each held slot is written by the one worker that
// drew its index, and next hands the indexes out.
struct SignatureWork {
    const unsigned char* items;
    bool* held;
    std::int64_t count;
    std::atomic<std::int64_t> next{0};
};

void checkSignatures(SignatureWork* work) {
    for (;;) {
        // The atomic step gives each index to one worker, so the results need no lock. Every
        // worker draws one number past the end before it stops.
        std::int64_t at = work->next.fetch_add(1);
        if (at >= work->count) return;
        const unsigned char* item = work->items + at * static_cast<std::int64_t>(SignedSize);
        work->held[at] = signatureHolds(item, item + PublicKeySize, DigestSize,
                                        item + PublicKeySize + DigestSize);
    }
}

// Gives checkSignatures the signature that startThread takes.
void runSignatureWorker(void* argument) {
    checkSignatures(static_cast<SignatureWork*>(argument));
}

// Whether each seal's signature holds, for the seals of the file that can be read in a row from
// its start: *count of them (0 when the memory cannot be had: each is then checked in turn).
bool* checkSealSignatures(SealsReader* seals, std::int64_t* count) {
    *count = 0;
    // The room grows with the seals found, so that a file of garbage takes none.
    unsigned char(*items)[SignedSize] = nullptr;
    std::size_t room = 0;
    SealHead head;
    unsigned char digest[DigestSize];
    std::int64_t at = 0;
    int error = 0;
    std::int64_t found = 0;
    // Tells the two ways out of the loop apart: false means that memory ran out, while still true
    // means that the seals ended or one could not be read.
    bool grown = true;
    while (nextSeal(seals, &head, digest, &at, &error) == SealRead::seal &&
           (grown = growArray(reinterpret_cast<void**>(&items), &room, SignedSize,
                              static_cast<std::size_t>(found) + 1))) {
        // Packed as key, digest, signature, the layout checkSignatures takes apart by offsets.
        unsigned char* item = items[found];
        std::memcpy(item, head.key, PublicKeySize);
        std::memcpy(item + PublicKeySize, digest, DigestSize);
        std::memcpy(item + PublicKeySize + DigestSize, head.signature, SignatureSize);
        ++found;
    }
    // Rewinds the reader: verifyLog walks the same seals again from the start with this reader.
    seals->at = 0;
    auto* held =
        static_cast<bool*>(allocateZeroed(static_cast<std::size_t>(found) + 1, sizeof(bool)));
    if (!grown || held == nullptr) {
        platform.release(items);
        platform.release(held);
        return nullptr;
    }
    SignatureWork work;
    work.items = found > 0 ? items[0] : nullptr;
    work.held = held;
    work.count = found;
    std::int64_t threads[MaxSignatureWorkers];
    int started = 0;
    // The calling thread works too, so one processor is left for it. Fewer than 8 seals start no
    // thread, 20 seals at most 2.
    int workers = platform.processorCount() - 1;
    if (workers > MaxSignatureWorkers) workers = MaxSignatureWorkers;
    if (workers > found / 8) workers = static_cast<int>(found / 8);
    for (int i = 0; i < workers; ++i) {
        std::int64_t thread = platform.startThread(runSignatureWorker, &work);
        // A thread that cannot be started is no failure, since the calling thread takes whatever
        // indexes the others do not.
        if (thread < 0) break;
        threads[started++] = thread;
    }
    checkSignatures(&work);
    // Work, items and held are used by the threads until they end, so all must be joined before
    // anything is released or this function returns.
    for (int i = 0; i < started; ++i)
        platform.joinThread(threads[i]);
    platform.release(items);
    *count = found;
    return held;
}

// The kinds that addFinding may join into runs. A moved entry is left out, so each keeps its own
// sealed place.
bool entryRun(FindingKind kind) {
    return kind == FindingKind::entryChanged || kind == FindingKind::entryRemoved ||
           kind == FindingKind::entryInserted || kind == FindingKind::logShorter;
}

} // namespace

// Joins the finding to the last one kept where it continues it, else appends it; once the array is
// full, it is only counted in moreFindings. Runs stop at a seal's border because the interval must
// agree too.
void addFinding(LogVerdict* verdict, const Finding* finding) {
    if (verdict->findingCount > 0) {
        Finding& last = verdict->findings[verdict->findingCount - 1];
        // A run of entries that one thing happened to is one finding.
        bool follows = last.kind == finding->kind && entryRun(finding->kind) &&
                       last.interval == finding->interval;
        // Removed entries leave no place in the log, so their entry stays put while sealedAs moves
        // on: sealed 10, 11 and 12 gone at place 10 become one finding with a count of 3. The
        // other kinds advance in the log and are compared by entry.
        if (follows && finding->kind == FindingKind::entryRemoved)
            follows = last.sealedAs + last.count == finding->sealedAs;
        else if (follows)
            follows = last.entry + last.count == finding->entry;
        if (follows) {
            last.count += finding->count;
            return;
        }
    }
    if (verdict->findingCount < MaxFindingsKept)
        verdict->findings[verdict->findingCount++] = *finding;
    else
        ++verdict->moreFindings;
}

void verifyLog(const VerifyKey* key, const char* path, ChainCursor* cursor, LogVerdict* verdict) {
    *verdict = LogVerdict{};
    verdict->firstInterval = -1;
    verdict->lastInterval = -1;
    std::int64_t log = platform.open(path, OsAccess::readOnly, false);
    if (log < 0) {
        verdict->unreadable = true;
        verdict->error = errorOf(log);
        return;
    }
    // A log kept compressed is read by its content, inflated, as every reader reads it.
    LogScan content{};
    content.file = noFile;
    if (beginsAsGzip(log)) {
        platform.close(log);
        OpenRefusal refused{};
        if (!openScan(&content, path, &refused)) {
            verdict->unreadable = true;
            verdict->error = refused.error != 0 ? refused.error : osError.io;
            return;
        }
        // From here on the descriptor belongs to the scan, and reading goes through the inflated
        // content.
        log = systemFileOf(content.file);
        verdict->compressed = true;
        verdict->inflatedWhole = content.gzip.end == GzipEnd::whole;
    }
    // The scan closes its own file, so the way of closing depends on how the log was opened; every
    // return below goes through this.
    auto closeLog = [&] {
        if (content.file != noFile)
            closeScan(&content);
        else
            platform.close(log);
    };
    std::int64_t size = platform.size(log);
    if (size < 0) {
        verdict->unreadable = true;
        verdict->error = errorOf(size);
        closeLog();
        return;
    }
    // Whole entries only: the division drops the bytes of an incomplete last one.
    std::int64_t whole = size / EntrySize;
    verdict->entries = whole;
    char* sealsPath = sealsPathOf(path);
    SealsReader seals{};
    NameHolds holds = NameHolds::nothing;
    int error = 0;
    SealsOpen opened = sealsPath != nullptr
                           ? openSeals(sealsPath, OsAccess::readOnly, &seals, &holds, &error)
                           : SealsOpen::failed;
    if (sealsPath == nullptr) error = osError.noMemory;
    platform.release(sealsPath);
    if (opened != SealsOpen::opened) {
        if (opened == SealsOpen::failed) {
            verdict->unreadable = true;
            verdict->sealsUnreadable = true;
            verdict->error = error;
        } else {
            Finding finding = findingOf(opened == SealsOpen::none ? FindingKind::noSeals
                                                                  : FindingKind::sealsNotAFile);
            addFinding(verdict, &finding);
            // Without seals to read, every entry counts as unsealed, and the cursor is left as it
            // was.
            verdict->unsealed = whole;
        }
        closeLog();
        return;
    }
    auto* digests = static_cast<unsigned char*>(
        platform.allocate(static_cast<std::size_t>(Window) * DigestSize));
    auto* locators = static_cast<unsigned char*>(
        platform.allocate(static_cast<std::size_t>(Window) * LocatorSize));
    Ranges ranges{};
    bool inStep = true; // the seals' ranges follow one another without a gap or overlap
    std::int64_t firstDiffer = -1;
    std::int64_t differing = 0; // entries of trusted seals whose entries differ
    EpochSeen epochSeen{};
    // One past the furthest entry covered by the seals walked so far, and so where the next seal
    // should begin.
    std::int64_t expectedEntry = 0;
    // The seal's place in this file, compared with its own fileSeal and used to look up its
    // signature result.
    std::int64_t index = 0;
    unsigned char anchor[DigestSize];
    // What the very first seal of a chain must name as its previous digest.
    chainAnchor(key, anchor);
    if (digests == nullptr || locators == nullptr) {
        verdict->unreadable = true;
        verdict->error = osError.noMemory;
    }
    std::int64_t signaturesChecked = 0;
    bool* signatureHeld =
        verdict->unreadable ? nullptr : checkSealSignatures(&seals, &signaturesChecked);
    while (!verdict->unreadable) {
        SealHead head;
        unsigned char digest[DigestSize];
        std::int64_t at = 0;
        SealRead read = nextSeal(&seals, &head, digest, &at, &error);
        if (read == SealRead::end) break;
        if (read == SealRead::failed) {
            verdict->unreadable = true;
            verdict->sealsUnreadable = true;
            verdict->error = error;
            break;
        }
        // A torn or garbled seal ends the walk; entries that only later seals would cover are
        // counted as unsealed.
        if (read != SealRead::seal) {
            Finding finding = findingOf(read == SealRead::torn ? FindingKind::sealTorn
                                                               : FindingKind::sealGarbage);
            finding.sealsOffset = at;
            addFinding(verdict, &finding);
            break;
        }
        ++verdict->seals;
        // One finding is reused for all the checks of this seal. Each check sets the kind and puts
        // entry, count and intervalTo back afterwards, so that nothing carries over into the next
        // finding.
        Finding finding = findingOf(FindingKind::sealOtherKey);
        finding.interval = head.interval;
        finding.sealsOffset = at;
        // Being signed by the key it carries proves little by itself, so that key must first be
        // tied to the verify key. A seal that fails is still walked, but its entries do not count
        // as intact.
        bool trusted = sealPathHolds(&head, key, &epochSeen);
        if (!trusted) {
            addFinding(verdict, &finding);
        } else if (!(index < signaturesChecked
                         ? signatureHeld[index]
                         : signatureHolds(head.key, digest, DigestSize, head.signature))) {
            trusted = false;
            finding.kind = FindingKind::sealForged;
            addFinding(verdict, &finding);
        }
        // Its place in the chain.
        bool linked = true;
        // The first seal of a file after the first may close the interval that the last seal of
        // the file before left open (the archive's entries sealed at a rotation).
        bool continues = false;
        if (!cursor->started) {
            cursor->started = true;
            cursor->fileNumber = head.fileNumber;
            // Checking may begin in the middle of a chain. The file before is then not at hand, so
            // the link to it cannot be tested, and the first interval is taken as given.
            if (head.fileNumber > 0 && head.fileSeal == 0) {
                verdict->fromEarlierFile = true;
                cursor->nextInterval = head.interval;
            } else {
                // Otherwise the chain has to begin here: the seal must link to the anchor, and
                // intervals are counted from 0.
                linked = std::memcmp(head.previous, anchor, DigestSize) == 0;
                cursor->nextInterval = 0;
            }
        } else {
            // The file number goes up once per file, at its first seal.
            if (index == 0) ++cursor->fileNumber;
            // If the file before ended with interval 7, nextInterval is 8, and a first seal here
            // for interval 7 again is accepted.
            continues = index == 0 && head.interval + 1 == cursor->nextInterval;
            linked = std::memcmp(head.previous, cursor->head, DigestSize) == 0;
        }
        if (!linked) {
            finding.kind = FindingKind::chainBroken;
            addFinding(verdict, &finding);
        }
        // A seal taken out of the file shifts index for those after it, so their fileSeal no
        // longer agrees.
        if (head.fileSeal != index || head.fileNumber != cursor->fileNumber) {
            finding.kind = FindingKind::sealOtherFile;
            addFinding(verdict, &finding);
        }
        // With 5 expected and a seal for 8, intervals 5 to 7 are reported missing.
        if (head.interval > cursor->nextInterval) {
            finding.kind = FindingKind::intervalsMissing;
            finding.interval = cursor->nextInterval;
            finding.intervalTo = head.interval - 1;
            addFinding(verdict, &finding);
            finding.interval = head.interval;
            finding.intervalTo = -1;
        } else if (head.interval < cursor->nextInterval && !continues) {
            finding.kind = FindingKind::intervalBack;
            addFinding(verdict, &finding);
        }
        // The entries it covers.
        if (head.firstEntry != expectedEntry) {
            inStep = false;
            // With 100 expected, a seal starting at 120 leaves 20 entries from 100 uncovered, and
            // one starting at 90 covers 10 entries from 90 twice.
            finding.kind = head.firstEntry > expectedEntry ? FindingKind::entriesUncovered
                                                           : FindingKind::entriesTwice;
            finding.entry = head.firstEntry > expectedEntry ? expectedEntry : head.firstEntry;
            finding.count = head.firstEntry > expectedEntry ? head.firstEntry - expectedEntry
                                                            : expectedEntry - head.firstEntry;
            addFinding(verdict, &finding);
            finding.entry = -1;
            finding.count = 0;
        }
        Checked checked{};
        if (!checkRange(log, whole, &seals, at, &head, digests, locators, &checked, &error)) {
            verdict->unreadable = true;
            verdict->error = error;
            break;
        }
        if (checked.shorter) {
            // The first lost entry of this seal. In a log of 100, a seal of 20 from 90 has lost 10
            // from 100, while one of 20 from 120 has lost all 20 from 120.
            std::int64_t gone = std::max(whole, head.firstEntry);
            finding.kind = FindingKind::logShorter;
            finding.entry = gone;
            finding.count = head.firstEntry + head.entryCount - gone;
            addFinding(verdict, &finding);
            finding.entry = -1;
            finding.count = 0;
        }
        bool differs = !checked.intact && !checked.shorter;
        // Keeps the smallest position over all seals, which is where the matching starts.
        if (checked.firstDiffer >= 0 && (firstDiffer < 0 || checked.firstDiffer < firstDiffer))
            firstDiffer = checked.firstDiffer;
        // The digests disagree although every locator agrees, so no single entry can be pointed
        // out and the seal's whole range is named.
        if (differs && checked.firstDiffer < 0) {
            finding.kind = FindingKind::entriesDiffer;
            finding.entry = head.firstEntry;
            finding.count = head.entryCount;
            addFinding(verdict, &finding);
        }
        if (growArray(reinterpret_cast<void**>(&ranges.items), &ranges.room, sizeof(Range),
                      ranges.count + 1))
            ranges.items[ranges.count++] =
                Range{head.firstEntry, head.entryCount, head.interval, at, head, differs};
        else
            inStep = false;
        verdict->sealed += head.entryCount;
        if (trusted && linked && checked.intact) verdict->intact += head.entryCount;
        if (trusted && linked && differs) differing += head.entryCount;
        // Never moves back: after coverage up to 100, a seal for entries 80 to 89 leaves it at
        // 100.
        expectedEntry = std::max(expectedEntry, head.firstEntry + head.entryCount);
        // Taken over even from a seal that broke the chain, so that the next one is compared with
        // its actual predecessor and one break is not reported again at every later seal.
        std::memcpy(cursor->head, digest, DigestSize);
        // An interval that went back does not lower this, or the seals after it would be reported
        // as following a gap.
        if (head.interval + 1 > cursor->nextInterval) cursor->nextInterval = head.interval + 1;
        if (verdict->firstInterval < 0) verdict->firstInterval = head.interval;
        verdict->lastInterval = head.interval;
        verdict->lastSealedAt = head.sealedAt;
        ++index;
    }
    if (!verdict->unreadable && firstDiffer >= 0) {
        // Matching needs ranges without gaps or overlaps: tellEntries places each locator by
        // position, and intervalOfEntry bisects the ranges.
        if (inStep) {
            // The matching tells what a log cut shorter lost, entry by entry.
            std::size_t kept = 0;
            // Filters in place, keeping the order of the remaining findings.
            for (std::size_t f = 0; f < verdict->findingCount; ++f)
                if (verdict->findings[f].kind != FindingKind::logShorter)
                    verdict->findings[kept++] = verdict->findings[f];
            verdict->findingCount = kept;
            if (!tellEntries(log, whole, &seals, &ranges, firstDiffer, expectedEntry, verdict,
                             &error)) {
                verdict->unreadable = true;
                verdict->error = error;
            }
            // The entries of those seals that were not named are intact.
            std::int64_t named = 0;
            for (std::size_t f = 0; f < verdict->findingCount; ++f) {
                FindingKind kind = verdict->findings[f].kind;
                if (kind == FindingKind::entryChanged || kind == FindingKind::entryRemoved ||
                    kind == FindingKind::entryMoved)
                    named += verdict->findings[f].count;
            }
            if (verdict->moreFindings == 0 && named < differing)
                verdict->intact += differing - named;
        } else {
            // Across a gap or an overlap entries cannot be matched by position, so the finding
            // gives a seal's range as a whole.
            for (std::size_t r = 0; r < ranges.count; ++r) {
                if (!ranges.items[r].differs) continue;
                Finding finding = findingOf(FindingKind::entriesDiffer);
                finding.entry = ranges.items[r].first;
                finding.count = ranges.items[r].count;
                finding.interval = ranges.items[r].interval;
                finding.sealsOffset = ranges.items[r].sealAt;
                addFinding(verdict, &finding);
            }
        }
    }
    // The seals file is there but holds no seal, which is reported like a missing one.
    if (!verdict->unreadable && verdict->seals == 0 && verdict->findingCount == 0) {
        Finding finding = findingOf(FindingKind::noSeals);
        addFinding(verdict, &finding);
    }
    verdict->unsealed = whole > expectedEntry ? whole - expectedEntry : 0;
    platform.release(signatureHeld);
    platform.release(ranges.items);
    platform.release(digests);
    platform.release(locators);
    closeSeals(&seals);
    closeLog();
}
