// Marklet, the log writer: appends one entry to a log that many stations may share.
//
// Errors in marklet: its helpers answer how a step ended and print nothing; markletMain alone
// prints the message of a failure and ends the run with its status.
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

// The whole run, from the banner to the exit status.
int markletMain(int argc, char** argv);
