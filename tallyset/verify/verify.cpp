// tallyset verify: each log against its seals and the verification key, in words or JSON; the
// work is seals/' verifier, the words and the exit status are here.
#include "frame.h"
#include "instant.h"
#include "jsonl.h"
#include "logargs.h"
#include "options.h"
#include "output.h"
#include "scan.h"
#include "status.h"
#include "when.h"

#include "logrecord.h"
#include "ordered.h"
#include "platform.h"
#include "sealcrypto.h"
#include "utf8.h"
#include "verifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

namespace {

// Turns the command line into a key, a list of logs and an age limit, then hands the logs one by
// one to verifyLog and words each verdict as lines of text or as one JSON object. takeVerifyOption
// and checkVerifyChoice fill and check a VerifyChoice as callbacks of the command-line parser, and
// loadVerifyKey has to succeed before a log is read. One ChainCursor goes from log to log, so the
// order of the names matters, and one LogVerdict is used again for each, so its report is printed
// before the next log starts. The exit status is the worst one met, but a failed write ends the
// run at once.
constexpr char VerifyUsage[] =
    "Usage:\n"
    " tallyset verify --verify-key KEY [--json] [--require-sealed-within DURATION]\n"
    "                 <log>...\n"
    "\n"
    "Check each log against its seals (.<log's name>.seals beside it) and the\n"
    "verification key that 'tallyset seal --setup' printed: every sealed entry intact,\n"
    "every interval sealed once and in order, the chain of seals whole. Logs named in\n"
    "order (the archives, then the live log) are checked as one chain. Entries\n"
    "appended after the last seal are told as not sealed yet.\n"
    "\n"
    "Options:\n"
    " --verify-key KEY      the verification key, or a file that holds it\n"
    " --require-sealed-within DURATION\n"
    "                       fail when the last seal is older than DURATION\n"
    " --json                one JSON object a log, on a line of its own\n"
    " -h, --help            display this help\n"
    " -V, --version         display version\n"
    "\n"
    "Exit status: 0 every sealed entry intact and the chain whole, 1 a finding (an\n"
    "entry changed, removed, inserted or moved, a seal missing, changed or foreign, an\n"
    "interval without a seal, no seals, the last seal too old), 2 command-line error,\n"
    "3 a log or its seals cannot be read, 5 the verification key is refused, 6\n"
    "standard output cannot be written.\n";

// What the options ask for, filled by takeVerifyOption. The defaults mean "not given":
// checkVerifyChoice refuses a null keyText, and the age check in verifyCommand runs only when
// within is above 0, so -1 leaves it out.
struct VerifyChoice {
    const char* keyText = nullptr;
    bool json = false;
    std::int64_t within = -1;
};

// Numbered from 1000 so that no value meets a character code: getopt_long returns these and the
// letters 'h' and 'V' through the same int.
enum VerifyOption { keyOption = 1000, jsonOption, withinOption };

// Called with each option the parser meets; context is the VerifyChoice that verifyCommand passed
// to parseCommandLine. An option given twice keeps its last value, as each case simply overwrites
// the field.
OptionTake takeVerifyOption(void* context, int option, const char* argument) {
    auto* choice = static_cast<VerifyChoice*>(context);
    switch (option) {
    case keyOption:
        // Only the pointer is kept. Whether the text is a key or a file's name is settled later,
        // by loadVerifyKey, so a bad key ends with StatusKey and not as a command-line error.
        choice->keyText = argument;
        return OptionTake::taken;
    case jsonOption:
        choice->json = true;
        return OptionTake::taken;
    case withinOption:
        // The length is written in seconds straight into the choice: 1h gives 3600. Text that is
        // no duration is refused here, before a key or a log is opened.
        if (!parseDuration(argument, &choice->within))
            return refuseArgument(argument, "--require-sealed-within takes a length of time "
                                            "such as 1h, 30min or 2d (units s, min, h, d, w)");
        return OptionTake::taken;
    // 'h' and 'V' stand in the option table but have no case here; they go back to the parser as
    // unknown to this command.
    default:
        return OptionTake::unknown;
    }
}

// Runs as the optionsTaken callback, since a missing --verify-key can only be told once the
// options have been gone through.
int checkVerifyChoice(void* context) {
    if (static_cast<VerifyChoice*>(context)->keyText == nullptr)
        return refuseCommandLine("verify", "verify: --verify-key is needed");
    return StatusOk;
}

// The key from the text given, or from the file it names (a regular file of a line).
bool loadVerifyKey(const char* given, VerifyKey* key) {
    // The text is tried as a key first, so a file whose name is itself a valid key would have to
    // be named another way, such as with ./ before it.
    if (parseVerifyKeyText(given, std::strlen(given), key)) return true;
    // Text that starts like a key but does not parse is refused here and not tried as a file name;
    // otherwise a mistyped key would be reported as a file that cannot be opened. The prefix is
    // compared without its closing null, hence the size less one.
    if (std::strncmp(given, VerifyKeyPrefix, sizeof VerifyKeyPrefix - 1) == 0) {
        complain("--verify-key", "is no verification key (cut short or mistyped?)");
        return false;
    }
    // The result is a handle, or an error number made negative: -2 from the call is passed to
    // errorText as 2.
    std::int64_t file = platform.openNoLink(given, OsAccess::readOnly, false);
    if (file < 0) {
        complainFormatted(given, "is neither a verification key nor a file that holds one (%s)",
                          [&] {
                              // Static because the lambda returns a pointer to it, which
                              // complainFormatted reads after the lambda has ended; a plain local
                              // array would be gone by then.
                              static char text[200];
                              platform.errorText(static_cast<int>(-file), text, sizeof text);
                              return text;
                          }());
        return false;
    }
    char text[512];
    // The handle is closed before the result is looked at, so that no way out below leaves it
    // open.
    std::int64_t got = readWhole(file, text, sizeof text, 0);
    platform.close(file);
    // A full buffer may mean that the file goes on, so 512 bytes or more are refused and 511 is
    // the most a key file can hold. The order of the tests matters: a negative got must be caught
    // before it is cast to an unsigned length.
    if (got < 0 || got == static_cast<std::int64_t>(sizeof text) ||
        !parseVerifyKeyText(text, static_cast<std::size_t>(got), key)) {
        complain(given, "holds no verification key");
        return false;
    }
    return true;
}

// Text from outside, escaped for a terminal.
std::string safe(const char* text) {
    // Room for four bytes out for each byte in, and one more: a path of 10 bytes gets 41. The
    // string is then cut to the length that putTerminalSafe returns.
    std::size_t length = std::strlen(text);
    std::string out(4 * length + 1, '\0');
    bool whole = false;
    out.resize(putTerminalSafe(text, length, out.data(), out.size(), &whole));
    return out;
}

// The buffer is local, but the return copies it into a string, so callers may hold several
// instants in one expression, as intervalText does.
std::string instantText(std::int64_t instant) {
    char text[InstantTextSize];
    formInstant(instant, text);
    return text;
}

// Declared apart from its definition to carry the attribute, by which the compiler checks the
// arguments against the format as it does for printf. This is why 64-bit values are cast to Ll at
// each call: %lld wants long long, and std::int64_t may be long.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return std::string(text, length < 0 ? 0 : static_cast<std::size_t>(length));
}

using Ll = long long;

// "entry N at byte X" or "entries N to M from byte X".
std::string entriesText(std::int64_t entry, std::int64_t count) {
    // Entries are counted from 0 and have one fixed size, so an entry's byte is its number times
    // EntrySize. The last number is included: entry 10 with a count of 3 reads "entries 10 to 12",
    // from byte 10 * EntrySize.
    if (count <= 1)
        return formatted("entry %lld at byte %lld", static_cast<Ll>(entry),
                         static_cast<Ll>(entry) * EntrySize);
    return formatted("entries %lld to %lld from byte %lld", static_cast<Ll>(entry),
                     static_cast<Ll>(entry + count - 1), static_cast<Ll>(entry) * EntrySize);
}

std::string intervalText(const VerifyKey* key, std::int64_t interval) {
    // A negative number stands for no interval; its start and end are then not asked for.
    if (interval < 0) return "";
    return formatted("interval %lld (%s to %s)", static_cast<Ll>(interval),
                     instantText(intervalStart(key, interval)).c_str(),
                     instantText(intervalEnd(key, interval)).c_str());
}

// Names a seal by its interval and by its byte in the seals file, which is not a byte of the log.
// The findings about one seal begin with or contain these words.
std::string sealText(const Finding* f) {
    return formatted("the seal of interval %lld at byte %lld of the seals file",
                     static_cast<Ll>(f->interval), static_cast<Ll>(f->sealsOffset));
}

// Where check --repair kept the bytes it cut off the log from entry on (foreign bytes at the
// end, "<log>.foreign-<offset>"), in words, or nothing.
std::string keptText(const char* path, std::int64_t entry) {
    // The name is looked up with the path as given, and only the words shown are escaped: escaping
    // first could look for another file. The offset is formed as in entriesText, so the name
    // agrees with the byte told in the same finding.
    std::string kept = formatted("%s.foreign-%lld", path, static_cast<Ll>(entry) * EntrySize);
    if (platform.pathKind(kept.c_str()) != OsPathKind::regular) return "";
    return " (check --repair kept the bytes from there in " + safe(kept.c_str()) + ")";
}

// Words one finding, without the log's name or a line end, which textReport adds. Which fields of
// the finding are read depends on its kind; within is used for sealTooOld alone, and path for
// logShorter alone, to look for the kept bytes.
std::string findingText(const VerifyKey* key, const char* path, const Finding* f,
                        std::int64_t within) {
    // There is no default case, so a compiler that warns about switches can name a FindingKind
    // added without words here. A new kind needs a key in findingKey too.
    switch (f->kind) {
    case FindingKind::noSeals:
        return "has no seals at all";
    case FindingKind::sealsNotAFile:
        return "its seals file is no file of its own (a link, a FIFO or a folder): no seal read";
    case FindingKind::sealGarbage:
        return formatted("the seals file holds no seal at byte %lld: it was changed there, and "
                         "the seals after it are not read",
                         static_cast<Ll>(f->sealsOffset));
    case FindingKind::sealTorn:
        return formatted("the last seal, at byte %lld of the seals file, is cut short",
                         static_cast<Ll>(f->sealsOffset));
    case FindingKind::sealOtherKey:
        return sealText(f) + " is not of this verification key: another key's, or changed";
    case FindingKind::sealForged:
        return sealText(f) + ": its signature does not hold, it was changed";
    case FindingKind::chainBroken:
        return sealText(f) + " does not follow the seal before it: a seal is missing, moved or "
                             "of another log";
    case FindingKind::sealOtherFile:
        return sealText(f) + " belongs to another seals file of the chain or another place";
    case FindingKind::intervalsMissing:
        // intervalTo is included in the range: 5 to 5 is one interval and gets the singular words,
        // 5 to 7 is told from the start of 5 to the end of 7.
        if (f->intervalTo == f->interval) return intervalText(key, f->interval) + " has no seal";
        return formatted("intervals %lld to %lld (%s to %s) have no seal",
                         static_cast<Ll>(f->interval), static_cast<Ll>(f->intervalTo),
                         instantText(intervalStart(key, f->interval)).c_str(),
                         instantText(intervalEnd(key, f->intervalTo)).c_str());
    case FindingKind::intervalBack:
        return sealText(f) + " comes after a later interval's: seals reordered or repeated";
    case FindingKind::entriesUncovered:
        return entriesText(f->entry, f->count) + ": covered by no seal, before " + sealText(f);
    case FindingKind::entriesTwice:
        return sealText(f) + " covers " + entriesText(f->entry, f->count) +
               " again, which the seal before covered";
    case FindingKind::logShorter:
        return "the log is cut shorter than its seals: " + entriesText(f->entry, f->count) + ", " +
               intervalText(key, f->interval) + ", are gone" + keptText(path, f->entry);
    case FindingKind::entryChanged:
        return entriesText(f->entry, f->count) + ", " + intervalText(key, f->interval) +
               ": changed after " + (f->count > 1 ? "they were" : "it was") + " sealed";
    case FindingKind::entryRemoved:
        // Two numberings meet here: sealedAs is where the entries stood when sealed, entry is the
        // place in the log as it is now before which they are missing. With sealedAs 40 and a
        // count of 3 it reads "entries sealed as 40 to 42". The strings behind the c_str() calls
        // live until the whole return expression is done, so the pointers hold while formatted
        // reads them.
        return formatted("%s sealed as %s, ", f->count > 1 ? "entries" : "the entry",
                         f->count > 1 ? formatted("%lld to %lld", static_cast<Ll>(f->sealedAs),
                                                  static_cast<Ll>(f->sealedAs + f->count - 1))
                                            .c_str()
                                      : formatted("%lld", static_cast<Ll>(f->sealedAs)).c_str()) +
               intervalText(key, f->interval) +
               formatted(": removed after sealing, before byte %lld",
                         static_cast<Ll>(f->entry) * EntrySize);
    case FindingKind::entryInserted:
        return entriesText(f->entry, f->count) + ", within " + intervalText(key, f->interval) +
               ": put in after sealing";
    case FindingKind::entryMoved:
        // The count is given as 1 whatever the finding holds, as the words tell of a single entry
        // and its single former place.
        return entriesText(f->entry, 1) +
               formatted(", sealed as entry %lld in ", static_cast<Ll>(f->sealedAs)) +
               intervalText(key, f->interval) + ": moved after sealing";
    case FindingKind::entriesDiffer:
        return entriesText(f->entry, f->count) + ", " + intervalText(key, f->interval) +
               ": not what was sealed";
    case FindingKind::sealTooOld:
        return formatted("the last seal is older than %lld s", static_cast<Ll>(within));
    }
    // Reached only by a value that is none of the kinds above.
    return "";
}

// The kind's number is the index into Keys, so the names must stand in the order in which
// FindingKind declares its kinds, one for each. A kind put in the middle of the enum without its
// name at the same place would shift the names after it.
const char* findingKey(FindingKind kind) {
    static const char* const Keys[] = {
        "no_seals",          "seals_not_a_file", "seal_garbage",      "seal_torn",
        "seal_other_key",    "seal_forged",      "chain_broken",      "seal_other_file",
        "intervals_missing", "interval_back",    "entries_uncovered", "entries_twice",
        "log_shorter",       "entry_changed",    "entry_removed",     "entry_inserted",
        "entry_moved",       "entries_differ",   "seal_too_old"};
    return Keys[static_cast<int>(kind)];
}

std::string jsonText(const char* text) {
    std::size_t length = std::strlen(text);
    std::string out(6 * length + 1, '\0');
    char* end =
        putJsonText(reinterpret_cast<const unsigned char*>(text), length, false, out.data());
    out.resize(static_cast<std::size_t>(end - out.data()));
    return "\"" + out + "\"";
}

// Findings come first, one to a line with the log's name before each, then the number of those not
// listed, then one summary line.
std::string textReport(const VerifyKey* key, const char* path, const LogVerdict* v,
                       std::int64_t within) {
    // Escaped once for all the lines; findingText still gets the path as it was given, since
    // keptText looks for a file by it.
    std::string name = safe(path);
    std::string out;
    for (std::size_t i = 0; i < v->findingCount; ++i)
        out += name + ": " + findingText(key, path, &v->findings[i], within) + "\n";
    if (v->moreFindings > 0)
        out += name + formatted(": and %lld findings more\n", static_cast<Ll>(v->moreFindings));
    // Without a seal there is no first or last interval and no time of a last seal to tell, so the
    // whole summary is left out; jsonReport leaves out the same fields.
    if (v->seals > 0) {
        out += name + formatted(": %lld of %lld sealed entries intact in %lld seal%s of ",
                                static_cast<Ll>(v->intact), static_cast<Ll>(v->sealed),
                                static_cast<Ll>(v->seals), v->seals == 1 ? "" : "s");
        // One interval is named once: 4 and 4 give "interval 4", 4 and 9 give "intervals 4 to 9".
        // The summary goes on in the same line until the line end added last.
        out += v->firstInterval == v->lastInterval
                   ? formatted("interval %lld", static_cast<Ll>(v->firstInterval))
                   : formatted("intervals %lld to %lld", static_cast<Ll>(v->firstInterval),
                               static_cast<Ll>(v->lastInterval));
        out +=
            formatted(", sealed up to %s", instantText(intervalEnd(key, v->lastInterval)).c_str());
        out += formatted("; %lld not sealed yet (last seal %s)", static_cast<Ll>(v->unsealed),
                         instantText(v->lastSealedAt).c_str());
        out += v->fromEarlierFile ? "; its chain goes on from an earlier file, not given\n" : "\n";
    }
    // A note and not a finding: verifyCommand sets the status from the findings, so this line does
    // not change it.
    if (v->compressed && !v->inflatedWhole)
        out += name + ": its gzip data ends in damage; the entries before it were verified\n";
    return out;
}

// Forms one object on one line, its line end included, so that the output for several logs can be
// read line by line. Fields that do not apply are left out and not written as null, so a reader
// has to expect them missing.
std::string jsonReport(const VerifyKey* key, const char* path, const LogVerdict* v,
                       std::int64_t within) {
    std::string out = "{\"log\":" + jsonText(path);
    out += formatted(",\"intact\":%s,\"entries\":%lld,\"sealed\":%lld,\"sealed_intact\":%lld,"
                     "\"seals\":%lld,\"not_sealed_yet\":%lld",
                     v->findingCount == 0 ? "true" : "false", static_cast<Ll>(v->entries),
                     static_cast<Ll>(v->sealed), static_cast<Ll>(v->intact),
                     static_cast<Ll>(v->seals), static_cast<Ll>(v->unsealed));
    if (v->seals > 0)
        out += formatted(",\"first_interval\":%lld,\"last_interval\":%lld,\"sealed_up_to\":\"%s\","
                         "\"last_seal\":\"%s\"",
                         static_cast<Ll>(v->firstInterval), static_cast<Ll>(v->lastInterval),
                         instantText(intervalEnd(key, v->lastInterval)).c_str(),
                         instantText(v->lastSealedAt).c_str());
    out += formatted(",\"from_earlier_file\":%s", v->fromEarlierFile ? "true" : "false");
    if (v->compressed)
        out += formatted(",\"compressed\":true,\"inflated_whole\":%s",
                         v->inflatedWhole ? "true" : "false");
    out += ",\"findings\":[";
    for (std::size_t i = 0; i < v->findingCount; ++i) {
        const Finding* f = &v->findings[i];
        out += i > 0 ? "," : "";
        out += formatted("{\"kind\":\"%s\"", findingKey(f->kind));
        // In a finding -1 marks a place that does not apply. Entry 0 is a real place, the log's
        // first, so the test is for 0 or more and not for being other than 0.
        if (f->entry >= 0)
            out += formatted(",\"entry\":%lld,\"offset\":%lld,\"count\":%lld",
                             static_cast<Ll>(f->entry), static_cast<Ll>(f->entry) * EntrySize,
                             static_cast<Ll>(f->count));
        if (f->sealedAs >= 0) out += formatted(",\"sealed_as\":%lld", static_cast<Ll>(f->sealedAs));
        // The end is that of the last interval when the finding spans several: 5 with an
        // intervalTo of 7 gives the start of 5 and the end of 7, and with no intervalTo the end of
        // 5.
        if (f->interval >= 0)
            out += formatted(
                ",\"interval\":%lld,\"interval_start\":\"%s\",\"interval_end\":\"%s\"",
                static_cast<Ll>(f->interval), instantText(intervalStart(key, f->interval)).c_str(),
                instantText(intervalEnd(key, f->intervalTo >= 0 ? f->intervalTo : f->interval))
                    .c_str());
        if (f->intervalTo >= 0)
            out += formatted(",\"interval_to\":%lld", static_cast<Ll>(f->intervalTo));
        if (f->sealsOffset >= 0)
            out += formatted(",\"seals_offset\":%lld", static_cast<Ll>(f->sealsOffset));
        // The same name as keptText forms, but given as a JSON string of the path itself and
        // without the escapes for a terminal, so that a program can open it.
        if (f->kind == FindingKind::logShorter) {
            std::string kept =
                formatted("%s.foreign-%lld", path, static_cast<Ll>(f->entry) * EntrySize);
            if (platform.pathKind(kept.c_str()) == OsPathKind::regular)
                out += ",\"kept_in\":" + jsonText(kept.c_str());
        }
        if (f->kind == FindingKind::sealTooOld)
            out += formatted(",\"within_seconds\":%lld", static_cast<Ll>(within));
        out += "}";
    }
    out += formatted("],\"more_findings\":%lld}\n", static_cast<Ll>(v->moreFindings));
    return out;
}

} // namespace

int verifyCommand(int argc, char** argv) {
    // The null third field makes getopt_long return the fourth, the code that takeVerifyOption
    // switches on; the entry of zeros ends the table.
    static constexpr struct option Options[] = {
        {"verify-key", required_argument, nullptr, keyOption},
        {"json", no_argument, nullptr, jsonOption},
        {"require-sealed-within", required_argument, nullptr, withinOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    static constexpr CommandLine Line = {.name = "verify",
                                         .usage = VerifyUsage,
                                         .shortOptions = "hV",
                                         .longOptions = Options,
                                         .take = takeVerifyOption,
                                         .optionsTaken = checkVerifyChoice};
    VerifyChoice choice;
    ParsedLine parsed{};
    // When the parser has ended the command itself, its status is the answer and choice is not to
    // be used.
    if (parseCommandLine(&Line, argc, argv, &choice, nullptr, &parsed) == OptionsEnd::ended)
        return parsed.status;
    // Comes before the key and the logs, so that none of them is read when the library cannot be
    // used.
    if (!startSealCrypto()) {
        complain(ProgramName, "libgcrypt is older than the one tallyset was built with");
        return StatusUnreadable;
    }
    VerifyKey key;
    if (!loadVerifyKey(choice.keyText, &key)) return StatusKey;
    // Carries the state of the chain from one log to the next, so it is made once, outside the
    // loop; a fresh one for each log would check each as a chain of its own.
    ChainCursor cursor{};
    // Static keeps it off the stack. Each verifyLog writes to the same one, so nothing of a log's
    // verdict may be needed after its turn in the loop.
    static LogVerdict verdict;
    int status = StatusOk;
    // Taken once before the logs are read, so that the time spent verifying does not add to the
    // age of the last seal.
    std::int64_t now = platform.currentInstant();
    for (int i = 0; i < parsed.logCount; ++i) {
        const char* path = parsed.logs[i];
        // A name refused or a log that cannot be read does not stop the run: the logs after it are
        // still verified, and the status keeps the worst met so far.
        if (!namesLogOrComplain(path)) {
            status = worseStatus(status, StatusUnreadable);
            continue;
        }
        verifyLog(&key, path, &cursor, &verdict);
        if (verdict.unreadable) {
            // A verdict may be unreadable with no error number; a general input/output error is
            // then told, so that the complaint has a cause to name.
            complainOfError(path, verdict.error != 0 ? verdict.error : osError.io);
            status = worseStatus(status, StatusUnreadable);
            continue;
        }
        // The last log of the chain holds its newest seal.
        if (choice.within > 0 && i == parsed.logCount - 1 &&
            (verdict.seals == 0 || now - verdict.lastSealedAt > choice.within)) {
            // The places set to -1 keep jsonReport from writing an entry, an interval or a seal
            // for it. It is added before the report is formed, so that it is both printed and
            // counted in the status below.
            Finding old{FindingKind::sealTooOld, -1, 0, -1, -1, -1, -1};
            addFinding(&verdict, &old);
        }
        std::string report = choice.json ? jsonReport(&key, path, &verdict, choice.within)
                                         : textReport(&key, path, &verdict, choice.within);
        // A report that cannot be written ends the run with StatusOutput, whatever was found
        // before, as the reader would not see the rest.
        if (!printResult(report.c_str())) {
            complain(StandardOutputName, "write error");
            return StatusOutput;
        }
        if (verdict.findingCount > 0 || verdict.moreFindings > 0)
            status = worseStatus(status, StatusProblem);
    }
    return status;
}
