// RELP frames, as a client sends them and reads the server's:
//
//     TXNR SP COMMAND SP DATALEN [SP DATA] LF
//
// TXNR a transaction number from 1 to 999999999 (then 1 again; 0 is the server's own), COMMAND
// one to 32 letters, DATALEN the count of DATA's bytes (no SP DATA when it is 0). A response
// (rsp) begins its data with a three-digit code, 200 for done, and a text.
//
// Errors at this boundary: nothing is printed; a frame that breaks these rules is answered as
// malformed, and the caller drops the connection.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t RelpLastTxnr = 999999999;
// What comes around the data of a frame at most: the number, the command, the length and the
// blanks and line end between.
constexpr std::size_t RelpFrameOverhead = 9 + 1 + 32 + 1 + 9 + 1 + 1;
// The most data the client takes in one frame of the server's (a response with its offers).
constexpr std::size_t RelpMostReplyData = std::size_t{64} * 1024;

// The transaction number after txnr.
inline std::uint32_t nextTxnr(std::uint32_t txnr) {
    return txnr >= RelpLastTxnr ? 1 : txnr + 1;
}

// Puts the frame at out (room for RelpFrameOverhead + length bytes); answers its length.
std::size_t putRelpFrame(std::uint32_t txnr, const char* command, const char* data,
                         std::size_t length, char* out);

// A frame read from the server: its number, its command (NUL-ended) and its data (not ended),
// which point into the bytes given.
struct RelpFrame {
    std::uint32_t txnr;
    char command[33];
    const char* data;
    std::size_t length;
};

enum class RelpParse { complete, incomplete, malformed };

// Reads the frame at the start of count bytes: complete with *frame and *used (its bytes, the
// line end included), incomplete when its end has not come yet, malformed when the bytes are
// no frame (or its data longer than RelpMostReplyData).
RelpParse parseRelpFrame(const char* bytes, std::size_t count, RelpFrame* frame, std::size_t* used);

// The code of a response's data ("200 OK", "500 ..."): its three digits, or -1 when the data
// begins with none; *text and *textLength the human text after the code, up to a line end.
int relpResponseCode(const RelpFrame* frame, const char** text, std::size_t* textLength);
