// SPDX-License-Identifier: LGPL-2.1-or-later
// The ways out of an upgrade process, held by the run whatever the front end: before the run
// writes the card, a termination signal (INT, TERM, HUP, QUIT) ends the program once the front
// end has given the card back; from the first erase on, those and the terminal's stop (TSTP)
// are held, so the run goes to its end and leaves a card that starts.
#pragma once

namespace upv::runsignals {

// Installs the handlers (once per process); SIGPIPE is ignored: a closed pipe is a failed write.
void install();
// A termination signal asked the program to end before any run held the signals.
bool ending();
// The program ends by the signal that asked for it, as it would have without the handler.
[[noreturn]] void endBySignal();
// Called right before a card is first written: from now on the signals are held. False when a
// signal already ends the program, which then must not write the card.
bool hold();
// The run has ended: the terminal's stop acts again; termination signals stay held (a round of
// several cards stops after the card a signal came in).
void runEnded();
// The signal held during a run (0: none).
int heldSignal();
// Readable once a signal came (ending or held), for front ends that wait in an event loop.
int wakeFd();
// Empties wakeFd().
void drainWake();
// "SIGINT", "SIGTERM", ...
const char* name(int signo);

}  // namespace upv::runsignals
