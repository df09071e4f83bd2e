// TLS under the RELP client where the build has no TLS library (the Windows build: there is no
// GnuTLS for MinGW in Debian): every start is refused, in words the command passes on.
#include "relptls.h"

#include <cstdio>

namespace {
constexpr const char* NoTls = "this build of tallyset has no TLS (built without GnuTLS)";
}

bool relpTlsBuilt() {
    return false;
}

bool prepareRelpTls(const RelpTlsSettings*, char* problem, std::size_t room) {
    std::snprintf(problem, room, "%s", NoTls);
    return false;
}

void releaseRelpTls() {}

RelpTls* startRelpTls(std::int64_t, const RelpTlsSettings*, int, char* problem, std::size_t room) {
    std::snprintf(problem, room, "%s", NoTls);
    return nullptr;
}

std::int64_t relpTlsSend(RelpTls*, const void*, std::size_t) {
    return -1;
}

std::int64_t relpTlsReceive(RelpTls*, void*, std::size_t) {
    return -1;
}

bool relpTlsPending(RelpTls*) {
    return false;
}

void relpTlsProblem(RelpTls*, char* problem, std::size_t room) {
    std::snprintf(problem, room, "%s", NoTls);
}

void endRelpTls(RelpTls*) {}
