// What each program prints first (its banner) and when its parameters are missing (its usage
// block), byte for byte: the one copy of these texts that every test compares against.
#pragma once

namespace testkit {

struct ProgramTexts {
    const char* banner;
    const char* usage;
};

inline constexpr ProgramTexts markletTexts = {
    "\r\nMarklet  Version 1.01\r\n"
    "Activity log writer: notes one event in a shared log\r\n\r\n",
    "Usage: Marklet <logname> <message>\r\n\r\n"
    "\twhere <logname> is the log file to open/create\r\n"
    "\t      <message> is the text to add to the file\r\n"
    "\r\nexample: Marklet f:\\logs\\apps.log \"User started major application\"\r\n"};

inline constexpr ProgramTexts fennixTexts = {
    "\r\nFennix  Version 1.01\r\n"
    "Activity log translator: writes a log as a text report\r\n\r\n",
    "Usage: fennix <InputLog> <OutputFile>\r\n\r\n"
    "\twhere <InputLog> is the log file written by MARKLET\r\n"
    "\t      <OutputFile> is the text file to append the report to (made when missing)\r\n"
    "\r\nexamples: fennix /shared/logs/apps.log report.txt\r\n"
    "          fennix \\\\server\\logs\\apps.log C:\\Reports\\report.txt\r\n"};

inline constexpr ProgramTexts fennixcdTexts = {
    "\r\nFennixCD  Version 1.01\r\n"
    "Activity log translator: writes a log as a comma delimited file\r\n\r\n",
    "Usage: fennixcd <InputLog> <OutputFile>\r\n\r\n"
    "\twhere <InputLog> is the log file written by MARKLET\r\n"
    "\t      <OutputFile> is the comma delimited file to append to (made when missing)\r\n"
    "\r\nexamples: fennixcd /shared/logs/apps.log entries.csv\r\n"
    "          fennixcd \\\\server\\logs\\apps.log C:\\Reports\\entries.csv\r\n"};

} // namespace testkit
