// The program fennixcd: its banner, its usage text and the comma-delimited line it writes.
#include "layouts.h"

const TranslatorLayout fennixcdLayout = {
    "\r\nFennixCD  Version 1.01\r\n",
    "Activity log translator: writes a log as a comma delimited file\r\n\r\n",
    {"Usage: fennixcd <InputLog> <OutputFile>\r\n\r\n",
     "\twhere <InputLog> is the log file written by MARKLET\r\n",
     "\t      <OutputFile> is the comma delimited file to append to (made when missing)\r\n",
     "\r\nexamples: fennixcd /shared/logs/apps.log entries.csv\r\n"
     "          fennixcd \\\\server\\logs\\apps.log C:\\Reports\\entries.csv"},
    formDelimitedLine,
    "fennixcd",
};
