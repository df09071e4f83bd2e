// Marklet, the log writer: appends one entry to a log that many stations may share.
//
// Errors in marklet: its helpers answer how a step ended and print nothing; markletMain alone
// prints the message of a failure and ends the run with its status.
#pragma once

#include "logentry.h" // makeEntry and HeaderMessage, the entries marklet writes

// The whole run, from the banner to the exit status.
int markletMain(int argc, char** argv);
