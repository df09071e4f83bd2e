// TLS under the RELP client: the server's certificate checked against a CA file and the host
// name, a client certificate where one is given. Built with GnuTLS where the platform has it
// (relptls_gnutls.cpp), else without (relptls_none.cpp), which refuses every start; CMake
// picks the file.
//
// Errors at this boundary: nothing is printed; a start that fails puts its reason in words into
// the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct RelpTlsSettings {
    const char* caFile;       // the certificates the server's must lead to
    const char* certFile;     // the client's own, or null
    const unsigned char* key; // its private key (PEM) as read from its file, or null
    std::size_t keyLength;
    const char* host; // the name the server's certificate must bear
};

struct RelpTls;

// Whether this build can speak TLS at all.
bool relpTlsBuilt();

// Readies what every connection shares (the CA and the client's certificate): false with the
// reason in problem (room bytes) when a file cannot be read or is no certificate or key.
bool prepareRelpTls(const RelpTlsSettings* settings, char* problem, std::size_t room);
void releaseRelpTls();

// Starts TLS over the connected socket, the handshake done and the certificate checked within
// waitMs; a null pointer with the reason in problem otherwise (the socket stays the caller's).
RelpTls* startRelpTls(std::int64_t socket, const RelpTlsSettings* settings, int waitMs,
                      char* problem, std::size_t room);

// As platform.socketSend and socketReceive, over TLS: a send that could not go must be given
// again with the same bytes. pending: bytes already received and deciphered, which no wait on
// the socket would announce.
std::int64_t relpTlsSend(RelpTls* tls, const void* data, std::size_t count);
std::int64_t relpTlsReceive(RelpTls* tls, void* buffer, std::size_t count);
bool relpTlsPending(RelpTls* tls);
// The reason of the last failure of a send or a receive, in words.
void relpTlsProblem(RelpTls* tls, char* problem, std::size_t room);

// Ends the session (its close told to the peer when it can go at once) and frees it; the socket
// stays the caller's.
void endRelpTls(RelpTls* tls);
