// tallyset ship: follows a log and sends each chosen entry to a collector over RELP, saving
// the cursor only for entries the collector has acknowledged.
#include "shipper.h"

#include "codepage.h"
#include "filteroptions.h"
#include "logargs.h"
#include "options.h"
#include "pattern.h"
#include "start.h"
#include "status.h"
#include "stdinlog.h"

#include "allocation.h"
#include "cipher.h"
#include "frame.h"
#include "platform.h"
#include "secretfile.h"
#include "stopsignal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

// The values start at 256, above any character code, so what getopt_long returns for --to can't be
// taken for a short letter such as 'n' (110). A new long option without a letter needs a value of
// its own here, a row in ShipOwnRows and a case in takeShipOption.
constexpr int ToOption = 256; // the long options without a letter
constexpr int CursorFileOption = 257;
constexpr int TlsOption = 258;
constexpr int CaOption = 259;
constexpr int CertOption = 260;
constexpr int KeyOption = 261;
constexpr int FromStartOption = 262;
constexpr int FacilityOption = 263;
constexpr int PriorityOption = 264;
constexpr int WindowOption = 265;
constexpr int AckTimeoutOption = 266;

// ShipUsage spells out 8192, 100000 and the default of 10 seconds, and the refusals in
// takeShipOption spell out 100000 and 3600, so a change here has to be carried into those texts by
// hand. The default timeout is in milliseconds, its upper bound in seconds.
constexpr std::size_t DefaultWindow = 8192;
constexpr std::size_t MostWindow = 100000;
constexpr int DefaultAckTimeoutMs = 10000;
constexpr int MostAckTimeoutS = 3600;

// FilterHelp stands in the middle of the options list: the first literal ends with ship's own
// options, and the second goes on with -v, -h and -V before it turns to the message format. Text
// added to either end has to keep the list whole.
constexpr auto ShipUsage = joinTexts(
    "Usage:\n"
    " tallyset ship --to <host:port> --cursor-file <file> [options] <log>\n"
    "\n"
    "Follow the log as show --follow does (across rotations, through the rotation\n"
    "journal) and send each chosen entry to a collector (rsyslog's imrelp) as one\n"
    "RFC 5424 message over RELP. The cursor file is saved only for entries the\n"
    "collector has acknowledged; the next run goes on after them. Runs until stopped.\n"
    "\n"
    "Options:\n"
    "     --to <host:port>    the collector ([address]:port for IPv6)\n"
    "     --cursor-file <file>\n"
    "                         where the place after the acknowledged entries is kept\n"
    "                         (made when missing; one run at a time)\n"
    "     --from-start        a new cursor begins at the log's start (the default)\n"
    " -n, --lines <N>         a new cursor begins with the last N chosen entries\n"
    "     --tls               speak TLS to the collector (needs --ca)\n"
    "     --ca <file>         the CA certificates (PEM) the collector's must lead to\n"
    "     --cert <file>       this client's certificate (PEM), with --key\n"
    "     --key <file>        its private key (PEM)\n"
    "     --facility <name>   kern, user, mail, daemon, auth, syslog, lpr, news,\n"
    "                         uucp, cron, authpriv, ftp, local0 to local7; default\n"
    "                         user\n"
    "     --priority <name>   emerg, alert, crit, err, warning, notice, info, debug;\n"
    "                         default notice\n"
    "     --window <N>        entries held until acknowledged and saved (1 to 100000,\n"
    "                         default 8192): a killed run sends at most these again\n"
    "     --ack-timeout <s>   the longest wait for an acknowledgement before the\n"
    "                         connection is dropped and tried again; a stop waits\n"
    "                         this long at most (default 10)\n",
    FilterHelp,
    " -v, --invert-match      entries whose message matches no --grep\n"
    " -h, --help              display this help\n"
    " -V, --version           display version\n"
    "\n"
    "Each message: <PRI>1 TIMESTAMP HOSTNAME marklet - - [marklet@32473 login=\"...\"\n"
    "node=\"...\" id=\"GENERATION.NUMBER\"] MESSAGE; the same entry gives the same bytes,\n"
    "so a collector can drop a second copy by its id. When the collector is away,\n"
    "refuses, stalls or fails, ship says so once, tries again with waits up to 30 s\n"
    "and sends again every entry not acknowledged; it never skips one.\n"
    "\n"
    "Examples:\n"
    " tallyset ship --to logs.example.net:2514 --cursor-file ship.cursor apps.log\n"
    " tallyset ship --to logs:6514 --tls --ca ca.pem --cursor-file c apps.log -g fail\n"
    "\n"
    "Exit status: 0 stopped by a signal once every acknowledged entry was saved, 2\n"
    "command-line error, 3 the log or the cursor cannot be read or written, 5 the key\n"
    "setting is refused.\n");

// What the command line gives beyond the filter.
struct ShipChoice {
    // The text pointers hold the argument as it was handed over, not a copy, so the argument
    // strings have to outlive the run. Null means the option was not given, which is what the
    // checks in runShip look for.
    const char* to;
    const char* cursor;
    bool tls;
    const char* ca;
    const char* cert;
    const char* key;
    bool fromStart;
    bool haveLines;
    std::int64_t lines;
    // Kept until prepareGreps runs after the whole line is read, so -F counts for each --grep,
    // whether it comes before or after it.
    bool fixed;
    int facility;
    int severity;
    std::size_t window;
    int ackTimeoutMs;
    ShowFilter* filter;
};

// A number from 1 to most; false for anything else.
bool parseCount(const char* text, std::int64_t most, std::int64_t* value) {
    // Only digits pass, so a sign, a space or a trailing letter refuses the whole text. The bound
    // is tested after each digit: with most 65535, "65536" grows to 6553, then to 65536, and is
    // refused there. Leading zeros are harmless: "0080" gives 80.
    std::int64_t n = 0;
    if (*text == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        n = n * 10 + (*c - '0');
        if (n > most) return false;
    }
    *value = n;
    // "0" or "00" gets as far as this line and is refused, with *value already set to 0. The other
    // refusals leave *value as it was, so a caller may use it only after true.
    return n > 0;
}

// Stores one option at a time in the ShipChoice that runShip hands to parseCommandLine as context.
// A repeated option overwrites the earlier one. Rules between options, such as --ca needing --tls,
// are left to runShip, because the options may come in any order. A code without a case is
// answered with unknown.
OptionTake takeShipOption(void* context, int option, const char* argument) {
    auto* choice = static_cast<ShipChoice*>(context);
    // The numbers are syslog's facility codes, which runShip multiplies by 8 for the message
    // priority. 12 to 15 have no word here, so the local facilities begin at 16.
    static constexpr WordChoice<int> Facilities[] = {
        {"kern", 0},      {"user", 1},    {"mail", 2},    {"daemon", 3},  {"auth", 4},
        {"syslog", 5},    {"lpr", 6},     {"news", 7},    {"uucp", 8},    {"cron", 9},
        {"authpriv", 10}, {"ftp", 11},    {"local0", 16}, {"local1", 17}, {"local2", 18},
        {"local3", 19},   {"local4", 20}, {"local5", 21}, {"local6", 22}, {"local7", 23}};
    // Severities have to stay within 0 to 7: runShip adds them to facility * 8, and an 8 would
    // spill over into the next facility.
    static constexpr WordChoice<int> Severities[] = {{"emerg", 0}, {"alert", 1},   {"crit", 2},
                                                     {"err", 3},   {"warning", 4}, {"notice", 5},
                                                     {"info", 6},  {"debug", 7}};
    std::int64_t value = 0;
    switch (option) {
    case ToOption:
        choice->to = argument;
        return OptionTake::taken;
    case CursorFileOption:
        choice->cursor = argument;
        return OptionTake::taken;
    case TlsOption:
        choice->tls = true;
        return OptionTake::taken;
    case CaOption:
        choice->ca = argument;
        return OptionTake::taken;
    case CertOption:
        choice->cert = argument;
        return OptionTake::taken;
    case KeyOption:
        choice->key = argument;
        return OptionTake::taken;
    case FromStartOption:
        choice->fromStart = true;
        return OptionTake::taken;
    case 'n':
        // parseCount refuses zero, yet zero is a valid number of last entries, so it is let
        // through by its exact text. "00" is not that text and is refused.
        if (std::strcmp(argument, "0") == 0) {
            value = 0;
        } else if (!parseCount(argument, INT64_MAX / 10, &value)) {
            return refuseArgument(argument, "not a number of entries for --lines");
        }
        choice->lines = value;
        choice->haveLines = true;
        return OptionTake::taken;
    case 'F':
        choice->fixed = true;
        return OptionTake::taken;
    case 'v':
        // Goes straight into the filter, not into ShipChoice; runShip checks after the parse that
        // there is a --grep to invert.
        choice->filter->invert = true;
        return OptionTake::taken;
    case FacilityOption:
        return chooseWord(argument, Facilities, &choice->facility)
                   ? OptionTake::taken
                   : refuseArgument(argument, "not a syslog facility (user, daemon, local0 "
                                              "to local7, ...)");
    case PriorityOption:
        return chooseWord(argument, Severities, &choice->severity)
                   ? OptionTake::taken
                   : refuseArgument(argument, "not a syslog priority (emerg, alert, crit, err, "
                                              "warning, notice, info or debug)");
    case WindowOption:
        if (!parseCount(argument, MostWindow, &value))
            return refuseArgument(argument, "not a window of 1 to 100000 entries");
        choice->window = static_cast<std::size_t>(value);
        return OptionTake::taken;
    case AckTimeoutOption:
        if (!parseCount(argument, MostAckTimeoutS, &value))
            return refuseArgument(argument, "not a timeout of 1 to 3600 seconds");
        // The product is at most 3600 * 1000 = 3600000, so it fits an int.
        choice->ackTimeoutMs = static_cast<int>(value * 1000);
        return OptionTake::taken;
    default:
        return OptionTake::unknown;
    }
}

// A null flag makes getopt_long return the last column, so "lines" arrives as 'n' and shares the
// case of -n. There is no all-zero end row here, and getopt_long needs one, so this array is not
// to be passed on by itself, only as joined in ShipOptionRows.
constexpr struct option ShipOwnRows[] = {
    {"to", required_argument, nullptr, ToOption},
    {"cursor-file", required_argument, nullptr, CursorFileOption},
    {"tls", no_argument, nullptr, TlsOption},
    {"ca", required_argument, nullptr, CaOption},
    {"cert", required_argument, nullptr, CertOption},
    {"key", required_argument, nullptr, KeyOption},
    {"from-start", no_argument, nullptr, FromStartOption},
    {"lines", required_argument, nullptr, 'n'},
    {"facility", required_argument, nullptr, FacilityOption},
    {"priority", required_argument, nullptr, PriorityOption},
    {"window", required_argument, nullptr, WindowOption},
    {"ack-timeout", required_argument, nullptr, AckTimeoutOption},
    {"invert-match", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
};
constexpr auto ShipOptionRows = joinOptions(FilterOptionRows, ShipOwnRows);
// The colon after n means that -n takes an argument; the other three take none. A letter used as a
// value in ShipOwnRows has to be listed here too for its short form to work.
constexpr auto ShipShortOptions = joinTexts(FilterShortOptions, "n:vhV");
constexpr CommandLine ShipLine = {.name = "ship",
                                  .usage = ShipUsage.text,
                                  .shortOptions = ShipShortOptions.text,
                                  .longOptions = ShipOptionRows.data(),
                                  .take = takeShipOption,
                                  .takesFilter = true,
                                  .namesNeeded = 1,
                                  .wrongNames = "ship: ship follows one log"};

// Splits HOST:PORT (or [ADDRESS]:PORT) into host and port, each NUL-ended in its room. false
// when it is not of that form or the port is no number of 1 to 65535.
bool splitTarget(const char* to, char* host, std::size_t hostRoom, char* port,
                 std::size_t portRoom) {
    // The last colon divides host from port, so the colons inside a bracketed address do no harm:
    // in "[::1]:2514" it is the one before 2514, and the host becomes "::1" without its brackets.
    const char* colon = std::strrchr(to, ':');
    if (colon == nullptr) return false;
    const char* start = to;
    const char* end = colon;
    if (*to == '[') {
        if (colon == to || colon[-1] != ']') return false;
        start = to + 1;
        // end is exclusive, so it points at the closing bracket itself and leaves it out of the
        // host.
        end = colon - 1;
    } else if (std::memchr(to, ':', static_cast<std::size_t>(colon - to)) != nullptr) {
        return false; // an IPv6 address goes in brackets
    }
    // The lengths are tested before anything is copied, and room is kept for the ending NUL: with
    // runShip's buffers a host has at most 255 bytes and a port text at most 7. "[]:2514" and
    // ":2514" fail on the empty host. host and port are written only when every test has passed.
    auto length = static_cast<std::size_t>(end - start);
    std::int64_t number = 0;
    if (length == 0 || length >= hostRoom || std::strlen(colon + 1) >= portRoom ||
        !parseCount(colon + 1, 65535, &number))
        return false;
    std::memcpy(host, start, length);
    host[length] = '\0';
    // The port is written from the number rather than copied, so "0514" is handed on as "514".
    std::snprintf(port, portRoom, "%lld", static_cast<long long>(number));
    return true;
}

// Whether a file given for TLS can be read: complained of when not.
bool readableOrComplain(const char* path) {
    // The test is of what stands at the path, not of its content, and any answer but 1 counts as a
    // refusal.
    if (platform.isRegularFile(path) == 1) return true;
    complain(path, "cannot be read as a file (TLS)");
    return false;
}

// The longest private key file taken: a PEM RSA key of 16384 bits is about 12 KiB.
constexpr std::size_t MaxClientKeySize = std::size_t{64} * 1024;

// Reads the TLS client's private key, a secret kept as a sealing key is: its owner's alone, a
// regular file not reached through a symbolic link. Its content is never printed; a refusal is
// said in words.
bool readClientKeyOrComplain(const char* path, unsigned char* into, std::size_t* length) {
    int error = 0;
    // Only a key that was taken returns from inside the switch. Every refusal breaks out of it
    // after its message and so reaches the erasing below.
    switch (readSecretFile(path, into, MaxClientKeySize, length, &error)) {
    case SecretFile::taken:
        return true;
    case SecretFile::missing:
        complain(path, "is not there; --key names this client's private key");
        break;
    case SecretFile::link:
        complain(path, "is a symbolic link; a private key is a file of its own");
        break;
    case SecretFile::notAFile:
        complain(path, "is no regular file, so no private key");
        break;
    case SecretFile::shared:
        complain(path, "may be read or written by someone but its owner, or is another user's; "
                       "a private key is its owner's alone (mode 600)");
        break;
    case SecretFile::tooLarge:
        complain(path, "is larger than any private key");
        break;
    case SecretFile::unreadable:
        // When no error number came with the failure, the general input/output error stands in, so
        // that the message still gives a cause.
        complainOfError(path, error != 0 ? error : osError.io);
        break;
    }
    // The whole room is erased, not just *length bytes, so a partly read key does not stay behind.
    // The buffer therefore has to be MaxClientKeySize bytes long; it still belongs to the caller,
    // who releases it.
    eraseSecret(into, MaxClientKeySize);
    return false;
}

// Goes from the command line to a running shipper: parse, check the options against each other,
// prepare the patterns, check the files, load the keys, fill in ShipSettings, prepare TLS, then
// run. Each step that fails has its message and returns its own status, so nothing is sent unless
// all of them passed. The settings point at locals of this function, so nothing may use them after
// it returns.
int runShip(ShowFilter* filter, int argc, char** argv) {
    ShipChoice choice{};
    // The defaults have to be in place before the parse, which only overwrites what the line
    // gives. Facility 1 and severity 5 are user and notice, as the help says.
    choice.facility = 1;
    choice.severity = 5;
    choice.window = DefaultWindow;
    choice.ackTimeoutMs = DefaultAckTimeoutMs;
    choice.filter = filter;
    ParsedLine parsed{};
    if (parseCommandLine(&ShipLine, argc, argv, &choice, filter, &parsed) == OptionsEnd::ended)
        return parsed.status;
    // The conditions form one chain, so only the first broken rule is reported. splitTarget does
    // its work inside a condition: host and port are filled only when the chain gets past it, and
    // they may be used only after wrong was found to be null.
    const char* wrong = nullptr;
    char host[256];
    char port[8];
    if (choice.to == nullptr)
        wrong = "ship: --to names the collector (host:port)";
    else if (!splitTarget(choice.to, host, sizeof host, port, sizeof port))
        wrong = "ship: --to takes host:port, [address]:port for IPv6, the port 1 to 65535";
    else if (choice.cursor == nullptr)
        wrong = "ship: --cursor-file is needed: it keeps what the collector acknowledged";
    else if (choice.fromStart && choice.haveLines)
        wrong = "ship: --from-start or --lines, not both";
    else if (!choice.tls &&
             (choice.ca != nullptr || choice.cert != nullptr || choice.key != nullptr))
        wrong = "ship: --ca, --cert and --key go with --tls";
    else if (choice.tls && !relpTlsBuilt())
        wrong = "ship: --tls: this build of tallyset has no TLS (the Windows build is made "
                "without GnuTLS); ship over a TLS tunnel or from a Linux host";
    else if (choice.tls && choice.ca == nullptr)
        wrong = "ship: --tls needs --ca, the certificates the collector's must lead to";
    else if ((choice.cert == nullptr) != (choice.key == nullptr))
        wrong = "ship: --cert and --key go together";
    else if (filter->invert && filter->grepCount == 0)
        wrong = "ship: --invert-match needs a --grep";
    else if (isStandardInputPath(parsed.logs[0]))
        wrong = "ship: ship follows a log file, not standard input";
    if (wrong != nullptr) return refuseCommandLine("ship", wrong);
    if (!prepareGreps(filter, choice.fixed)) return StatusUsage;
    if (choice.tls && (!readableOrComplain(choice.ca) ||
                       (choice.cert != nullptr && !readableOrComplain(choice.cert))))
        return StatusUsage;
    // The cursor file is written during the run, so it is compared with the followed log before
    // anything is stored there.
    if (outputIsALog(choice.cursor, const_cast<const char* const*>(parsed.logs), 1))
        return StatusUsage;
    // Has to come before makeKeyStream below, which works from the key that cipherKey() gives.
    if (!loadKeyOrComplain()) return StatusKey;
    if (!loadCodePageOrComplain()) return StatusUsage;
    // The client's key is read last, and held only until TLS has taken it.
    unsigned char* clientKey = nullptr;
    std::size_t clientKeyLength = 0;
    if (choice.key != nullptr) {
        clientKey = static_cast<unsigned char*>(platform.allocate(MaxClientKeySize));
        if (clientKey == nullptr) {
            complain(ProgramName, "out of memory");
            return StatusUnreadable;
        }
        if (!readClientKeyOrComplain(choice.key, clientKey, &clientKeyLength)) {
            // readClientKeyOrComplain has erased the buffer by now, so releasing it is all that is
            // left to do.
            platform.release(clientKey);
            return StatusKey;
        }
    }

    CursorFile cursor{};
    cursor.path = choice.cursor;
    ShipSettings settings{};
    settings.path = parsed.logs[0];
    settings.collector = choice.to;
    // host and port are the parts splitTarget made, while settings.collector keeps the text as it
    // was typed. The key pointer in here is good only until the TLS block below releases the
    // buffer.
    settings.target = RelpTarget{
        host, port, choice.tls, {choice.ca, choice.cert, clientKey, clientKeyLength, host}};
    settings.filter = filter;
    makeKeyStream(cipherKey(), &settings.key);
    // The PRI number of a syslog message: user and notice give 1 * 8 + 5 = 13, and local7 with
    // debug gives the highest, 23 * 8 + 7 = 191.
    settings.head.priority = choice.facility * 8 + choice.severity;
    settings.head.key = &settings.key;
    char name[MaxSyslogHostLength + 1] = "";
    // A host name that cannot be had does not stop the run; the buffer is made an empty string
    // again, in case the failed call left something in it.
    if (platform.hostName(name, sizeof name) != 0) name[0] = '\0';
    setSyslogHost(&settings.head, name);
    settings.cursor = &cursor;
    settings.window = choice.window;
    settings.ackTimeoutMs = choice.ackTimeoutMs;
    // --from-start and no option at all both end up as AllLines; fromStart itself serves only the
    // check against --lines.
    settings.lines = choice.haveLines ? choice.lines : AllLines;
    if (choice.tls) {
        char problem[300];
        bool prepared = prepareRelpTls(&settings.target.tlsSettings, problem, sizeof problem);
        // Erased and released before the result is looked at, so that success and failure both
        // pass through here. prepareRelpTls must have taken what it needs from the key by then.
        // Since --key is refused without --tls, this block is reached whenever a buffer was
        // allocated.
        eraseSecret(clientKey, MaxClientKeySize);
        platform.release(clientKey);
        if (!prepared) {
            complain(choice.to, problem);
            return StatusUsage;
        }
    }
    // A shipper runs until it is stopped: a stop signal ends it once the answers to what it
    // sent are in (or the answer timeout has passed) and the cursor is saved.
    platform.catchStopSignals(noteStopSignal);
    int status = runShipper(&settings);
    releaseRelpTls();
    return status;
}

} // namespace

// Owns the filter's three arrays around runShip, which can then return from anywhere without
// releasing them. Each has argc + 1 slots, so the room is never zero and has a slot for every word
// of the line; an option that stored several values from one word would need more.
int shipCommand(int argc, char** argv) {
    ShowFilter filter{};
    const std::size_t room = static_cast<std::size_t>(argc) + 1;
    filter.users = static_cast<const char**>(allocateZeroed(room, sizeof(const char*)));
    filter.nodes = static_cast<NodeAddressText*>(allocateZeroed(room, sizeof(NodeAddressText)));
    filter.greps = static_cast<ShowFilter::Grep*>(allocateZeroed(room, sizeof(ShowFilter::Grep)));
    int status = StatusUnreadable;
    if (filter.users == nullptr || filter.nodes == nullptr || filter.greps == nullptr)
        complain(ProgramName, "out of memory");
    else
        status = runShip(&filter, argc, argv);
    // The greps are released through the filter first, then the array that holds them; the other
    // way round would read released memory. The test covers the case where that array was never
    // allocated.
    if (filter.greps != nullptr) releaseGreps(&filter);
    platform.release(static_cast<void*>(filter.users));
    platform.release(static_cast<void*>(filter.nodes));
    platform.release(filter.greps);
    // Only a run that ended well is finished by the signal that stopped it. After a failure the
    // status is returned even if a signal came too, so the caller still learns of the failure.
    if (int signal = stopSignalSeen(); signal != 0 && status == StatusOk)
        platform.endBySignal(signal);
    return status;
}
