// tallyset check: reads a whole log and tells what is in it and what is wrong with it.
#include "scan.h"
#include "tallyset.h"

#include "cipher.h"
#include "loglock.h"
#include "marklet.h"
#include "rotation.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

void printUsage() {
    printResult("Usage:\n"
                " tallyset check [options] <log>\n"
                "\n"
                "Read a whole log and tell its number of entries, whether the header entry is\n"
                "first, its first and last date and time, and every entry with a wrong version\n"
                "word, a torn tail or a field without its terminator.\n"
                "\n"
                "Options:\n"
                " -r, --repair   pad a torn tail to a whole entry, as marklet does\n"
                " -j, --json     write the findings as one JSON object\n"
                " -h, --help     display this help\n"
                " -V, --version  display version\n"
                "\n"
                "Exit status: 0 clean, 1 a problem found, 2 command-line error, 3 the log\n"
                "cannot be read.\n");
}

// Offsets that grow as the walk finds them; held until the findings are written.
struct OffsetList {
    std::int64_t* offsets;
    std::size_t count;
    std::size_t room;
};

bool addOffset(OffsetList* list, std::int64_t offset) {
    if (list->count == list->room) {
        std::size_t room = list->room == 0 ? 64 : list->room * 2;
        void* grown = std::realloc(list->offsets, room * sizeof(std::int64_t));
        if (grown == nullptr) return false;
        list->offsets = static_cast<std::int64_t*>(grown);
        list->room = room;
    }
    list->offsets[list->count++] = offset;
    return true;
}

struct Findings {
    std::int64_t entries;
    bool headerFirst;
    bool haveFirst;
    char first[TimestampLength + 1];
    char last[TimestampLength + 1];
    bool firstValid;
    bool lastValid;
    OffsetList wrongVersion;
    OffsetList unterminated;
    std::size_t tornBytes;
    std::int64_t tornAt;
    std::int64_t paddedBytes;
};

// The ends of the three text fields: a well-formed field's last byte is zero.
constexpr std::size_t FieldStarts[3] = {NodeAddressOffset, LoginNameOffset, MessageOffset};
constexpr std::size_t FieldWidths[3] = {NodeAddressWidth, LoginNameWidth, MessageWidth};

bool isHeaderEntry(const unsigned char* entry) {
    LogRecord record;
    decodeLogRecord(entry, LogRecordSize, cipherKey(), &record);
    std::size_t length = std::strlen(record.message);
    while (length > 0 && record.message[length - 1] == ' ')
        --length;
    return length == std::strlen(HeaderMessage) &&
           std::memcmp(record.message, HeaderMessage, length) == 0;
}

bool noteUnterminated(Findings* findings, const unsigned char* entry, std::int64_t at) {
    for (int field = 0; field < 3; ++field) {
        if (entry[FieldStarts[field] + FieldWidths[field] - 1] != 0 &&
            !addOffset(&findings->unterminated, at + static_cast<std::int64_t>(FieldStarts[field])))
            return false;
    }
    return true;
}

// Notes count whole entries that lie one after the other from offset at. Only the version word
// and the three terminators of each are looked at; the date and time only of the first and the
// last entry with the right version word. false when memory for an offset is short.
bool noteRun(Findings* findings, const unsigned char* entries, std::size_t count, std::int64_t at) {
    const unsigned char* last = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* entry = entries + i * LogRecordSize;
        std::int64_t offset = at + static_cast<std::int64_t>(i * LogRecordSize);
        if (wordAt(entry, VersionOffset) != LogRecordVersion) {
            if (!addOffset(&findings->wrongVersion, offset)) return false;
            continue;
        }
        if (!findings->haveFirst) {
            findings->haveFirst = true;
            findings->headerFirst = findings->entries == 0 && i == 0 && isHeaderEntry(entry);
            findings->firstValid = formTimestamp(entry, findings->first);
        }
        last = entry;
        if ((entry[NodeAddressOffset + NodeAddressWidth - 1] |
             entry[LoginNameOffset + LoginNameWidth - 1] |
             entry[MessageOffset + MessageWidth - 1]) != 0 &&
            !noteUnterminated(findings, entry, offset))
            return false;
    }
    findings->entries += static_cast<std::int64_t>(count);
    if (last != nullptr) findings->lastValid = formTimestamp(last, findings->last);
    return true;
}

// Pads a torn tail with zero bytes to a whole entry under the writers' lock, as marklet does
// before it appends; the size is asked anew under the lock, since a writer may have padded it.
// Answers the bytes added, or -1 (complained of).
std::int64_t padTornTail(const char* path) {
    FileHandle log = openFile(path, sharedReadWrite);
    if (log == noFile) {
        complainOfError(path, lastError());
        return -1;
    }
    if (lockLog(log, OsLock::exclusive, LogLockWaitMs) == 0) {
        complainOfError(path, lastError());
        closeFile(log);
        return -1;
    }
    std::int64_t size = fileSize(log);
    std::int64_t pad = size < 0 ? 0
                                : (static_cast<std::int64_t>(LogRecordSize) -
                                   size % static_cast<std::int64_t>(LogRecordSize)) %
                                      static_cast<std::int64_t>(LogRecordSize);
    bool ok = size >= 0;
    if (ok && pad > 0) {
        unsigned char zeros[LogRecordSize] = {};
        ok = writeBytesAt(log, size, zeros, pad) == pad && syncFile(log) == 1 &&
             fileSize(log) == size + pad;
        if (!ok) truncateFile(log, size);
    }
    int error = lastError();
    unlockLog(log);
    closeFile(log);
    if (!ok) {
        complainOfError(path, error != 0 ? error : osError.io);
        return -1;
    }
    return pad;
}

// Frees the offset lists; answers status.
int releaseFindings(Findings* findings, int status) {
    std::free(findings->wrongVersion.offsets);
    std::free(findings->unterminated.offsets);
    return status;
}

int problemCount(const Findings* findings) {
    std::size_t problems = findings->wrongVersion.count + findings->unterminated.count;
    if (findings->tornBytes > 0 && findings->paddedBytes <= 0) ++problems;
    if (findings->entries > 0 && !findings->headerFirst) ++problems;
    return problems > 0x7fffffff ? 0x7fffffff : static_cast<int>(problems);
}

// Writes the findings through printf-like pieces; false when standard output fails.
struct Writer {
    bool ok;
};

void put(Writer* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put(Writer* out, const char* format, ...) {
    if (!out->ok) return;
    char line[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0 || !printResult(line)) out->ok = false;
}

void putList(Writer* out, const OffsetList* list) {
    put(out, "[");
    for (std::size_t i = 0; i < list->count; ++i)
        put(out, i == 0 ? "%lld" : ",%lld", static_cast<long long>(list->offsets[i]));
    put(out, "]");
}

void putStamp(Writer* out, bool have, bool valid, const char* stamp) {
    if (have && valid)
        put(out, "\"%s\"", stamp);
    else
        put(out, "null");
}

bool writeJson(const Findings* f, bool repair) {
    Writer out{true};
    put(&out,
        "{\"entries\":%lld,\"header_first\":%s,\"first\":", static_cast<long long>(f->entries),
        f->headerFirst ? "true" : "false");
    putStamp(&out, f->haveFirst, f->firstValid, f->first);
    put(&out, ",\"last\":");
    putStamp(&out, f->haveFirst, f->lastValid, f->last);
    put(&out, ",\"wrong_version\":");
    putList(&out, &f->wrongVersion);
    put(&out, ",\"torn_tail_bytes\":%llu,\"unterminated\":",
        static_cast<unsigned long long>(f->tornBytes));
    putList(&out, &f->unterminated);
    if (repair) put(&out, ",\"padded_bytes\":%lld", static_cast<long long>(f->paddedBytes));
    put(&out, "}\n");
    return out.ok;
}

const char* fieldName(std::int64_t offsetInEntry) {
    if (offsetInEntry == static_cast<std::int64_t>(NodeAddressOffset)) return "node address";
    if (offsetInEntry == static_cast<std::int64_t>(LoginNameOffset)) return "login name";
    return "message";
}

bool writeText(const char* path, const Findings* f) {
    Writer out{true};
    constexpr long long size = static_cast<long long>(LogRecordSize);
    put(&out, "%s: %lld entries\n", path, static_cast<long long>(f->entries));
    if (f->entries > 0) put(&out, "header entry first: %s\n", f->headerFirst ? "yes" : "no");
    if (f->haveFirst) {
        put(&out, "first: %s\n", f->firstValid ? f->first : "(no valid date and time)");
        put(&out, "last: %s\n", f->lastValid ? f->last : "(no valid date and time)");
    }
    for (std::size_t i = 0; i < f->wrongVersion.count; ++i) {
        long long at = static_cast<long long>(f->wrongVersion.offsets[i]);
        put(&out, "wrong version word: entry %lld at byte %lld\n", at / size, at);
    }
    if (f->tornBytes > 0)
        put(&out, "torn tail: %llu bytes at byte %lld\n",
            static_cast<unsigned long long>(f->tornBytes), static_cast<long long>(f->tornAt));
    for (std::size_t i = 0; i < f->unterminated.count; ++i) {
        long long at = static_cast<long long>(f->unterminated.offsets[i]);
        put(&out, "no terminator: %s field of entry %lld at byte %lld\n", fieldName(at % size),
            at / size, at);
    }
    if (f->paddedBytes > 0)
        put(&out, "repaired: torn tail padded with %lld zero bytes\n",
            static_cast<long long>(f->paddedBytes));
    int problems = problemCount(f);
    if (problems == 0)
        put(&out, "%s: clean\n", path);
    else
        put(&out, "%s: %d problem%s\n", path, problems, problems == 1 ? "" : "s");
    return out.ok;
}

} // namespace

int checkCommand(int argc, char** argv) {
    static const struct option options[] = {
        {"repair", no_argument, nullptr, 'r'},
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    bool repair = false;
    bool json = false;
    int option;
    // Options are parsed before any thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    while ((option = getopt_long(argc, argv, "+rjhV", options, nullptr)) != -1) {
        switch (option) {
        case 'r':
            repair = true;
            break;
        case 'j':
            json = true;
            break;
        case 'h':
            printUsage();
            return StatusOk;
        case 'V':
            printResult(VersionLine);
            return StatusOk;
        default:
            return refuseCommandLine("check", nullptr);
        }
    }
    if (argc - optind != 1) {
        return refuseCommandLine("check", argc - optind == 0 ? "check: no log given"
                                                             : "check: one log only");
    }
    const char* path = argv[optind];
    if (!loadKeyOrComplain()) return StatusKey;
    if (repair && !finishUnfinishedRotation(path)) return StatusUnreadable;

    LogScan scan;
    if (!openScan(&scan, path, ScanBlockEntries)) return StatusUnreadable;
    Findings findings{};
    findings.tornAt = -1;
    const unsigned char* entries;
    std::size_t count;
    std::int64_t at;
    std::size_t length;
    ScanStep step;
    while ((step = nextRun(&scan, &entries, &count, &at, &length)) == ScanStep::entry) {
        if (length < LogRecordSize) {
            findings.tornBytes = length;
            findings.tornAt = at;
            break;
        }
        if (!noteRun(&findings, entries, count, at)) {
            closeScan(&scan);
            complain(path, "out of memory");
            return releaseFindings(&findings, StatusUnreadable);
        }
    }
    closeScan(&scan);
    if (step == ScanStep::failed) return releaseFindings(&findings, StatusUnreadable);
    if (repair && findings.tornBytes > 0) {
        findings.paddedBytes = padTornTail(path);
        if (findings.paddedBytes < 0) return releaseFindings(&findings, StatusUnreadable);
    }
    bool written = json ? writeJson(&findings, repair) : writeText(path, &findings);
    if (!written) {
        complain(StandardOutputName, "write error");
        return releaseFindings(&findings, StatusOutput);
    }
    return releaseFindings(&findings, problemCount(&findings) == 0 ? StatusOk : StatusProblem);
}
