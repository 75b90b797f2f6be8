#pragma once
// The watch over a game that has been asked to end (a stop signal, the window's close,
// endGame, memory running out) while a script does not return: once no engine call into
// the game's Lua has begun or ended for a grace after the stop, it interrupts the running
// script (script/script_interrupt.h), so that the step ends and the shutdown runs as usual,
// its scripts against their own budget. A script that catches the interruption and goes
// on for ever is left to the second stop signal; after a window close there is none to
// send, and the process ends at once a few seconds later (as it does a few seconds after
// the shutdown's budget while Lua runs what no hook reaches), so that it never outlives
// its window by more than the grace, the shutdown's budget and that delay.

#include <atomic>
#include <chrono>

namespace qv {

// How long an interrupted call that still runs after a window close is given before the
// process ends at once.
inline constexpr std::chrono::seconds kInterruptedCallDelay{3};

// Set by the game thread as its last act.
extern std::atomic<bool> gameThreadEnded;

// The watch's thread: started before the game thread, ended once Lua is closed.
void startScriptStopWatch();
void endScriptStopWatch();

// The game was asked to end by the window's close.
void noteWindowClosed();

}  // namespace qv
