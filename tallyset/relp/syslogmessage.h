// An entry as one syslog message of RFC 5424, the same bytes each time one entry is formed:
//
//     <PRI>1 TIMESTAMP HOSTNAME marklet - - [marklet@32473 login="..." node="..." id="G.N"] MSG
//
// PRI the facility and severity chosen; TIMESTAMP the entry's own date and time with the offset
// of the shipper's zone at that time (- when the entry's words make no date); HOSTNAME the
// shipper's; the structured data the entry's login name and node address and its id: the log's
// generation (the rotations the journal records up to the file that holds the entry) and the
// entry's number in that file, from 1; "\", """ and "]" in a value escaped with "\". The message
// is the entry's text in UTF-8, read as every tallyset line reads it: UTF-8 where it is, else the
// code page in force (read/codepage), a character cut at the field's end as U+FFFD, never a byte
// that is no UTF-8. It goes without the byte order mark that RFC 5424 puts before a UTF-8
// message: rsyslog keeps such a mark in the message it writes (%msg%), in front of every line
// of a file, and the text is UTF-8 whatever the mark says.
//
// Errors at this boundary: none; every entry has its message.
#pragma once

#include "lines.h"

#include <cstddef>
#include <cstdint>

// The structured data's ID: a name of ours at the private enterprise number that RFC 5612 keeps
// for documentation, so that it is never taken for another's.
constexpr const char* SyslogDataId = "marklet@32473";
constexpr const char* SyslogAppName = "marklet";
// The most bytes of one message.
constexpr std::size_t MaxSyslogMessageLength = 2048;
// The longest host name RFC 5424 allows.
constexpr std::size_t MaxSyslogHostLength = 255;

// What is the same in every message of a run.
struct SyslogHead {
    int priority;                       // facility * 8 + severity
    char host[MaxSyslogHostLength + 1]; // printable ASCII, 1 to 255 bytes
    const KeyStream* key;
    // The zone's offset of the minute looked up last, in seconds east of UTC.
    std::int64_t cachedMinute;
    std::int64_t cachedOffset;
    bool cached;
};

// Puts the host name the system gives into head->host as RFC 5424 allows it: printable ASCII
// from "!" to "~", any other byte "_", at most 255 bytes; "-" when there is none.
void setSyslogHost(SyslogHead* head, const char* name);

// The offset of the shipper's zone, in seconds east of UTC, at the local wall-clock time given
// as calendar seconds (entrytime.h): of the instant that shows that time; where summer time
// makes it show twice, the earlier instant's; where it is skipped, the offset before the change.
std::int64_t zoneOffsetAt(std::int64_t localSeconds);

// Forms the message of entry (taken for an entry) at out (room for MaxSyslogMessageLength
// bytes); generation and number make its id. Answers its length.
std::size_t formSyslogMessage(SyslogHead* head, const unsigned char* entry, std::int64_t generation,
                              std::int64_t number, char* out);
