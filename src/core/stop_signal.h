#pragma once
// What a stop signal (SIGINT, SIGTERM, SIGHUP) does to a run: the first asks for the usual quit,
// closing any message box that holds a thread (a script that does not return is interrupted
// by the stop watch, core/script_stop_watch.h); once the game has ended, it cuts the
// shutdown's waits short: the resources still to load and the saves after those being
// written. A second one, once the game thread has ended and no script of the shutdown
// runs, does the same; while the game thread has not ended or the shutdown is inside a
// script (one that catches its interruption for ever, a box that cannot be closed), it
// ends the process at once. Either only once the first has had its time:
// one request often arrives as two signals (GNU timeout signals the engine and then its
// process group), and those must not count as two.

#include <chrono>

namespace qv {

// How long after the first stop signal was answered a further one is taken as the same
// request: ending a game and writing its queued saves takes well under this.
inline constexpr std::chrono::seconds kSecondStopSignalDelay{3};

// Starts watching for stop signals; the first thing the process does, before any other
// thread exists.
void watchForStopSignals();

// The answer to one stop signal. Exposed for the signal watcher.
void answerStopSignal();

// The run is over (its closing line is next): a stop signal from now on finds nothing to
// stop and is not answered. Waits for an answer at work to finish. Without it a late
// signal, arriving while the process exits, was taken for a game that did not stop: it
// logged through a log already destroyed and ended a finished run with status 1.
void endStopSignalAnswers();

}  // namespace qv
