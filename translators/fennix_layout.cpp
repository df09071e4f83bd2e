// The program fennix: its banner, its usage text and the report line it writes.
#include "layouts.h"

const TranslatorLayout fennixLayout = {
    "\r\nFennix  Version 1.01\r\n",
    "Activity log translator: writes a log as a text report\r\n\r\n",
    {"Usage: fennix <InputLog> <OutputFile>\r\n\r\n",
     "\twhere <InputLog> is the log file written by MARKLET\r\n",
     "\t      <OutputFile> is the text file to append the report to (made when missing)\r\n",
     "\r\nexamples: fennix /shared/logs/apps.log report.txt\r\n"
     "          fennix \\\\server\\logs\\apps.log C:\\Reports\\report.txt"},
    formReportLine,
    "fennix",
};
