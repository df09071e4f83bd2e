// The shipper's run: the log followed as show --follow follows it, each chosen entry sent as
// one syslog message over RELP, and the cursor saved only for entries the collector answered.
//
// A window of entries is held from the moment they are read until the cursor is saved past
// them: sent and answered or not. Answers move the cursor over the entries answered from the
// oldest on; it is saved when half the window is answered, when nothing is left waiting, and at
// least once a second while answers come. A run killed anywhere therefore sends again at most the
// window's entries. A connection lost, refused, cut or silent for longer than the answer timeout
// is dropped, told once, and tried again with a wait that doubles up to MaxBackoffMs; every
// entry not answered goes again, in order, byte for byte as before.
//
// Errors follow cli/status.h: what fails is complained of where it is found, and the run
// answers the exit status.
#pragma once

#include "cursor.h"
#include "filter.h"
#include "relpclient.h"
#include "syslogmessage.h"

#include <cstddef>
#include <cstdint>

// The first wait before a connection is tried again, and the longest.
constexpr int FirstBackoffMs = 500;
constexpr int MaxBackoffMs = 30000;

struct ShipSettings {
    const char* path;      // the log
    const char* collector; // HOST:PORT as given, for the lines of standard error
    RelpTarget target;
    ShowFilter* filter;
    KeyStream key;
    SyslogHead head;
    CursorFile* cursor;
    std::size_t window; // entries held at most
    int ackTimeoutMs;   // the longest wait for an answer
    std::int64_t lines; // a cursor without a place begins with the last lines chosen; -1 all
};

// Ships until a stop signal; answers the exit status.
int runShipper(ShipSettings* settings);
