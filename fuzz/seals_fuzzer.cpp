// The seals reader and the verifier from hostile bytes. At the start a small log is sealed for
// real (a setup and two seal runs on a fixed clock); then each input is, by its first byte, a
// seals file of its own (0), or edits (offset, byte pairs) and a cut of the real seals file (1)
// or of the log (2). Whatever the bytes, verify answers findings and never fails otherwise; the
// real seals of the real log, unchanged, are found intact.
#include "platform.h"
#include "sealcrypto.h"
#include "sealer.h"
#include "verifier.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr std::int64_t Start = 1800000000;
std::string folder;
std::string logPath;
std::string sealsPath;
std::string sealedLog;
std::string sealedSeals;
VerifyKey key;

std::string readAll(const std::string& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

void writeAll(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::abort();
    std::fclose(file);
}

std::string entries(int from, int to) {
    std::string bytes;
    for (int n = from; n < to; ++n) {
        std::string entry(331, '\0');
        std::snprintf(entry.data(), entry.size(), "entry %d of the fuzzed log", n);
        bytes += entry;
    }
    return bytes;
}

std::int64_t now = Start;
std::int64_t clockNow() {
    return now;
}

void sealAt(std::int64_t when) {
    now = when;
    SealReport report;
    sealLog(logPath.c_str(), nullptr, now, nullptr, &report);
    if (report.end != SealEnd::sealed) std::abort();
    releaseSealReport(&report);
}

// Applies the (offset, byte) pairs of edits to bytes, then cuts it to the length the first two
// bytes give (all of it for 0xffff).
std::string edited(std::string bytes, const std::uint8_t* edits, std::size_t size) {
    if (size < 2) return bytes;
    std::size_t cut = static_cast<std::size_t>(edits[0]) << 8 | edits[1];
    for (std::size_t i = 2; i + 2 < size && !bytes.empty(); i += 3) {
        std::size_t at = (static_cast<std::size_t>(edits[i]) << 8 | edits[i + 1]) % bytes.size();
        bytes[at] = static_cast<char>(edits[i + 2]);
    }
    if (cut != 0xffff && cut < bytes.size()) bytes.resize(cut);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/seals-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    logPath = folder + "/app.log";
    sealsPath = folder + "/.app.log.seals";
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    startPlatform();
    if (!startSealCrypto()) std::abort();
    platform.currentInstant = clockNow;
    writeAll(logPath, entries(0, 3));
    SetupPlan plan{};
    plan.logPath = logPath.c_str();
    plan.interval = 60;
    plan.lifetime = 3600;
    plan.now = Start;
    SealReport report;
    setupSealing(&plan, &report);
    if (report.end != SealEnd::sealed) std::abort();
    key = report.verifyKey;
    releaseSealReport(&report);
    sealAt(Start + 61);
    writeAll(logPath, entries(0, 7));
    sealAt(Start + 200);
    sealedLog = readAll(logPath);
    sealedSeals = readAll(sealsPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    int mode = data[0] % 3;
    const std::uint8_t* rest = data + 1;
    std::size_t restSize = size - 1;
    std::string seals = sealedSeals;
    std::string log = sealedLog;
    if (mode == 0)
        seals.assign(reinterpret_cast<const char*>(rest), restSize);
    else if (mode == 1)
        seals = edited(seals, rest, restSize);
    else
        log = edited(log, rest, restSize);
    writeAll(sealsPath, seals);
    writeAll(logPath, log);
    ChainCursor cursor{};
    static LogVerdict verdict;
    verifyLog(&key, logPath.c_str(), &cursor, &verdict);
    if (verdict.unreadable) std::abort(); // every file here can be read
    bool untouched = seals == sealedSeals && log == sealedLog;
    if (untouched && (verdict.findingCount != 0 || verdict.intact != 7)) std::abort();
    if (!untouched && seals != sealedSeals && verdict.findingCount == 0 &&
        verdict.moreFindings == 0 && verdict.intact == 7 && seals.size() == sealedSeals.size())
        std::abort(); // a changed seal of the same length is always found
    return 0;
}
