// The RELP client (relpclient.h).
#include "relpclient.h"

#include "platform.h"
#include "stopsignal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// What the client offers in its open: the protocol's version, who it is, the one command.
constexpr char OpenOffers[] = "relp_version=0\nrelp_software=tallyset\ncommands=syslog";
// Room for what the collector sends: a response with its offers, several times over.
constexpr std::size_t InRoom = RelpMostReplyData + RelpFrameOverhead + std::size_t{64} * 1024;
// The most bytes handed to one send: a send over TLS that could not go is given again whole.
constexpr std::size_t SendPiece = std::size_t{16} * 1024;
// A wait for the next step looks for a stop signal this often.
constexpr int StopCheckMs = 100;

void setProblem(RelpProblem* problem, RelpTrouble what, int error, int code, const char* text,
                std::size_t length) {
    problem->what = what;
    problem->error = error;
    problem->code = code;
    if (length >= sizeof problem->text) length = sizeof problem->text - 1;
    // The collector's text is kept as bytes; the command escapes it for the terminal.
    if (text != nullptr) std::memcpy(problem->text, text, length);
    problem->text[text != nullptr ? length : 0] = '\0';
}

std::int64_t sendSome(RelpClient* client, const char* data, std::size_t count) {
    if (count > SendPiece) count = SendPiece;
    return client->tls != nullptr ? relpTlsSend(client->tls, data, count)
                                  : platform.socketSend(client->socket, data, count);
}

std::int64_t receiveSome(RelpClient* client, char* buffer, std::size_t count) {
    return client->tls != nullptr ? relpTlsReceive(client->tls, buffer, count)
                                  : platform.socketReceive(client->socket, buffer, count);
}

// The trouble of a failed TLS read or write, in its words, or of the socket's.
bool ioTrouble(RelpClient* client, RelpTrouble what, std::int64_t n, RelpProblem* problem) {
    if (client->tls != nullptr) {
        char text[sizeof problem->text];
        relpTlsProblem(client->tls, text, sizeof text);
        setProblem(problem, RelpTrouble::tls, 0, 0, text, std::strlen(text));
    } else {
        setProblem(problem, what, static_cast<int>(-n), 0, nullptr, 0);
    }
    dropRelp(client);
    return false;
}

// Sends what can go now; *moved when a byte went. false on trouble.
bool sendWaiting(RelpClient* client, bool* moved, RelpProblem* problem) {
    while (client->outSent < client->outHeld) {
        std::int64_t n =
            sendSome(client, client->out + client->outSent, client->outHeld - client->outSent);
        if (n == -osError.wouldBlock) break;
        if (n <= 0) return ioTrouble(client, RelpTrouble::send, n == 0 ? -osError.io : n, problem);
        client->outSent += static_cast<std::size_t>(n);
        *moved = true;
    }
    if (client->outSent == client->outHeld) client->outSent = client->outHeld = 0;
    return true;
}

// What the frames received answer: the open's response (openCode), responses to syslog frames
// (answered), the close's, a serverclose.
struct Reading {
    std::uint32_t open; // the open's number while its answer is awaited, else 0
    int openCode;
    bool offersSyslog;
    RelpAnswered answered;
    void* context;
};

// Whether the open's response offers the syslog command: a line "commands=" that names it.
bool offersSyslog(const RelpFrame* frame) {
    const char* data = frame->data;
    const char* end = data + frame->length;
    for (const char* line = data; line < end;) {
        const char* stop = static_cast<const char*>(std::memchr(line, '\n', end - line));
        if (stop == nullptr) stop = end;
        constexpr char Tag[] = "commands=";
        if (stop - line >= static_cast<std::ptrdiff_t>(sizeof Tag - 1) &&
            std::memcmp(line, Tag, sizeof Tag - 1) == 0) {
            for (const char* word = line + sizeof Tag - 1; word < stop;) {
                const char* comma = static_cast<const char*>(std::memchr(word, ',', stop - word));
                if (comma == nullptr) comma = stop;
                if (comma - word == 6 && std::memcmp(word, "syslog", 6) == 0) return true;
                word = comma + 1;
            }
        }
        line = stop + 1;
    }
    return false;
}

// Reads the whole frames received. false on trouble (the connection dropped).
bool readFrames(RelpClient* client, Reading* reading, RelpProblem* problem) {
    std::size_t at = 0;
    bool ok = true;
    while (at < client->inHeld) {
        RelpFrame frame{};
        std::size_t used = 0;
        RelpParse parse = parseRelpFrame(client->in + at, client->inHeld - at, &frame, &used);
        if (parse == RelpParse::incomplete) break;
        if (parse == RelpParse::malformed) {
            setProblem(problem, RelpTrouble::malformed, 0, 0, nullptr, 0);
            ok = false;
            break;
        }
        at += used;
        client->lastReplyMs = platform.monotonicMs();
        if (std::strcmp(frame.command, "serverclose") == 0) {
            setProblem(problem, RelpTrouble::serverClose, 0, 0, nullptr, 0);
            ok = false;
            break;
        }
        if (std::strcmp(frame.command, "rsp") != 0) {
            setProblem(problem, RelpTrouble::malformed, 0, 0, frame.command,
                       std::strlen(frame.command));
            ok = false;
            break;
        }
        const char* text = nullptr;
        std::size_t textLength = 0;
        int code = relpResponseCode(&frame, &text, &textLength);
        if (reading->open != 0 && frame.txnr == reading->open) {
            reading->open = 0;
            reading->openCode = code;
            reading->offersSyslog = code == 200 && offersSyslog(&frame);
            if (code != 200) {
                setProblem(problem, RelpTrouble::openRefused, 0, code, text, textLength);
                ok = false;
                break;
            }
            continue;
        }
        if (client->close != 0 && frame.txnr == client->close) {
            client->closeAnswered = true;
            continue;
        }
        if (code != 200) {
            setProblem(problem, RelpTrouble::errorReply, 0, code, text, textLength);
            ok = false;
            break;
        }
        if (reading->answered != nullptr) reading->answered(reading->context, frame.txnr);
    }
    if (!ok) {
        dropRelp(client);
        return false;
    }
    std::memmove(client->in, client->in + at, client->inHeld - at);
    client->inHeld -= at;
    return true;
}

// Receives what has come now and reads its frames; *moved when a byte came. false on trouble.
bool receiveWaiting(RelpClient* client, Reading* reading, bool* moved, RelpProblem* problem) {
    for (;;) {
        if (client->inHeld == client->inSize) {
            // A frame longer than any the client takes would have been refused as malformed.
            setProblem(problem, RelpTrouble::malformed, 0, 0, nullptr, 0);
            dropRelp(client);
            return false;
        }
        std::int64_t n =
            receiveSome(client, client->in + client->inHeld, client->inSize - client->inHeld);
        if (n == -osError.wouldBlock) return true;
        if (n == 0) {
            setProblem(problem, RelpTrouble::closed, 0, 0, nullptr, 0);
            dropRelp(client);
            return false;
        }
        if (n < 0) return ioTrouble(client, RelpTrouble::receive, n, problem);
        client->inHeld += static_cast<std::size_t>(n);
        *moved = true;
        if (!readFrames(client, reading, problem)) return false;
    }
}

// One round: send, receive, and when neither moved, wait up to waitMs and try once more.
bool pumpOnce(RelpClient* client, int waitMs, Reading* reading, RelpProblem* problem) {
    for (int round = 0; round < 2; ++round) {
        bool moved = false;
        if (!sendWaiting(client, &moved, problem)) return false;
        if (!receiveWaiting(client, reading, &moved, problem)) return false;
        if (moved || round == 1 || waitMs <= 0) return true;
        if (client->tls != nullptr && relpTlsPending(client->tls)) continue;
        std::int64_t ready = platform.socketWait(client->socket, relpSending(client), waitMs);
        if (ready < 0) {
            setProblem(problem, RelpTrouble::receive, static_cast<int>(-ready), 0, nullptr, 0);
            dropRelp(client);
            return false;
        }
        if (ready == 0) return true;
    }
    return true;
}

void queueFrame(RelpClient* client, std::uint32_t txnr, const char* command, const char* data,
                std::size_t length) {
    client->outHeld += putRelpFrame(txnr, command, data, length, client->out + client->outHeld);
}

// A connection made on a thread of its own: the lookup of the collector's name waits as long as
// the resolver does, and no signal cuts it short, so the caller waits for the thread instead and
// sees a stop meanwhile. A caller that stops leaves the thread to end alone: whichever of the two
// is last frees the job (the thread closes the socket it then has).
enum : int { ConnectRunning, ConnectDone, ConnectLeft };
// How often the caller looks whether the connection is made or a stop came.
constexpr int ConnectCheckMs = 5;

struct Connecting {
    std::atomic<int> state{ConnectRunning};
    std::int64_t socket = -1;
    int waitMs = 0;
    char* host = nullptr; // copies: the caller's target may be gone when the thread ends
    char* port = nullptr;
};

void connectAlone(void* argument) {
    auto* job = static_cast<Connecting*>(argument);
    job->socket = platform.connectTcp(job->host, job->port, job->waitMs);
    int expected = ConnectRunning;
    if (job->state.compare_exchange_strong(expected, ConnectDone, std::memory_order_acq_rel))
        return;
    if (job->socket >= 0) platform.closeSocket(job->socket);
    job->~Connecting();
    platform.release(job);
}

// The job with room for the copies of host and port behind it, or null.
Connecting* newConnecting(const RelpTarget* target, int waitMs) {
    std::size_t hostLength = std::strlen(target->host);
    std::size_t portLength = std::strlen(target->port);
    void* memory = platform.allocate(sizeof(Connecting) + hostLength + portLength + 2);
    if (memory == nullptr) return nullptr;
    auto* job = new (memory) Connecting{};
    job->waitMs = waitMs;
    job->host = static_cast<char*>(memory) + sizeof(Connecting);
    job->port = job->host + hostLength + 1;
    std::memcpy(job->host, target->host, hostLength + 1);
    std::memcpy(job->port, target->port, portLength + 1);
    return job;
}

// Whether host is written as an address, which is read without a lookup: an IPv6 one (a name
// has no ':'), or digits and dots, which no name is and which the lookup reads as IPv4.
bool isAddressText(const char* host) {
    if (std::strchr(host, ':') != nullptr) return true;
    for (const char* at = host; *at != '\0'; ++at)
        if (*at != '.' && (*at < '0' || *at > '9')) return false;
    return *host != '\0';
}

// platform.connectTcp to the target, a stop seen while it lasts: the socket, the negated error,
// or *stopped with -1 when a stop came first. An address needs no lookup, and no thread: the
// connect itself waits waitMs at most.
std::int64_t connectSeeingStop(const RelpTarget* target, int waitMs, bool* stopped) {
    *stopped = false;
    if (isAddressText(target->host)) return platform.connectTcp(target->host, target->port, waitMs);
    Connecting* job = newConnecting(target, waitMs);
    if (job == nullptr) return -osError.noMemory;
    // The thread is made with the stop signals held, so that they always come to this one.
    platform.holdStopSignals();
    std::int64_t thread = platform.startThread(connectAlone, job);
    platform.releaseStopSignals();
    if (thread < 0) {
        job->~Connecting();
        platform.release(job);
        return thread;
    }
    while (job->state.load(std::memory_order_acquire) != ConnectDone) {
        int expected = ConnectRunning;
        if (stopSignalSeen() != 0 &&
            job->state.compare_exchange_strong(expected, ConnectLeft, std::memory_order_acq_rel)) {
            // Never joined: the thread may wait in the resolver for as long as it likes, and the
            // run ends once the stop is done.
            *stopped = true;
            return -1;
        }
        platform.sleepMs(ConnectCheckMs);
    }
    platform.joinThread(thread);
    std::int64_t socket = job->socket;
    job->~Connecting();
    platform.release(job);
    return socket;
}

} // namespace

bool startRelpClient(RelpClient* client, std::size_t outSize) {
    *client = RelpClient{};
    client->socket = -1;
    client->txnr = 1;
    client->out = static_cast<char*>(platform.allocate(outSize));
    client->in = static_cast<char*>(platform.allocate(InRoom));
    client->outSize = outSize;
    client->inSize = InRoom;
    if (client->out != nullptr && client->in != nullptr) return true;
    endRelpClient(client);
    return false;
}

void endRelpClient(RelpClient* client) {
    dropRelp(client);
    platform.release(client->out);
    platform.release(client->in);
    client->out = client->in = nullptr;
}

bool connectRelp(RelpClient* client, const RelpTarget* target, int waitMs, RelpProblem* problem) {
    dropRelp(client);
    bool stopped = false;
    std::int64_t socket = connectSeeingStop(target, waitMs, &stopped);
    if (stopped) {
        setProblem(problem, RelpTrouble::stopped, 0, 0, nullptr, 0);
        return false;
    }
    if (socket < 0) {
        setProblem(problem, RelpTrouble::connect, static_cast<int>(-socket), 0, nullptr, 0);
        return false;
    }
    client->socket = socket;
    if (target->tls) {
        char text[sizeof problem->text];
        client->tls = startRelpTls(socket, &target->tlsSettings, waitMs, text, sizeof text);
        if (client->tls == nullptr) {
            setProblem(problem, RelpTrouble::tls, 0, 0, text, std::strlen(text));
            dropRelp(client);
            return false;
        }
    }
    // A session begins its numbers at 1 with its open.
    client->txnr = 1;
    Reading reading{client->txnr, 0, false, nullptr, nullptr};
    queueFrame(client, client->txnr, "open", OpenOffers, sizeof OpenOffers - 1);
    client->txnr = nextTxnr(client->txnr);
    std::int64_t deadline = platform.monotonicMs() + waitMs;
    while (reading.open != 0) {
        if (stopSignalSeen() != 0) {
            setProblem(problem, RelpTrouble::stopped, 0, 0, nullptr, 0);
            dropRelp(client);
            return false;
        }
        std::int64_t left = deadline - platform.monotonicMs();
        if (left <= 0) {
            setProblem(problem, RelpTrouble::timedOut, 0, 0, nullptr, 0);
            dropRelp(client);
            return false;
        }
        if (!pumpOnce(client, static_cast<int>(left < StopCheckMs ? left : StopCheckMs), &reading,
                      problem))
            return false;
    }
    if (!reading.offersSyslog) {
        setProblem(problem, RelpTrouble::noSyslog, 0, 0, nullptr, 0);
        dropRelp(client);
        return false;
    }
    client->lastReplyMs = platform.monotonicMs();
    return true;
}

bool relpHasRoom(RelpClient* client, std::size_t length) {
    std::size_t need = length + RelpFrameOverhead;
    if (client->outSize - client->outHeld >= need) return true;
    // The bytes sent already make room at the front.
    if (client->outSize - (client->outHeld - client->outSent) < need) return false;
    std::memmove(client->out, client->out + client->outSent, client->outHeld - client->outSent);
    client->outHeld -= client->outSent;
    client->outSent = 0;
    return true;
}

std::uint32_t queueRelpSyslog(RelpClient* client, const char* message, std::size_t length) {
    std::uint32_t txnr = client->txnr;
    queueFrame(client, txnr, "syslog", message, length);
    client->txnr = nextTxnr(txnr);
    return txnr;
}

bool pumpRelp(RelpClient* client, int waitMs, RelpAnswered answered, void* context,
              RelpProblem* problem) {
    Reading reading{0, 0, false, answered, context};
    return pumpOnce(client, waitMs, &reading, problem);
}

bool closeRelp(RelpClient* client, int waitMs, RelpAnswered answered, void* context) {
    if (client->socket < 0) return false;
    if (!relpHasRoom(client, 0)) {
        dropRelp(client);
        return false;
    }
    client->close = client->txnr;
    client->closeAnswered = false;
    queueFrame(client, client->close, "close", nullptr, 0);
    client->txnr = nextTxnr(client->txnr);
    std::int64_t deadline = platform.monotonicMs() + waitMs;
    RelpProblem problem{};
    while (!client->closeAnswered && client->socket >= 0) {
        std::int64_t left = deadline - platform.monotonicMs();
        if (left <= 0) break;
        if (!pumpRelp(client, static_cast<int>(left < StopCheckMs ? left : StopCheckMs), answered,
                      context, &problem))
            break;
    }
    bool answeredClose = client->closeAnswered;
    dropRelp(client);
    return answeredClose;
}

void dropRelp(RelpClient* client) {
    if (client->tls != nullptr) endRelpTls(client->tls);
    client->tls = nullptr;
    if (client->socket >= 0) platform.closeSocket(client->socket);
    client->socket = -1;
    client->outHeld = client->outSent = 0;
    client->inHeld = 0;
    client->close = 0;
}
