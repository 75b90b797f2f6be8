#pragma once
// What a stop signal (SIGINT, SIGTERM) does to a run: the first asks for the usual quit,
// closing any message box that holds a thread; a second one, while the first has not
// brought the process to its end (a script that never returns, a box that cannot be
// closed), ends the process at once.

namespace qv {

// Starts watching for stop signals; the first thing the process does, before any other
// thread exists.
void watchForStopSignals();

// The answer to the count-th stop signal of the run (1 for the first). Exposed for the
// signal watcher.
void answerStopSignal(int count);

}  // namespace qv
