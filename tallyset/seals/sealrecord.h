// The records of sealing, field by field at named offsets, little-endian: the verification key
// (what an auditor keeps), the tree its root is made from, and a seal as the seals file beside a
// log holds it. No file I/O here.
//
// A seal closes one interval of the sealer's clock: it covers entryCount entries of its log from
// firstEntry on (none for an interval without new entries) by the digest of their digests, chains
// to the seal before it by that seal's digest, carries its interval's public key with the path
// from its leaf to the verification key's root, and is signed by its interval's secret key.
//
// Errors at this boundary: nothing here prints; a decode answers whether the bytes hold a record.
#pragma once

#include "sealcrypto.h"

#include <cstddef>
#include <cstdint>

// The intervals one verification key can hold at most (16777216): setup makes a key pair for
// each.
constexpr std::int64_t MaxIntervals = std::int64_t{1} << 24;
constexpr int MaxTreeDepth = 24;

// What the auditor keeps: the root of the tree over every interval's public key, the first
// interval's start (seconds since 1970 UTC), the length of an interval in seconds and their count.
struct VerifyKey {
    unsigned char root[DigestSize];
    std::int64_t start;
    std::int64_t interval;
    std::int64_t count;
};
constexpr std::size_t VerifyKeySize = 56;
constexpr std::size_t VerifyKeyRootOffset = 0;
constexpr std::size_t VerifyKeyStartOffset = 32;
constexpr std::size_t VerifyKeyIntervalOffset = 40;
constexpr std::size_t VerifyKeyCountOffset = 48;
void encodeVerifyKey(const VerifyKey* key, unsigned char bytes[VerifyKeySize]);
// false when the bytes hold no key that setup makes (an interval under 1 s, a count outside 1 to
// MaxIntervals, an end beyond what the clock counts).
bool decodeVerifyKey(const unsigned char bytes[VerifyKeySize], VerifyKey* key);

// The key as text, one word: the prefix, then the key's bytes in lowercase hexadecimal.
constexpr const char VerifyKeyPrefix[] = "tallyset-seal-1:";
constexpr std::size_t VerifyKeyTextLength = sizeof VerifyKeyPrefix - 1 + 2 * VerifyKeySize;
void formVerifyKeyText(const VerifyKey* key, char text[VerifyKeyTextLength + 1]);
// false for any other text (blanks and a line end around it are allowed).
bool parseVerifyKeyText(const char* text, std::size_t length, VerifyKey* key);

// When interval number interval of key begins and ends (its end is the next one's start).
std::int64_t intervalStart(const VerifyKey* key, std::int64_t interval);
std::int64_t intervalEnd(const VerifyKey* key, std::int64_t interval);

// The trees: a node over two below it (a missing right one counted as zeros), levels up to one
// root. treeDepth: the levels above the leaves; levelWidth: the nodes of a level.
int treeDepth(std::int64_t count);
std::int64_t levelWidth(std::int64_t count, int level);
// The intervals go by epochs of EpochLength. The verification key's root is that of a tree over
// the epochs, a leaf for each epoch's public key (epochLeafDigest); an epoch's key signs, once,
// the root of the tree over its intervals' public keys (leafDigest, an interval's number and
// its key), at the epoch's first seal, and its secret is gone after. So setup makes a key pair
// an epoch, and each epoch's first seal its intervals' key pairs.
constexpr std::int64_t EpochLength = 64;
std::int64_t epochCount(const VerifyKey* key);
// The intervals of epoch epoch (EpochLength, fewer in the last).
std::int64_t epochIntervals(const VerifyKey* key, std::int64_t epoch);
void leafDigest(std::int64_t interval, const unsigned char key[PublicKeySize],
                unsigned char digest[DigestSize]);
void epochLeafDigest(std::int64_t epoch, const unsigned char key[PublicKeySize],
                     unsigned char digest[DigestSize]);
// What an epoch's key signs: the epoch's number and the root over its intervals' keys.
void epochStatement(std::int64_t epoch, const unsigned char root[DigestSize],
                    unsigned char digest[DigestSize]);
void nodeDigest(const unsigned char left[DigestSize], const unsigned char right[DigestSize],
                unsigned char digest[DigestSize]);
// What the first seal of a chain chains to: the digest of the verification key.
void chainAnchor(const VerifyKey* key, unsigned char digest[DigestSize]);
// The chain of interval secrets: each interval's secret is made from the one before by a
// one-way step, so that a secret tells those after it and none before; the private key of an
// interval's key pair is made from its secret by another.
constexpr std::size_t SecretSize = 32;
void nextSecret(const unsigned char secret[SecretSize], unsigned char next[SecretSize]);
void privateKeyOf(const unsigned char secret[SecretSize], unsigned char privateKey[PrivateKeySize]);
// The same for the chain of epoch secrets, apart from the intervals'.
void nextEpochSecret(const unsigned char secret[SecretSize], unsigned char next[SecretSize]);
void epochPrivateKeyOf(const unsigned char secret[SecretSize],
                       unsigned char privateKey[PrivateKeySize]);

// The digest of the entries a seal covers: a SHA-256 over the digests of its entries, each the
// SHA-256 of the entry's 331 bytes. A seal keeps the first LocatorSize bytes of each entry's
// digest (its locator), so that a finding names the entry.
constexpr std::size_t LocatorSize = 8;

// A seal.
constexpr char SealMagic[8] = {'T', 'L', 'S', 'E', 'A', 'L', '0', '1'};
constexpr std::size_t SealMagicOffset = 0;
constexpr std::size_t SealLengthOffset = 8;      // the whole record's bytes
constexpr std::size_t SealIntervalOffset = 16;   // the interval it closes
constexpr std::size_t SealSealedAtOffset = 24;   // the sealer's clock then
constexpr std::size_t SealFirstEntryOffset = 32; // the first entry it covers, counted from 0
constexpr std::size_t SealEntryCountOffset = 40; // how many
constexpr std::size_t SealFileNumberOffset = 48; // the files of the chain before its log's
constexpr std::size_t SealFileSealOffset = 56;   // the seals before it in its seals file
constexpr std::size_t SealDepthOffset = 64;      // 32 bits: the nodes of its path
constexpr std::size_t SealReservedOffset = 68;   // 32 bits of zeros
constexpr std::size_t SealPreviousOffset = 72;   // the digest of the seal before (or the anchor)
constexpr std::size_t SealEntriesOffset = 104;   // the digest of the entries covered
constexpr std::size_t SealKeyOffset = 136;       // its interval's public key
constexpr std::size_t SealSignatureOffset = 168; // over the record's digest
constexpr std::size_t SealEpochRootOffset = 232; // the root over its epoch's interval keys
constexpr std::size_t SealEpochKeyOffset = 264;  // its epoch's public key
constexpr std::size_t SealEpochSignatureOffset = 296; // the epoch key's over epochStatement
constexpr std::size_t SealHeadSize = 360; // then the path (in the epoch, then to the root), then
                                          // the locators
// The most entries one seal covers, so that a length never overflows.
constexpr std::int64_t MaxSealEntries = std::int64_t{1} << 40;

struct SealHead {
    std::int64_t length;
    std::int64_t interval;
    std::int64_t sealedAt;
    std::int64_t firstEntry;
    std::int64_t entryCount;
    std::int64_t fileNumber;
    std::int64_t fileSeal;
    int depth;
    unsigned char previous[DigestSize];
    unsigned char entries[DigestSize];
    unsigned char key[PublicKeySize];
    unsigned char signature[SignatureSize];
    unsigned char epochRoot[DigestSize];
    unsigned char epochKey[PublicKeySize];
    unsigned char epochSignature[SignatureSize];
    unsigned char path[MaxTreeDepth][DigestSize];
};
// The bytes of a seal with depth path nodes that covers entryCount entries.
std::int64_t sealLength(int depth, std::int64_t entryCount);
// The bytes of the head and the path, which decodeSealHead needs.
std::size_t sealHeadLength(int depth);
// What the first bytes of a record are.
enum class SealBytes {
    head,   // a seal's head and path, decoded into *head
    tooFew, // the start of one, too short to hold its head and path
    garbage // no seal: its magic, a length, a count or its depth is wrong
};
SealBytes decodeSealHead(const unsigned char* bytes, std::size_t available, SealHead* head);
// The head and path of head, sealHeadLength(head->depth) bytes.
void encodeSealHead(const SealHead* head, unsigned char* bytes);
// The digest that a seal's signature signs: of every byte of the record but the signature's.
// The head's bytes (sealHeadLength of them) go first, the locators after, a piece at a time.
bool beginSealDigest(const unsigned char* headBytes, std::size_t headLength, DigestRun* run);
// Whether the seal's key is its interval's under key: its path leads from its interval's leaf
// to its epoch's root, which its epoch's key signed, and from that key's leaf to key's root.
// seen, unless null, keeps the epoch signature that held last, so that the seals of one epoch
// have it checked once.
struct EpochSeen {
    bool held;
    unsigned char root[DigestSize];
    unsigned char key[PublicKeySize];
    unsigned char signature[SignatureSize];
    std::int64_t epoch;
};
bool sealPathHolds(const SealHead* head, const VerifyKey* key, EpochSeen* seen = nullptr);
// The nodes of a seal's path: in its epoch's tree, then in the tree of epochs.
int innerDepth(const VerifyKey* key, std::int64_t interval);
int outerDepth(const VerifyKey* key);
