/*
 * Checks the logs, the output and the settings that a command is given, and puts each refusal into
 * words on standard error. Most checks answer true to go on and false once they have complained;
 * outputIsALog and complainOfCompression are the other way round, true meaning that something was
 * said. Refusals to open a log, from namesLogOrComplain or openNamedLog, meet in complainOfOpen,
 * so a path is refused in the same words either way. Standard input has its own path through
 * openNamedLog and outputIsALog.
 */
#include "logargs.h"

#include "cipher.h"
#include "codepage.h"
#include "damage.h"
#include "frame.h"
#include "keyfit.h"
#include "logrecord.h"
#include "ordered.h" // readWhole
#include "output.h"
#include "pathname.h"
#include "platform.h"
#include "stdinlog.h"

#include <cstdio>
#include <cstring>

bool outputIsALog(const char* output, const char* const* logs, int count) {
    OsFileIdentity written{};
    if (output != nullptr) {
        // An output whose identity cannot be had, for instance because it does not exist yet, is
        // not one of the logs.
        if (platform.pathIdentity(output, &written) != 0) return false;
    } else {
        std::int64_t standard = platform.standardOutputFile();
        if (standard < 0 || platform.identity(standard, &written) != 0) return false;
    }
    for (int i = 0; i < count; ++i) {
        OsFileIdentity read{};
        // The log read from standard input is the file standard input is, if it is one.
        bool fromInput = isStandardInputPath(logs[i]);
        std::int64_t input = fromInput ? platform.standardInput() : -1;
        // The two ways of finding the log's identity share one test: a failure of either, or a
        // different device or inode, moves on to the next log.
        if ((fromInput ? input < 0 || platform.identity(input, &read) != 0
                       : platform.pathIdentity(logs[i], &read) != 0) ||
            read.device != written.device || read.inode != written.inode)
            continue;
        char reason[4096 + 512];
        std::snprintf(reason, sizeof reason, "the output is the log %s itself",
                      fromInput ? "read from standard input" : logs[i]);
        complain(output != nullptr ? output : StandardOutputName, reason);
        return true;
    }
    return false;
}

bool loadKeyOrComplain() {
    // Zero from loadCipherKey means the setting was refused; keyRefusal then supplies both what to
    // name and why.
    if (loadCipherKey() != 0) return true;
    char subject[KeyTextRoom];
    char reason[KeyTextRoom];
    keyRefusal(subject, sizeof subject, reason, sizeof reason);
    complain(subject, reason);
    return false;
}

bool loadCodePageOrComplain() {
    // Filled by loadCodePage on refusal, and quoted in the message as the value that was not
    // accepted.
    const char* refused = nullptr;
    if (loadCodePage(&refused)) return true;
    complainFormatted(CodePageSetting,
                      "%s is not a code page that tallyset reads (437, 850, 852, 858, 865 or 866)",
                      refused);
    return false;
}

bool keyFitsOrComplain(FileHandle log, const char* path) {
    unsigned char entries[KeyFitEntries * LogRecordSize];
    std::int64_t got = readWhole(systemFileOf(log), entries, sizeof entries, 0);
    if (got < 0) got = 0; // a read that fails is met again, and named, by the walk after this
    // Only whole records count: the division drops a partial one at the end.
    KeyFit fit = keyFitOf(entries, static_cast<std::size_t>(got) / LogRecordSize, cipherKey());
    // Refuses only on evidence of another key. Any other answer passes, such as that for a log too
    // short to judge.
    if (fit != KeyFit::otherHeader && fit != KeyFit::garbled) return true;
    char setting[KeyTextRoom];
    keySettingName(setting, sizeof setting);
    char reason[KeyTextRoom + 256];
    std::snprintf(reason, sizeof reason,
                  "wrong key setting: %s %s; set MARKLET_KEY or MARKLET_KEY_FILE to the key of "
                  "this log",
                  fit == KeyFit::otherHeader
                      ? "the header entry is enciphered under another key than"
                      : "not one of the first entries reads back as text under",
                  setting);
    complain(path, reason);
    return false;
}

void complainOfDamage(const char* path, const ScanDamage* damage, bool color) {
    char reason[256];
    describeDamage(damage, reason, sizeof reason);
    if (color)
        complainInColor(path, reason, DamageColor, ColorReset);
    else
        complain(path, reason);
}

bool namesLogOrComplain(const char* path) {
    OpenRefusal refused{};
    if (namesLog(path, &refused)) return true;
    // complainOfOpen is shared with openNamedLog, so the early check and the real opening explain
    // a refusal alike.
    complainOfOpen(path, &refused);
    return false;
}

void complainOfOpen(const char* path, const OpenRefusal* refused) {
    // The error is looked at before the kind, so a path that could not be examined gets the
    // system's reason rather than "no such log file". A regular file also goes this way, as its
    // kind gives no reason for a refusal.
    if (refused->kind == OsPathKind::regular || refused->error != 0)
        complainOfError(path, refused->error);
    else if (refused->kind == OsPathKind::fifo)
        complain(path, "a FIFO (named pipe), not a log file; to read a log from it, give - and "
                       "redirect it to standard input");
    else
        complain(path, notLogText(refused->kind));
}

bool openNamedLog(LogScan* scan, const char* path) {
    if (!isStandardInputPath(path)) {
        OpenRefusal refused{};
        if (openScan(scan, path, &refused)) return true;
        complainOfOpen(path, &refused);
        return false;
    }
    InputRefusal refused{};
    if (openStandardInputScan(scan, &refused)) return true;
    // Ready-made words are preferred to the error number. A refusal without a path writes nothing
    // here.
    if (refused.path != nullptr && refused.words != nullptr)
        complain(refused.path, refused.words);
    else if (refused.path != nullptr)
        complainOfError(refused.path, refused.error);
    dropStandardInputCopy();
    return false;
}

void complainOfReadError(const char* path, int error) {
    // Running out of memory is no fault of the file, so it gets plain words in place of the
    // system's text.
    if (error == osError.noMemory)
        complain(path, "out of memory");
    else
        complainOfError(path, error);
}

bool complainOfCompression(const char* path, const LogScan* scan) {
    // For a log read as plain, the only thing to name is a misleading name. The length test keeps
    // the suffix comparison from starting before the beginning of a short path.
    if (!scan->compressed) {
        std::size_t length = std::strlen(path);
        if (length < 3 || std::strcmp(path + length - 3, ".gz") != 0) return false;
        complain(path, "named .gz, but no gzip file (it does not begin as one): read as a log");
        return true;
    }
    const GzipRead& read = scan->gzip;
    const char* what = nullptr;
    switch (read.end) {
    // These two return before the message is formed, so what is set whenever the code goes on
    // below the switch.
    case GzipEnd::whole:
    case GzipEnd::failed: // complained of where it failed
        return false;
    case GzipEnd::cutShort:
        what = "compressed log cut short";
        break;
    case GzipEnd::damaged:
        what = "compressed log damaged";
        break;
    case GzipEnd::badCheck:
        what = "compressed log damaged: a member's check does not match what it inflates to";
        break;
    case GzipEnd::tooLarge:
        what = "compressed log expands far past what any log compresses to (a gzip bomb?)";
        break;
    }
    char why[160] = "";
    // Only damage carries a further reason in brackets; for the other ends why stays empty and
    // adds nothing.
    if (read.end == GzipEnd::damaged && read.why != nullptr)
        std::snprintf(why, sizeof why, " (%s)", read.why);
    // The bytes inflated after the last point that a check confirmed. With 1000 inflated and 600
    // checked, 400 are in doubt, and a failed check adds that those after byte 600 are not sure.
    std::int64_t unchecked = read.inflated - read.checked;
    char checked[96] = "";
    if (unchecked > 0 && read.end == GzipEnd::badCheck)
        std::snprintf(checked, sizeof checked, ", of which those after byte %lld are not sure",
                      static_cast<long long>(read.checked));
    // The count of entries is a whole division by EntrySize, so an entry cut off at the end of the
    // inflated bytes is not counted.
    complainFormatted(path,
                      "%s%s: read %lld of its %lld bytes, which inflated to %lld bytes (%lld whole "
                      "entries)%s; the entries before are read",
                      what, why, static_cast<long long>(read.compressedRead),
                      static_cast<long long>(read.compressedSize),
                      static_cast<long long>(read.inflated),
                      static_cast<long long>(read.inflated / EntrySize), checked);
    return true;
}
