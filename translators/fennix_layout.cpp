// The program fennix: its banner, its usage text and the report line it writes.
#include "layouts.h"

const TranslatorLayout fennixLayout = {
    "\r\nFennix  Version 1.01\r\n",
    "Activity log translator: writes a log as a text report\r\n\r\n",
    {"Usage: fennix <InputLog> <OutputLog>\r\n\r\n",
     "\twhere <InputLog> is the log file created by MARKLET\r\n",
     "\t      <Output File> is the text file to create\r\n",
     "\r\nexample: FENNIX f:\\logs\\apps.log ascii.log"},
    formReportLine,
    "fennix",
};
