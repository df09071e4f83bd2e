// The stop signal of a run: a flag that a signal handler sets and the work looks at between
// entries, so that a program stops at a whole line when it is interrupted or terminated.
#pragma once

// Records that a stop signal came, the first one only; safe in a signal handler.
void noteStopSignal(int signal);
// The signal noted by noteStopSignal, or 0 while none came.
int stopSignalSeen();
