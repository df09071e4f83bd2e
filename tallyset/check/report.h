// The words of a check's findings: the text a person reads and the one JSON object a script
// reads, both on standard output.
#pragma once

#include "findings.h"
#include "repair.h"

// Writes the findings of the log named path as text lines, with what a repair did and the
// findings of the check after it when given, and the verdict last. false when standard output
// fails.
bool writeTextReport(const char* path, const Findings* f, const Repair* repair,
                     const Findings* again);
// Writes the findings as one JSON object, with the repair and the check after it when given.
// false when standard output fails.
bool writeJsonReport(const Findings* f, const Repair* repair, const Findings* again);

// Says on standard error what the repair's finish of a rotation left half done did or could
// not do.
void sayRotationNotice(const RotationNotice& notice);
// Says on standard error that the rotation journal the repair looked in is not believed.
void sayJournalDoubt(const FollowNotice& notice);
