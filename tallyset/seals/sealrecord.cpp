/*
 * Turns verification keys and seal heads into fixed byte layouts and back, derives the sealing
 * secrets, and computes the digests that tie a seal to its key. Intervals are grouped into epochs,
 * which makes two trees: one over the interval keys of an epoch, and one over the epoch keys,
 * whose root is the verification key's. A head read by decodeSealHead has its numbers bounded
 * there, and sealPathHolds builds on that when it climbs both trees. Nothing is kept between calls
 * except what the caller holds in an EpochSeen. The encoders and digests share the same byte order
 * and tags, so a change to either alters what existing keys and seals verify against.
 */
#include "sealrecord.h"

#include <cstring>

namespace {

// Lowest byte first whatever the machine's own order, so 0x0102 is stored as 02 01 and then six
// zeros. Digests are taken over these bytes, so the order is part of the format.
void putU64(unsigned char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::uint64_t u64At(const unsigned char* at) {
    std::uint64_t value = 0;
    // Starts at the highest byte, which is stored last, and pushes it up as the lower ones join.
    for (int i = 7; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}
void putU32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::uint32_t u32At(const unsigned char* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// What tells a leaf, a node and the anchor apart, so that no digest of one is taken for another.
constexpr unsigned char LeafTag = 0;
constexpr unsigned char NodeTag = 1;
constexpr unsigned char EpochLeafTag = 2;
// The digests take this tag with its terminating zero. Without that byte it would be a plain
// prefix of the epoch secret tags further down; with it, the two differ at the twentieth byte,
// zero against space.
constexpr char StatementTag[] = "tallyset seal epoch";
constexpr char AnchorTag[] = "tallyset seal chain";

constexpr std::int64_t LatestInstant = std::int64_t{1} << 40; // some 34,000 years

// Capitals are refused along with other characters, so a key has a single accepted spelling in
// hex.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// These bytes serve both the printed text and chainAnchor, so the layout cannot change for one
// without the other.
void encodeVerifyKey(const VerifyKey* key, unsigned char bytes[VerifyKeySize]) {
    std::memcpy(bytes + VerifyKeyRootOffset, key->root, DigestSize);
    putU64(bytes + VerifyKeyStartOffset, static_cast<std::uint64_t>(key->start));
    putU64(bytes + VerifyKeyIntervalOffset, static_cast<std::uint64_t>(key->interval));
    putU64(bytes + VerifyKeyCountOffset, static_cast<std::uint64_t>(key->count));
}

// The root is copied before the numbers are checked, so after false the contents of key must not
// be used.
bool decodeVerifyKey(const unsigned char bytes[VerifyKeySize], VerifyKey* key) {
    std::memcpy(key->root, bytes + VerifyKeyRootOffset, DigestSize);
    std::uint64_t start = u64At(bytes + VerifyKeyStartOffset);
    std::uint64_t interval = u64At(bytes + VerifyKeyIntervalOffset);
    std::uint64_t count = u64At(bytes + VerifyKeyCountOffset);
    // The order matters: start is held below LatestInstant first, so the subtraction in the last
    // test cannot wrap below zero. That last test keeps the end of the final interval below
    // LatestInstant as well.
    if (start >= static_cast<std::uint64_t>(LatestInstant) || interval < 1 ||
        interval >= static_cast<std::uint64_t>(LatestInstant) || count < 1 ||
        count > static_cast<std::uint64_t>(MaxIntervals) ||
        interval * count >= static_cast<std::uint64_t>(LatestInstant) - start)
        return false;
    key->start = static_cast<std::int64_t>(start);
    key->interval = static_cast<std::int64_t>(interval);
    key->count = static_cast<std::int64_t>(count);
    return true;
}

void formVerifyKeyText(const VerifyKey* key, char text[VerifyKeyTextLength + 1]) {
    static constexpr char Digits[] = "0123456789abcdef";
    unsigned char bytes[VerifyKeySize];
    encodeVerifyKey(key, bytes);
    // The prefix goes in without its terminating zero; each byte then adds two digits, high half
    // first, so 0x3f becomes "3f".
    std::size_t at = sizeof VerifyKeyPrefix - 1;
    std::memcpy(text, VerifyKeyPrefix, at);
    for (unsigned char byte : bytes) {
        text[at++] = Digits[byte >> 4];
        text[at++] = Digits[byte & 15];
    }
    text[at] = '\0';
}

// Blanks around the text are dropped, so a key pasted with a line end still reads; blanks inside
// it fail as digits. Text that is all blank shrinks to length zero and is refused.
bool parseVerifyKeyText(const char* text, std::size_t length, VerifyKey* key) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (length > 0 && blank(text[0])) {
        ++text;
        --length;
    }
    while (length > 0 && blank(text[length - 1]))
        --length;
    constexpr std::size_t PrefixLength = sizeof VerifyKeyPrefix - 1;
    // The length is compared first, so neither memcmp nor the digit loop reads past the text.
    if (length != VerifyKeyTextLength || std::memcmp(text, VerifyKeyPrefix, PrefixLength) != 0)
        return false;
    unsigned char bytes[VerifyKeySize];
    for (std::size_t i = 0; i < VerifyKeySize; ++i) {
        int high = hexValue(text[PrefixLength + 2 * i]);
        int low = hexValue(text[PrefixLength + 2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return decodeVerifyKey(bytes, key);
}

std::int64_t intervalStart(const VerifyKey* key, std::int64_t interval) {
    return key->start + interval * key->interval;
}

// An interval ends where the next one starts: with start 1000 and interval 60, interval 2 runs
// from 1120 to 1180, and interval 3 starts at 1180.
std::int64_t intervalEnd(const VerifyKey* key, std::int64_t interval) {
    return intervalStart(key, interval + 1);
}

// The smallest depth whose full tree has room for count leaves: 1 gives 0, 4 gives 2, 5 gives 3. A
// tree of one leaf has no path, and the leaf is its root.
int treeDepth(std::int64_t count) {
    int depth = 0;
    while ((std::int64_t{1} << depth) < count)
        ++depth;
    return depth;
}

// Nodes at a level, counted up from the leaves at level 0. An odd width rounds up, so 5 leaves
// give 3, then 2, then 1.
std::int64_t levelWidth(std::int64_t count, int level) {
    std::int64_t width = count;
    for (int i = 0; i < level; ++i)
        width = (width + 1) / 2;
    return width;
}

// Rounds up, so a last epoch that is not full still counts.
std::int64_t epochCount(const VerifyKey* key) {
    return (key->count + EpochLength - 1) / EpochLength;
}

// Every epoch is full but perhaps the last: a count of 2 * EpochLength + 3 gives epoch 2 just 3
// intervals. The epoch must be below epochCount, or the answer is zero or less.
std::int64_t epochIntervals(const VerifyKey* key, std::int64_t epoch) {
    std::int64_t left = key->count - epoch * EpochLength;
    return left < EpochLength ? left : EpochLength;
}

// A short last epoch has a shallower tree, so the depth depends on the interval and not on the key
// alone.
int innerDepth(const VerifyKey* key, std::int64_t interval) {
    return treeDepth(epochIntervals(key, interval / EpochLength));
}

int outerDepth(const VerifyKey* key) {
    return treeDepth(epochCount(key));
}

// Laid out like leafDigest but under its own tag, so epoch 3 and interval 3 with the same public
// key give different digests. The number inside ties the key to its place.
void epochLeafDigest(std::int64_t epoch, const unsigned char key[PublicKeySize],
                     unsigned char digest[DigestSize]) {
    unsigned char leaf[1 + 8 + PublicKeySize];
    leaf[0] = EpochLeafTag;
    putU64(leaf + 1, static_cast<std::uint64_t>(epoch));
    std::memcpy(leaf + 9, key, PublicKeySize);
    digestOf(leaf, sizeof leaf, digest);
}

// What an epoch's key signs: the root of that epoch's interval keys together with the epoch
// number, so a signature made for one epoch does not hold for another.
void epochStatement(std::int64_t epoch, const unsigned char root[DigestSize],
                    unsigned char digest[DigestSize]) {
    unsigned char statement[sizeof StatementTag + 8 + DigestSize];
    std::memcpy(statement, StatementTag, sizeof StatementTag);
    putU64(statement + sizeof StatementTag, static_cast<std::uint64_t>(epoch));
    std::memcpy(statement + sizeof StatementTag + 8, root, DigestSize);
    digestOf(statement, sizeof statement, digest);
}

void leafDigest(std::int64_t interval, const unsigned char key[PublicKeySize],
                unsigned char digest[DigestSize]) {
    unsigned char leaf[1 + 8 + PublicKeySize];
    leaf[0] = LeafTag;
    putU64(leaf + 1, static_cast<std::uint64_t>(interval));
    std::memcpy(leaf + 9, key, PublicKeySize);
    digestOf(leaf, sizeof leaf, digest);
}

// Both inputs are copied into node before digest is written, so digest may be the same array as
// left or right; climb depends on this.
void nodeDigest(const unsigned char left[DigestSize], const unsigned char right[DigestSize],
                unsigned char digest[DigestSize]) {
    unsigned char node[1 + 2 * DigestSize];
    node[0] = NodeTag;
    std::memcpy(node + 1, left, DigestSize);
    std::memcpy(node + 1 + DigestSize, right, DigestSize);
    digestOf(node, sizeof node, digest);
}

// Covers the whole encoded key, so keys that share a root but differ in start, interval or count
// have different anchors.
void chainAnchor(const VerifyKey* key, unsigned char digest[DigestSize]) {
    unsigned char anchor[sizeof AnchorTag + VerifyKeySize];
    std::memcpy(anchor, AnchorTag, sizeof AnchorTag);
    encodeVerifyKey(key, anchor + sizeof AnchorTag);
    digestOf(anchor, sizeof anchor, digest);
}

namespace {

void taggedDigest(const char* tag, std::size_t tagLength, const unsigned char* bytes,
                  std::size_t count, unsigned char digest[DigestSize]) {
    // The longest tag passed in takes 25 bytes with its zero, within the 32 kept for it; a longer
    // tag needs this raised. The copy holds the secret, so it is erased once digested.
    unsigned char joined[32 + SecretSize];
    std::memcpy(joined, tag, tagLength);
    std::memcpy(joined + tagLength, bytes, count);
    digestOf(joined, tagLength + count, digest);
    eraseSecret(joined, sizeof joined);
}

constexpr char NextTag[] = "tallyset seal next";
constexpr char KeyTag[] = "tallyset seal key";
constexpr char EpochNextTag[] = "tallyset seal epoch next";
constexpr char EpochKeyTag[] = "tallyset seal epoch key";

} // namespace

// Repeating this step gives every later secret from an earlier one, while going back would mean
// inverting the digest. The input is copied before the output is written, so next may be the same
// array as secret.
void nextSecret(const unsigned char secret[SecretSize], unsigned char next[SecretSize]) {
    taggedDigest(NextTag, sizeof NextTag, secret, SecretSize, next);
}

// Uses a different tag from nextSecret, so an interval's private key is not the following
// interval's secret.
void privateKeyOf(const unsigned char secret[SecretSize],
                  unsigned char privateKey[PrivateKeySize]) {
    taggedDigest(KeyTag, sizeof KeyTag, secret, SecretSize, privateKey);
}

void nextEpochSecret(const unsigned char secret[SecretSize], unsigned char next[SecretSize]) {
    taggedDigest(EpochNextTag, sizeof EpochNextTag, secret, SecretSize, next);
}

void epochPrivateKeyOf(const unsigned char secret[SecretSize],
                       unsigned char privateKey[PrivateKeySize]) {
    taggedDigest(EpochKeyTag, sizeof EpochKeyTag, secret, SecretSize, privateKey);
}

// The whole seal: the head with its path, then one locator for each entry.
std::int64_t sealLength(int depth, std::int64_t entryCount) {
    return static_cast<std::int64_t>(sealHeadLength(depth)) +
           entryCount * static_cast<std::int64_t>(LocatorSize);
}

std::size_t sealHeadLength(int depth) {
    return SealHeadSize + static_cast<std::size_t>(depth) * DigestSize;
}

SealBytes decodeSealHead(const unsigned char* bytes, std::size_t available, SealHead* head) {
    // Compares as much of the magic as is there, so a seal cut off within its first bytes is
    // reported as tooFew and not as garbage; zero bytes also give tooFew.
    std::size_t known = available < sizeof SealMagic ? available : sizeof SealMagic;
    if (std::memcmp(bytes, SealMagic, known) != 0) return SealBytes::garbage;
    if (available < SealHeadSize) return SealBytes::tooFew;
    std::uint32_t depth = u32At(bytes + SealDepthOffset);
    std::uint64_t length = u64At(bytes + SealLengthOffset);
    std::uint64_t count = u64At(bytes + SealEntryCountOffset);
    // The order here is the one in which the fields are read back by index below.
    const std::uint64_t fields[] = {
        u64At(bytes + SealIntervalOffset), u64At(bytes + SealSealedAtOffset),
        u64At(bytes + SealFirstEntryOffset), u64At(bytes + SealFileNumberOffset),
        u64At(bytes + SealFileSealOffset)};
    // The bound also makes the casts to signed values come out non-negative, which sealPathHolds
    // needs for its division and remainder.
    for (std::uint64_t field : fields)
        if (field >= static_cast<std::uint64_t>(LatestInstant)) return SealBytes::garbage;
    // Depth and count are bounded before they are used for sizes, and depth before the path is
    // copied into head. The stored length must then be exactly what those two give.
    if (depth > static_cast<std::uint32_t>(MaxTreeDepth) ||
        u32At(bytes + SealReservedOffset) != 0 ||
        count > static_cast<std::uint64_t>(MaxSealEntries) ||
        length != static_cast<std::uint64_t>(
                      sealLength(static_cast<int>(depth), static_cast<std::int64_t>(count))))
        return SealBytes::garbage;
    // The path's size is known only now that depth is, so this second test is needed. The head is
    // filled after it, so a refused or short read leaves it untouched.
    if (available < sealHeadLength(static_cast<int>(depth))) return SealBytes::tooFew;
    head->length = static_cast<std::int64_t>(length);
    head->interval = static_cast<std::int64_t>(fields[0]);
    head->sealedAt = static_cast<std::int64_t>(fields[1]);
    head->firstEntry = static_cast<std::int64_t>(fields[2]);
    head->entryCount = static_cast<std::int64_t>(count);
    head->fileNumber = static_cast<std::int64_t>(fields[3]);
    head->fileSeal = static_cast<std::int64_t>(fields[4]);
    head->depth = static_cast<int>(depth);
    std::memcpy(head->previous, bytes + SealPreviousOffset, DigestSize);
    std::memcpy(head->entries, bytes + SealEntriesOffset, DigestSize);
    std::memcpy(head->key, bytes + SealKeyOffset, PublicKeySize);
    std::memcpy(head->signature, bytes + SealSignatureOffset, SignatureSize);
    std::memcpy(head->epochRoot, bytes + SealEpochRootOffset, DigestSize);
    std::memcpy(head->epochKey, bytes + SealEpochKeyOffset, PublicKeySize);
    std::memcpy(head->epochSignature, bytes + SealEpochSignatureOffset, SignatureSize);
    for (int level = 0; level < head->depth; ++level)
        std::memcpy(head->path[level], bytes + SealHeadSize + level * DigestSize, DigestSize);
    return SealBytes::head;
}

// The caller provides sealHeadLength(head->depth) bytes. The length is written as given; unless it
// equals sealLength for this depth and entry count, decodeSealHead answers garbage.
void encodeSealHead(const SealHead* head, unsigned char* bytes) {
    std::memcpy(bytes + SealMagicOffset, SealMagic, sizeof SealMagic);
    putU64(bytes + SealLengthOffset, static_cast<std::uint64_t>(head->length));
    putU64(bytes + SealIntervalOffset, static_cast<std::uint64_t>(head->interval));
    putU64(bytes + SealSealedAtOffset, static_cast<std::uint64_t>(head->sealedAt));
    putU64(bytes + SealFirstEntryOffset, static_cast<std::uint64_t>(head->firstEntry));
    putU64(bytes + SealEntryCountOffset, static_cast<std::uint64_t>(head->entryCount));
    putU64(bytes + SealFileNumberOffset, static_cast<std::uint64_t>(head->fileNumber));
    putU64(bytes + SealFileSealOffset, static_cast<std::uint64_t>(head->fileSeal));
    putU32(bytes + SealDepthOffset, static_cast<std::uint32_t>(head->depth));
    putU32(bytes + SealReservedOffset, 0);
    std::memcpy(bytes + SealPreviousOffset, head->previous, DigestSize);
    std::memcpy(bytes + SealEntriesOffset, head->entries, DigestSize);
    std::memcpy(bytes + SealKeyOffset, head->key, PublicKeySize);
    std::memcpy(bytes + SealSignatureOffset, head->signature, SignatureSize);
    std::memcpy(bytes + SealEpochRootOffset, head->epochRoot, DigestSize);
    std::memcpy(bytes + SealEpochKeyOffset, head->epochKey, PublicKeySize);
    std::memcpy(bytes + SealEpochSignatureOffset, head->epochSignature, SignatureSize);
    for (int level = 0; level < head->depth; ++level)
        std::memcpy(bytes + SealHeadSize + level * DigestSize, head->path[level], DigestSize);
}

// Takes in the head around its signature, which cannot cover itself; the path and the epoch's
// signature are included. headLength must reach past the signature, or the subtraction wraps. The
// run is left open for the caller to add to or finish.
bool beginSealDigest(const unsigned char* headBytes, std::size_t headLength, DigestRun* run) {
    if (!beginDigest(run)) return false;
    addToDigest(run, headBytes, SealSignatureOffset);
    addToDigest(run, headBytes + SealSignatureOffset + SignatureSize,
                headLength - SealSignatureOffset - SignatureSize);
    return true;
}

namespace {

// The root that the nodes of path lead to from digest, the leaf at index.
void climb(unsigned char digest[DigestSize], std::int64_t index,
           const unsigned char (*path)[DigestSize], int depth) {
    for (int level = 0; level < depth; ++level, index /= 2) {
        // An even index is a left child and takes its sibling on the right. From index 5 at depth
        // 3 the indexes are 5, 2, 1, so the siblings go left, right, left.
        if (index % 2 == 0)
            nodeDigest(digest, path[level], digest);
        else
            nodeDigest(path[level], digest, digest);
    }
}

} // namespace

// Links the interval's key to the verification key in three steps: the key's leaf leads to the
// epoch root, the epoch key's leaf leads to the key's root, and the epoch key has signed that
// epoch root. It does not look at head->signature.
bool sealPathHolds(const SealHead* head, const VerifyKey* key, EpochSeen* seen) {
    if (head->interval >= key->count) return false;
    int inner = innerDepth(key, head->interval);
    // The depth must be the one the key prescribes, since it decides where the path is split
    // between the two trees.
    if (head->depth != inner + outerDepth(key)) return false;
    std::int64_t epoch = head->interval / EpochLength;
    unsigned char digest[DigestSize];
    leafDigest(head->interval, head->key, digest);
    // The leaf's place is counted within its epoch: with epochs of 4 intervals, interval 6 is leaf
    // 2 of epoch 1. The first inner nodes of the path belong to this tree, the rest to the outer
    // one.
    climb(digest, head->interval % EpochLength, head->path, inner);
    if (std::memcmp(digest, head->epochRoot, DigestSize) != 0) return false;
    epochLeafDigest(epoch, head->epochKey, digest);
    climb(digest, epoch, head->path + inner, head->depth - inner);
    if (std::memcmp(digest, key->root, DigestSize) != 0) return false;
    // A match spares only the signature check, as both climbs are already done for this head.
    // Root, key and signature must all equal the remembered ones, so a changed epoch signature is
    // checked afresh.
    if (seen != nullptr && seen->held && seen->epoch == epoch &&
        std::memcmp(seen->root, head->epochRoot, DigestSize) == 0 &&
        std::memcmp(seen->key, head->epochKey, PublicKeySize) == 0 &&
        std::memcmp(seen->signature, head->epochSignature, SignatureSize) == 0)
        return true;
    unsigned char statement[DigestSize];
    epochStatement(epoch, head->epochRoot, statement);
    if (!signatureHolds(head->epochKey, statement, DigestSize, head->epochSignature)) return false;
    // Stored only after the signature held, so a failed head leaves the earlier memory as it was.
    if (seen != nullptr) {
        seen->held = true;
        seen->epoch = epoch;
        std::memcpy(seen->root, head->epochRoot, DigestSize);
        std::memcpy(seen->key, head->epochKey, PublicKeySize);
        std::memcpy(seen->signature, head->epochSignature, SignatureSize);
    }
    return true;
}
