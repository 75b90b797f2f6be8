#include "core/script_stop_watch.h"

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/quit_request.h"
#include "platform/stop_signals.h"
#include "script/script_interrupt.h"

namespace qv {

std::atomic<bool> gameThreadEnded{false};

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
// Looks of the watch: a tenth of the grace.
constexpr auto kLook = 150ms;
// After a window close, the longest the game thread may go without a call begun or ended
// before the process ends at once, whatever it is doing.
constexpr auto kWindowCloseLimit = kScriptStopGrace + 5s;

struct WatchState {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  bool over = false;
  uint64_t interrupted = kNone;  // the progress at which the last interruption was armed
  std::atomic<bool> windowClosed{false};
};

WatchState& watchState() {
  static WatchState* state = new WatchState;  // never destroyed: the exit may come from its thread
  return *state;
}

[[noreturn]] void endForGood() {
  logError("ERROR: The game did not stop when asked to; Quorvantis ends at once.");
  endProcessNow(1);
}

// An interrupted call that caught its interruption and still runs, kInterruptedCallDelay
// after it was interrupted.
bool interruptedCallHeld(Clock::time_point now) {
  return aScriptIsRunning() && lastInterruptedProgress() == scriptProgress() &&
         now - lastInterruptionTime() >= kInterruptedCallDelay;
}

void watch() {
  WatchState& state = watchState();
  std::unique_lock lock(state.mutex);
  uint64_t seen = scriptProgress();
  Clock::time_point since = Clock::now();
  while (!state.over) {
    state.wake.wait_for(lock, kLook);
    if (state.over) break;
    const Clock::time_point now = Clock::now();
    const uint64_t progress = scriptProgress();
    if (gameRunning.load() != 0 || progress != seen) {
      seen = progress;
      since = now;
      continue;
    }
    const bool closed = state.windowClosed.load();
    if (closed && interruptedCallHeld(now)) endForGood();
    // The shutdown's scripts keep their budget themselves (script_interrupt.h), with the
    // hook; what no hook reaches (a finaliser Lua runs as its own, the message handler of
    // an xpcall) and still runs once the budget is spent ends the process as an
    // interrupted call does.
    if (closed && inShutdownScripts() && now >= shutdownBudgetEnd() && now - since >= kInterruptedCallDelay)
      endForGood();
    if (gameThreadEnded.load() || inShutdownScripts()) continue;
    if (closed && now - since >= kWindowCloseLimit) endForGood();
    // The call running when the stop came, or one begun since, has its grace counted from
    // when it began: every piece of a long loading step gets its own.
    if (state.interrupted != progress && now - since >= kScriptStopGrace && interruptRunningScript(progress))
      state.interrupted = progress;
  }
}

}  // namespace

void startScriptStopWatch() {
  WatchState& state = watchState();
  endScriptStopWatch();  // a run of the loops before it that had no shutdown (tests)
  state.over = false;
  state.interrupted = kNone;
  state.windowClosed.store(false);
  state.thread = std::thread(watch);
}

void endScriptStopWatch() {
  WatchState& state = watchState();
  if (!state.thread.joinable()) return;
  {
    std::lock_guard lock(state.mutex);
    state.over = true;
  }
  state.wake.notify_all();
  state.thread.join();
}

void noteWindowClosed() { watchState().windowClosed.store(true); }

}  // namespace qv
