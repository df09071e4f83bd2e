// A secret kept in a file of its own (a sealing key, a TLS client's private key): taken only from
// a regular file, not through a symbolic link, that is its owner's and that nobody else may read
// or write; the check is made on the open file, so that no name swapped in between is read.
#pragma once

#include <cstddef>

// Why a secret file is not taken.
enum class SecretFile {
    taken,     // read whole
    missing,   // nothing at the name
    link,      // a symbolic link
    notAFile,  // a folder, a FIFO, a device
    shared,    // someone but its owner may read or write it, or it is another user's
    tooLarge,  // it holds room bytes or more
    unreadable // it could not be opened or read (*error)
};

// Reads the secret file at path into into (room bytes), its length in *length; *error the
// system's error where it is unreadable, else 0. What was read stays in into whatever the answer:
// the caller erases it (eraseSecret).
SecretFile readSecretFile(const char* path, unsigned char* into, std::size_t room,
                          std::size_t* length, int* error);

// Overwrites count bytes of a secret with zeros in a way the compiler keeps.
void eraseSecret(void* bytes, std::size_t count);
