// The code page in which tallyset reads a text of a log that is not UTF-8: that of the DOS and
// Windows stations that wrote it, 437 unless the setting MARKLET_CODEPAGE names another (850 for
// a Western European station). Every reader (show's lines, JSON, stats, check's findings) reads
// such a text through putCodePageHigh alone, on every platform.
//
// Errors at this boundary: loadCodePage answers the value of a setting it refuses, which the
// command names (cli/logargs loadCodePageOrComplain).
#pragma once

constexpr const char* CodePageSetting = "MARKLET_CODEPAGE";

// Reads the setting once, before any thread starts: unset or empty is 437. false, with the
// setting's value in *refused, when it names a code page that tallyset does not know.
bool loadCodePage(const char** refused);

// The character of the code page in force for the byte c (0x80 to 0xFF) in UTF-8 at out (two or
// three bytes); answers the end.
char* putCodePageHigh(unsigned char c, char* out);
