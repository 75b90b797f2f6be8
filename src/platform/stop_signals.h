#pragma once
// SIGINT, SIGTERM and SIGHUP (a terminal's Ctrl+C, a service manager's stop, the terminal
// the game was started from closed or an ssh session dropped) taken by a thread of their
// own instead of a signal handler: the answer may log, post events and close
// message boxes, none of which is allowed inside a handler, and it still comes while
// every other thread is stuck (a modal box, a script that never returns).

namespace qv {

// Blocks the three in the calling thread and starts the thread that waits for
// them; `onStopSignal` runs there once per signal taken.
// Called first thing in the process: threads inherit the mask, so no thread started
// later (SDL's, Mesa's, OpenAL's, the engine's) takes the signals itself. A signal the
// process was started ignoring (a background job of a shell, SIGHUP under nohup) stays
// ignored. SIGPIPE is ignored from here on (a write to a pipe nobody reads fails instead
// of ending the engine). Children forked later get the stop signals back, and SIGPIPE's
// default, and die with the process.
void watchStopSignals(void (*onStopSignal)());

// Ends the process at once with `code`: no static destructors and no exit handlers, which
// would run while other threads still use what they destroy.
[[noreturn]] void endProcessNow(int code);

}  // namespace qv
