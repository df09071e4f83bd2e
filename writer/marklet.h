// Marklet, the log writer: appends one entry to a log that many stations may share.
#pragma once

#include "logentry.h" // makeEntry and HeaderMessage, the entries marklet writes

// The whole run, from the banner to the exit status.
int markletMain(int argc, char** argv);
