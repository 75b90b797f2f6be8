#include "core/stop_signal.h"

#include <mutex>

#include "core/banner.h"
#include "core/log.h"
#include "core/quit_request.h"
#include "core/script_stop_watch.h"
#include "data/data_jobs.h"
#include "platform/message_box.h"
#include "platform/stop_signals.h"
#include "resources/resource_loading.h"
#include "script/script_interrupt.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// The watcher thread's own: stop signals are answered one at a time there.
struct StopSignalState {
  bool answered = false;
  // Taken when the first answer is over: a signal that waited while it ran (a box being
  // closed) was sent with the first.
  Clock::time_point firstAnswered{};
};

StopSignalState& stopState() {
  static StopSignalState state;
  return state;
}

// Held by each answer and by the end of the run, so that the end never comes in the middle
// of an answer. Neither is ever destroyed: the watcher thread outlives the exit handlers.
std::mutex answering;
bool runOver = false;

// Both waits of an ending game, the one at work and the one to come: a signal that lands
// in the wait for the last loads must not leave the saves queued behind them to be written
// whole (a save waiting for another copy's lock waits up to 30 s). Saves at work finish.
void cutShutdownWaits() {
  stopResourceDrain();
  stopDataDrain();
}

}  // namespace

void endStopSignalAnswers() {
  std::lock_guard lock(answering);
  runOver = true;
}

void watchForStopSignals() { watchStopSignals(answerStopSignal); }

void answerStopSignal() {
  std::lock_guard lock(answering);
  if (runOver) return;
  StopSignalState& state = stopState();
  if (state.answered) {
    if (Clock::now() - state.firstAnswered < kSecondStopSignalDelay) return;
    // A game whose thread has ended is stopping already, however slow its shutdown (a big
    // map's load it waits for, the saves it queued): the signal cuts the wait at work
    // short (the resources not yet loaded, or the saves after those being written), and
    // the run ends with its closing line.
    if (gameThreadEnded.load() && !aScriptIsRunning()) {
      cutShutdownWaits();
      state.firstAnswered = Clock::now();
      return;
    }
    // The first request was not honoured: the game thread did not end, or the shutdown is
    // inside a script (one that caught its interruption and goes on, or work the user will
    // not wait for), and only the operating system can end the run now.
    logError("ERROR: The game did not stop when asked to; Quorvantis ends at once.");
    endProcessNow(1);
  }
  state.answered = true;
  // Set before the box is closed: a start-up that goes on after its box (a graphics note)
  // then runs no game, and a game already running ends after its current step. A quit
  // already asked for posts nothing more: SDL's queue may be going away in the shutdown;
  // what keeps a game that has ended is the saves it queued, and of those only the ones
  // being written are finished.
  if (gameRunning.load()) {
    requestQuit();
  } else {
    cutShutdownWaits();
  }
  if (closeShownMessageBoxes() == BoxClosing::Failed) {
    // A box whose process is not there to be ended keeps its thread inside SDL.
    printLine(kClosingLine);
    endProcessNow(1);
  }
  state.firstAnswered = Clock::now();
}

}  // namespace qv
