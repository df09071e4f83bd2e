// A pager for what show and stats write to a terminal, as the system journal's viewer has one.
#pragma once

// --no-pager: its code (a long option only) and its help line, which both commands share.
constexpr int NoPagerOption = 1001;
constexpr char NoPagerHelp[] =
    "     --no-pager          write to the terminal itself, not through $PAGER\n";

// Sends standard output through a pager from now on, when wanted and standard output is a
// terminal whose TERM is set and not dumb: the command in PAGER, run through the shell as the
// user's own command, or less -FRSX (which ends at once when the text fits the screen, keeps
// colours and the screen's text, and cuts long lines) when PAGER is not set; none when PAGER is
// empty or cat. The pager is given LESS=FRSX when LESS is not set, so that a PAGER of less
// alone shows the colours, not their escapes as text. A PAGER that cannot be started is
// complained of and the text goes to the terminal; so does it, without a word, when less is not
// there.
void startPaging(bool wanted);

// At the end of the run, once everything is written: standard output given back, the pager's
// end waited for, so that the shell's prompt comes after it. Answers status, or the output's
// status 6 (complained of) when the shell could not run PAGER (its status 126 or 127), so the
// text did not reach the terminal; the pager's own status is not the run's.
int finishPaging(int status);
