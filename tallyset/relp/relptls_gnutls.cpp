// TLS under the RELP client through GnuTLS (relptls.h). The library is loaded by a run that asks
// for TLS (platform.openLibrary), never linked, so that no other run of tallyset pays for
// loading it and the libraries it needs; its calls are had by name into one table. GnuTLS reads
// and writes the socket through the seam: its transport calls are platform.socketSend and
// socketReceive, and a socket that cannot move a byte now is told to GnuTLS as its "try again"
// (EAGAIN, the value its transport contract names).
#include "relptls.h"

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

struct RelpTls {
    gnutls_session_t session;
    std::int64_t socket;
    int lastError; // GnuTLS's code of the last failure, 0 for none
};

namespace {

// The calls of GnuTLS that the client makes, had by name from the library.
#define TLS_CALLS(X)                                                                               \
    X(gnutls_certificate_allocate_credentials)                                                     \
    X(gnutls_certificate_set_x509_trust_file)                                                      \
    X(gnutls_certificate_set_x509_key_mem)                                                         \
    X(gnutls_load_file)                                                                            \
    X(gnutls_certificate_free_credentials)                                                         \
    X(gnutls_init)                                                                                 \
    X(gnutls_deinit)                                                                               \
    X(gnutls_set_default_priority)                                                                 \
    X(gnutls_credentials_set)                                                                      \
    X(gnutls_server_name_set)                                                                      \
    X(gnutls_session_set_verify_cert)                                                              \
    X(gnutls_session_get_verify_cert_status)                                                       \
    X(gnutls_certificate_verification_status_print)                                                \
    X(gnutls_transport_set_ptr)                                                                    \
    X(gnutls_transport_set_push_function)                                                          \
    X(gnutls_transport_set_pull_function)                                                          \
    X(gnutls_transport_set_errno)                                                                  \
    X(gnutls_handshake)                                                                            \
    X(gnutls_error_is_fatal)                                                                       \
    X(gnutls_record_get_direction)                                                                 \
    X(gnutls_record_send)                                                                          \
    X(gnutls_record_recv)                                                                          \
    X(gnutls_record_check_pending)                                                                 \
    X(gnutls_bye)                                                                                  \
    X(gnutls_strerror)

struct TlsCalls {
#define TLS_MEMBER(name) decltype(&::name) name; // NOLINT(bugprone-macro-parentheses)
    TLS_CALLS(TLS_MEMBER)
#undef TLS_MEMBER
    gnutls_free_function* free; // GnuTLS's free is a variable that holds the function
};

TlsCalls lib{};
void* library = nullptr;

// Loads the library and has its calls, once: false with the reason in problem.
bool loadTls(char* problem, std::size_t room) {
    if (library != nullptr) return true;
    char reason[256];
    void* loaded = platform.openLibrary(KIT_GNUTLS_LIBRARY, reason, sizeof reason);
    if (loaded == nullptr) {
        std::snprintf(problem, room, "TLS: GnuTLS (%s) cannot be loaded: %s", KIT_GNUTLS_LIBRARY,
                      reason);
        return false;
    }
    TlsCalls calls{};
    const char* missing = nullptr;
#define TLS_LOAD(name)                                                                             \
    calls.name = reinterpret_cast<decltype(&::name)>(platform.librarySymbol(loaded, #name));       \
    if (calls.name == nullptr && missing == nullptr) missing = #name;
    TLS_CALLS(TLS_LOAD)
#undef TLS_LOAD
    calls.free = static_cast<gnutls_free_function*>(platform.librarySymbol(loaded, "gnutls_free"));
    if (calls.free == nullptr && missing == nullptr) missing = "gnutls_free";
    if (missing != nullptr) {
        std::snprintf(problem, room, "TLS: %s lacks %s", KIT_GNUTLS_LIBRARY, missing);
        return false;
    }
    lib = calls;
    library = loaded;
    return true;
}

gnutls_certificate_credentials_t credentials = nullptr;

ssize_t pushBytes(gnutls_transport_ptr_t context, const void* data, std::size_t count) {
    auto* tls = static_cast<RelpTls*>(context);
    std::int64_t n = platform.socketSend(tls->socket, data, count);
    if (n >= 0) return static_cast<ssize_t>(n);
    lib.gnutls_transport_set_errno(tls->session, n == -osError.wouldBlock ? EAGAIN : EIO);
    return -1;
}

ssize_t pullBytes(gnutls_transport_ptr_t context, void* buffer, std::size_t count) {
    auto* tls = static_cast<RelpTls*>(context);
    std::int64_t n = platform.socketReceive(tls->socket, buffer, count);
    if (n >= 0) return static_cast<ssize_t>(n);
    lib.gnutls_transport_set_errno(tls->session, n == -osError.wouldBlock ? EAGAIN : EIO);
    return -1;
}

void sayGnutls(int error, const char* what, char* problem, std::size_t room) {
    std::snprintf(problem, room, "%s: %s", what, lib.gnutls_strerror(error));
}

// Whether host is an address rather than a name: a name for SNI it is not.
bool isAddress(const char* host) {
    bool digitsAndDots = true;
    for (const char* c = host; *c != '\0'; ++c) {
        if (*c == ':') return true;
        if (!(*c == '.' || (*c >= '0' && *c <= '9'))) digitsAndDots = false;
    }
    return digitsAndDots;
}

} // namespace

bool relpTlsBuilt() {
    return true;
}

bool prepareRelpTls(const RelpTlsSettings* settings, char* problem, std::size_t room) {
    if (!loadTls(problem, room)) return false;
    releaseRelpTls();
    int result = lib.gnutls_certificate_allocate_credentials(&credentials);
    if (result < 0) {
        sayGnutls(result, "TLS", problem, room);
        return false;
    }
    result = lib.gnutls_certificate_set_x509_trust_file(credentials, settings->caFile,
                                                        GNUTLS_X509_FMT_PEM);
    if (result <= 0) {
        if (result == 0)
            std::snprintf(problem, room, "%s: no certificate in the CA file", settings->caFile);
        else
            sayGnutls(result, settings->caFile, problem, room);
        releaseRelpTls();
        return false;
    }
    if (settings->certFile != nullptr) {
        // The certificate is public and read by GnuTLS; the key was read by the caller, from
        // a file checked to be its owner's alone, and is given as it was read.
        gnutls_datum_t certificate{nullptr, 0};
        result = lib.gnutls_load_file(settings->certFile, &certificate);
        if (result >= 0) {
            gnutls_datum_t key{const_cast<unsigned char*>(settings->key),
                               static_cast<unsigned int>(settings->keyLength)};
            result = lib.gnutls_certificate_set_x509_key_mem(credentials, &certificate, &key,
                                                             GNUTLS_X509_FMT_PEM);
            (*lib.free)(certificate.data);
        }
        if (result < 0) {
            sayGnutls(result, settings->certFile, problem, room);
            releaseRelpTls();
            return false;
        }
    }
    return true;
}

void releaseRelpTls() {
    if (credentials != nullptr) lib.gnutls_certificate_free_credentials(credentials);
    credentials = nullptr;
}

RelpTls* startRelpTls(std::int64_t socket, const RelpTlsSettings* settings, int waitMs,
                      char* problem, std::size_t room) {
    auto* tls = static_cast<RelpTls*>(platform.allocate(sizeof(RelpTls)));
    if (tls == nullptr) {
        std::snprintf(problem, room, "TLS: out of memory");
        return nullptr;
    }
    tls->socket = socket;
    tls->lastError = 0;
    int result = lib.gnutls_init(&tls->session, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    if (result < 0) {
        sayGnutls(result, "TLS", problem, room);
        platform.release(tls);
        return nullptr;
    }
    gnutls_session_t session = tls->session;
    if ((result = lib.gnutls_set_default_priority(session)) < 0 ||
        (result = lib.gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials)) < 0 ||
        (!isAddress(settings->host) &&
         (result = lib.gnutls_server_name_set(session, GNUTLS_NAME_DNS, settings->host,
                                              std::strlen(settings->host))) < 0)) {
        sayGnutls(result, "TLS", problem, room);
        endRelpTls(tls);
        return nullptr;
    }
    // The certificate is checked in the handshake: signed along a chain to the CA, in its time,
    // and for the host name (or address) given.
    lib.gnutls_session_set_verify_cert(session, settings->host, 0);
    lib.gnutls_transport_set_ptr(session, tls);
    lib.gnutls_transport_set_push_function(session, pushBytes);
    lib.gnutls_transport_set_pull_function(session, pullBytes);
    std::int64_t deadline = platform.monotonicMs() + waitMs;
    while ((result = lib.gnutls_handshake(session)) < 0) {
        if (lib.gnutls_error_is_fatal(result) != 0) break;
        std::int64_t left = deadline - platform.monotonicMs();
        if (left <= 0) break;
        platform.socketWait(socket, lib.gnutls_record_get_direction(session) == 1,
                            static_cast<int>(left < 100 ? left : 100));
    }
    if (result == 0) return tls;
    if (result == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
        gnutls_datum_t text{};
        unsigned status = lib.gnutls_session_get_verify_cert_status(session);
        if (lib.gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) ==
            0) {
            // GnuTLS ends its sentences with a blank, which a line does not.
            std::size_t length = std::strlen(reinterpret_cast<const char*>(text.data));
            while (length > 0 && text.data[length - 1] == ' ')
                --length;
            std::snprintf(problem, room, "the collector's certificate is refused: %.*s",
                          static_cast<int>(length), reinterpret_cast<const char*>(text.data));
            (*lib.free)(text.data);
        } else {
            sayGnutls(result, "TLS handshake", problem, room);
        }
    } else if (result < 0 && lib.gnutls_error_is_fatal(result) == 0) {
        std::snprintf(problem, room, "TLS handshake: no answer within %d ms", waitMs);
    } else {
        sayGnutls(result, "TLS handshake", problem, room);
    }
    endRelpTls(tls);
    return nullptr;
}

std::int64_t relpTlsSend(RelpTls* tls, const void* data, std::size_t count) {
    ssize_t n = lib.gnutls_record_send(tls->session, data, count);
    if (n >= 0) return n;
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) return -osError.wouldBlock;
    tls->lastError = static_cast<int>(n);
    return -osError.io;
}

std::int64_t relpTlsReceive(RelpTls* tls, void* buffer, std::size_t count) {
    ssize_t n = lib.gnutls_record_recv(tls->session, buffer, count);
    if (n >= 0) return n;
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) return -osError.wouldBlock;
    tls->lastError = static_cast<int>(n);
    return -osError.io;
}

bool relpTlsPending(RelpTls* tls) {
    return lib.gnutls_record_check_pending(tls->session) > 0;
}

void relpTlsProblem(RelpTls* tls, char* problem, std::size_t room) {
    std::snprintf(problem, room, "TLS: %s",
                  tls->lastError != 0 ? lib.gnutls_strerror(tls->lastError) : "failed");
}

void endRelpTls(RelpTls* tls) {
    if (tls == nullptr) return;
    lib.gnutls_bye(tls->session, GNUTLS_SHUT_WR);
    lib.gnutls_deinit(tls->session);
    platform.release(tls);
}
