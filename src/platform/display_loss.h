#pragma once
// The X display going away under the engine (the server died or was killed).

namespace qv {

// Installs the engine's answer to a lost X connection in place of Xlib's, which calls
// exit() on whichever thread noticed, so static destructors ran under the engine's live
// threads and the run ended in std::terminate. The answer logs one ERROR naming the
// display and ends the process with exit code 1; it never returns (Xlib cannot go on
// after such an error). Call it once SDL's video has started.
void watchDisplayLoss();

}  // namespace qv
