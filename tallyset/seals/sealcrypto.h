// The cryptography of seals, all of it libgcrypt's: SHA-256, Ed25519 keys made from 32 private
// bytes, signatures made and checked, and secret bytes from its strong random source. Nothing of
// the cryptography is done here but calls into the library; this is the only file that includes it.
//
// Errors at this boundary: nothing here prints; a call that can fail answers false.
#pragma once

#include "secretfile.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t DigestSize = 32;     // SHA-256
constexpr std::size_t PrivateKeySize = 32; // the secret an Ed25519 key pair is made from
constexpr std::size_t PublicKeySize = 32;  // an Ed25519 public key, encoded
constexpr std::size_t SignatureSize = 64;  // an Ed25519 signature, R then S

// Readies the library once, before any other call and before threads start: false when the
// library is older than the one the kit was built against.
bool startSealCrypto();

// The SHA-256 of count bytes, into digest.
void digestOf(const void* bytes, std::size_t count, unsigned char digest[DigestSize]);

// A SHA-256 over bytes given a piece at a time.
struct DigestRun {
    void* handle;
};
// false when no memory could be had for it.
bool beginDigest(DigestRun* run);
void addToDigest(DigestRun* run, const void* bytes, std::size_t count);
// The digest, and the run's end (its memory given back).
void endDigest(DigestRun* run, unsigned char digest[DigestSize]);
// The run's end without a digest.
void dropDigest(DigestRun* run);

// The public key of the key pair of privateKey. false when the library refuses.
bool publicKeyOf(const unsigned char privateKey[PrivateKeySize], unsigned char key[PublicKeySize]);
// The signature of message by the key pair of privateKey. false when the library refuses.
bool signMessage(const unsigned char privateKey[PrivateKeySize], const unsigned char* message,
                 std::size_t length, unsigned char signature[SignatureSize]);
// Whether signature is key's over message.
bool signatureHolds(const unsigned char key[PublicKeySize], const unsigned char* message,
                    std::size_t length, const unsigned char signature[SignatureSize]);

// count bytes from the library's strong random source, for a secret.
void secretBytes(void* into, std::size_t count);
