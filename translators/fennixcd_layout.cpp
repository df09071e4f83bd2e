// The program fennixcd: its banner, its usage text and the comma-delimited line it writes.
#include "layouts.h"

const TranslatorLayout fennixcdLayout = {
    "\r\nFennixCD  Version 1.01\r\n",
    "Activity log translator: writes a log as a comma delimited file\r\n\r\n",
    {"Usage: fennixcd <InputLog> <Output File>\r\n\r\n",
     "\twhere <InputLog> is the log file created by MARKLET\r\n",
     "\t      <Output File> is the comma delimited file to create\r\n",
     "\r\nexample: FENNIXCD f:\\logs\\apps.log delim.txt"},
    formDelimitedLine,
    "fennixcd",
};
