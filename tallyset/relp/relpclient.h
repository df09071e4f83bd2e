// A RELP client of our own over the seam's sockets (and TLS, relptls.h): the session's open,
// syslog frames sent as a window that the caller keeps, each response handed back by its
// transaction number, so that the caller knows which messages the collector has taken, and the
// close. One thread; no call blocks longer than the wait it is given.
//
// Errors at this boundary: nothing is printed. A call that meets trouble answers false with a
// RelpProblem (what, the system's error or the collector's code, a text), and the connection is
// dropped: every frame not answered is to be sent again on the next.
#pragma once

#include "relpframe.h"
#include "relptls.h"

#include <cstddef>
#include <cstdint>

struct RelpTarget {
    const char* host;
    const char* port;
    bool tls;
    RelpTlsSettings tlsSettings;
};

enum class RelpTrouble {
    none,
    connect,     // error: the system's, of resolving or connecting
    tls,         // text: why the TLS start or a TLS read or write failed
    openRefused, // code, text: the collector answered the open with an error
    noSyslog,    // the collector does not offer the syslog command
    malformed,   // the collector sent what is no RELP frame
    closed,      // the collector closed the connection
    serverClose, // the collector said it closes (serverclose)
    errorReply,  // code, text: a message answered with an error code
    timedOut,    // no answer within the time given
    send,        // error: sending failed
    receive,     // error: receiving failed
    stopped      // a stop signal came while connecting
};

struct RelpProblem {
    RelpTrouble what;
    int error;
    int code;
    char text[256];
};

// What the client has: the connection (socket -1 when there is none), its bytes to send and
// those received and not yet read as frames.
struct RelpClient {
    std::int64_t socket;
    RelpTls* tls;
    char* out;
    std::size_t outSize;
    std::size_t outHeld;
    std::size_t outSent;
    char* in;
    std::size_t inSize;
    std::size_t inHeld;
    std::uint32_t txnr;  // the number of the next frame
    std::uint32_t close; // the number of the close sent, 0 while none is
    bool closeAnswered;
    std::int64_t lastReplyMs; // when the collector last answered
};

// Readies a client with room for outSize bytes of frames waiting to go; false when the memory
// cannot be had.
bool startRelpClient(RelpClient* client, std::size_t outSize);
void endRelpClient(RelpClient* client);

// Connects to the target and opens the session, waiting up to waitMs for each step (stopped
// early by a stop signal): true once the collector has answered the open with 200 and offers
// syslog.
bool connectRelp(RelpClient* client, const RelpTarget* target, int waitMs, RelpProblem* problem);

// Whether a frame of length bytes of data fits among the bytes waiting to go.
bool relpHasRoom(RelpClient* client, std::size_t length);

// Puts a syslog frame of the message in the bytes waiting to go (relpHasRoom must hold):
// answers its transaction number.
std::uint32_t queueRelpSyslog(RelpClient* client, const char* message, std::size_t length);

// Whether bytes are still waiting to go.
inline bool relpSending(const RelpClient* client) {
    return client->outSent < client->outHeld;
}

// The responses to syslog frames: each with its transaction number, in the order they came.
using RelpAnswered = void (*)(void* context, std::uint32_t txnr);

// Sends what can go and reads what has come, waiting up to waitMs when neither can move; each
// response of 200 goes to answered. false with the problem when the connection failed (it is
// dropped then): closed, a frame that is none, an error answered, a send or receive failed.
bool pumpRelp(RelpClient* client, int waitMs, RelpAnswered answered, void* context,
              RelpProblem* problem);

// Sends the close and waits up to waitMs for its answer, responses to frames before it still
// handed to answered; then drops the connection. true when the close was answered.
bool closeRelp(RelpClient* client, int waitMs, RelpAnswered answered, void* context);

// Drops the connection without a word to the collector; what was waiting to go is forgotten.
void dropRelp(RelpClient* client);
