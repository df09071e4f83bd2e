/*
 * Each call here turns plain byte arrays into libgcrypt's own objects, runs the library and copies
 * a result of fixed size back into the caller's buffer. startSealCrypto comes before the rest. A
 * digest made in pieces keeps its library handle in the DigestRun, so a beginDigest that answered
 * true is followed by exactly one endDigest or dropDigest. Signing and checking wrap the message
 * in the same data form, so both work on the same input.
 */
#include "sealcrypto.h"

#include <gcrypt.h>

#include <cstring>

namespace {

// Ed25519 as libgcrypt names it: the key pair of its private key ("d"), the public key ("q").
constexpr const char* SecretForm = "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))";
constexpr const char* PublicForm = "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))";
// The value is the message itself; SHA-512 is the hash Ed25519 uses inside. Each %b takes an int
// length and then a pointer, hence the casts where the forms are filled.
constexpr const char* DataForm = "(data(flags eddsa)(hash-algo sha512)(value %b))";
constexpr const char* SignatureForm = "(sig-val(eddsa(r %b)(s %b)))";

// The bytes of the element name (r or s) of a signature, exactly size of them.
bool takeSignaturePart(gcry_sexp_t signature, const char* name, unsigned char* into,
                       std::size_t size) {
    gcry_sexp_t part = gcry_sexp_find_token(signature, name, 0);
    if (part == nullptr) return false;
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(part, 1, &length);
    // A part of any other length is refused and into stays untouched. data points into part, so
    // the copy comes before the release.
    bool taken = data != nullptr && length == size;
    if (taken) std::memcpy(into, data, size);
    gcry_sexp_release(part);
    return taken;
}

} // namespace

bool startSealCrypto() {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
    // This call also sets the library up inside, so it precedes the controls below.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    // The secrets are erased by their owners here; the library's locked pool would need rights
    // that a sealer run by an ordinary user does not have.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    // The choice about secure memory has to be made before this ends the set-up.
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
}

void digestOf(const void* bytes, std::size_t count, unsigned char digest[DigestSize]) {
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes, count);
}

bool beginDigest(DigestRun* run) {
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, GCRY_MD_SHA256, 0) != 0) {
        run->handle = nullptr;
        return false;
    }
    run->handle = handle;
    return true;
}

void addToDigest(DigestRun* run, const void* bytes, std::size_t count) {
    gcry_md_write(static_cast<gcry_md_hd_t>(run->handle), bytes, count);
}

void endDigest(DigestRun* run, unsigned char digest[DigestSize]) {
    auto handle = static_cast<gcry_md_hd_t>(run->handle);
    // The digest read lies in the handle's own memory, so it is copied out before the close.
    std::memcpy(digest, gcry_md_read(handle, GCRY_MD_SHA256), DigestSize);
    gcry_md_close(handle);
    run->handle = nullptr;
}

void dropDigest(DigestRun* run) {
    // A null handle marks a run that failed to begin or has already ended; dropping it does
    // nothing.
    if (run->handle != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(run->handle));
    run->handle = nullptr;
}

bool publicKeyOf(const unsigned char privateKey[PrivateKeySize], unsigned char key[PublicKeySize]) {
    gcry_sexp_t secret = nullptr;
    if (gcry_sexp_build(&secret, nullptr, SecretForm, static_cast<int>(PrivateKeySize),
                        privateKey) != 0)
        return false;
    gcry_ctx_t curve = nullptr;
    bool made = false;
    if (gcry_mpi_ec_new(&curve, secret, nullptr) == 0) {
        // The secret form holds only d, so the library computes the point from it, in EdDSA's
        // encoding. The 1 asks for a copy, which is released below.
        gcry_mpi_t point = gcry_mpi_ec_get_mpi("q@eddsa", curve, 1);
        unsigned int bits = 0;
        const void* bytes = point != nullptr ? gcry_mpi_get_opaque(point, &bits) : nullptr;
        // The length is told in bits: 8 * 32 = 256 for a whole key.
        made = bytes != nullptr && bits == 8 * PublicKeySize;
        if (made) std::memcpy(key, bytes, PublicKeySize);
        gcry_mpi_release(point);
        gcry_ctx_release(curve);
    }
    gcry_sexp_release(secret);
    return made;
}

bool signMessage(const unsigned char privateKey[PrivateKeySize], const unsigned char* message,
                 std::size_t length, unsigned char signature[SignatureSize]) {
    gcry_sexp_t secret = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t made = nullptr;
    // The first failure stops the chain, and what was not built stays null, which the releases
    // accept. R fills bytes 0 to 31 and S bytes 32 to 63; after false, signature may hold R alone.
    bool signedIt =
        gcry_sexp_build(&secret, nullptr, SecretForm, static_cast<int>(PrivateKeySize),
                        privateKey) == 0 &&
        gcry_sexp_build(&data, nullptr, DataForm, static_cast<int>(length), message) == 0 &&
        gcry_pk_sign(&made, data, secret) == 0 &&
        takeSignaturePart(made, "r", signature, SignatureSize / 2) &&
        takeSignaturePart(made, "s", signature + SignatureSize / 2, SignatureSize / 2);
    gcry_sexp_release(made);
    gcry_sexp_release(data);
    gcry_sexp_release(secret);
    return signedIt;
}

bool signatureHolds(const unsigned char key[PublicKeySize], const unsigned char* message,
                    std::size_t length, const unsigned char signature[SignatureSize]) {
    gcry_sexp_t publicKey = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t made = nullptr;
    // A form that could not be built also answers false, just as a signature that does not match.
    bool holds =
        gcry_sexp_build(&publicKey, nullptr, PublicForm, static_cast<int>(PublicKeySize), key) ==
            0 &&
        gcry_sexp_build(&data, nullptr, DataForm, static_cast<int>(length), message) == 0 &&
        gcry_sexp_build(&made, nullptr, SignatureForm, static_cast<int>(SignatureSize / 2),
                        signature, static_cast<int>(SignatureSize / 2),
                        signature + SignatureSize / 2) == 0 &&
        gcry_pk_verify(made, data, publicKey) == 0;
    gcry_sexp_release(made);
    gcry_sexp_release(data);
    gcry_sexp_release(publicKey);
    return holds;
}

void secretBytes(void* into, std::size_t count) {
    gcry_randomize(into, count, GCRY_VERY_STRONG_RANDOM);
}
