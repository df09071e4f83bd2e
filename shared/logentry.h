// The entry of one event as a station writes it, and the header text that opens every new log
// (marklet's first entry of a log, and tallyset rotate's of the log it puts in place).
#pragma once

#include "platform.h"
#include "station.h"

constexpr const char* HeaderMessage = "Tallyset created by Ostrane Software's Marklet 1.0";

// The entry of one event, encoded into the 331 bytes at entry: the local date and time of the
// clock reading now, the station's identity and the message, cut to 255 bytes as cutTextLength
// cuts (at a character boundary when it is UTF-8). Every control character of the message
// (codes 1 to 31 and 127) but the tab is stored as a blank, so that no message can end a line
// of a report or reach a reader's terminal as a command.
void makeEntry(const char* message, const StationIdentity* station, const OsLocalTime* now,
               unsigned char* entry);
