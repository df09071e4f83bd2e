// The two line layouts: Fennix's fixed-column text report and FennixCD's comma-delimited file.
#pragma once

#include "core.h"

// Date, time, node address, login name and message, each as it stands, separated by single
// blanks, then CR LF.
bool writeReportLine(FileHandle output, const char* date, const char* time,
                     const char* nodeAddress, const char* loginName, const char* message);

// The five texts, each in double quotes with every double quote inside doubled, joined by
// commas, then CR LF; the login name and the message lose their trailing blanks first.
bool writeDelimitedLine(FileHandle output, const char* date, const char* time,
                        const char* nodeAddress, const char* loginName, const char* message);

extern const TranslatorLayout fennixLayout;
extern const TranslatorLayout fennixcdLayout;
