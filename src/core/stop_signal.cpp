#include "core/stop_signal.h"

#include <mutex>

#include "core/banner.h"
#include "core/log.h"
#include "core/quit_request.h"
#include "data/data_jobs.h"
#include "platform/message_box.h"
#include "platform/stop_signals.h"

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
    // A game that has ended and is writing the saves it queued is stopping already: the
    // signal cuts the saving short after the saves at work, and only a further one (as
    // late again) ends the process at once.
    if (stopDataDrain()) {
      state.firstAnswered = Clock::now();
      return;
    }
    // The first request was not honoured: whatever holds the game thread (or the
    // shutdown) will not let go, and only the operating system can end the run now.
    logError("ERROR: The game did not stop when asked to; Quorvantis ends at once.");
    endProcessNow(1);
  }
  state.answered = true;
  // Set before the box is closed: a start-up that goes on after its box (a graphics note)
  // then runs no game, and a game already running ends after its current step. A quit
  // already asked for posts nothing more: SDL's queue may be going away in the shutdown;
  // what keeps a game that has ended is the saves it queued, and of those only the ones
  // being written are finished.
  if (gameRunning.load()) requestQuit();
  else stopDataDrain();
  if (closeShownMessageBoxes() == BoxClosing::Failed) {
    // A box whose process is not there to be ended keeps its thread inside SDL.
    printLine(kClosingLine);
    endProcessNow(1);
  }
  state.firstAnswered = Clock::now();
}

}  // namespace qv
