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
// After a window close, the longest the game thread may take to end however it goes on.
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

void watch() {
  WatchState& state = watchState();
  std::unique_lock lock(state.mutex);
  uint64_t seen = scriptProgress();
  Clock::time_point since = Clock::now(), stoppedAt{}, interruptedAt{};
  while (!state.over) {
    state.wake.wait_for(lock, kLook);
    if (state.over) break;
    const Clock::time_point now = Clock::now();
    const uint64_t progress = scriptProgress();
    if (gameRunning.load() != 0) {
      seen = progress;
      since = now;
      continue;
    }
    if (stoppedAt == Clock::time_point{}) stoppedAt = now;
    if (state.windowClosed.load() && !gameThreadEnded.load() && now - stoppedAt >= kWindowCloseLimit) endForGood();
    if (progress != seen) {
      seen = progress;
      since = now;
      continue;
    }
    if (state.interrupted != progress) {
      if (now - since >= kScriptStopGrace && interruptRunningScript(progress)) {
        state.interrupted = progress;
        interruptedAt = now;
      }
      continue;
    }
    if (state.windowClosed.load() && now - interruptedAt >= kInterruptedCallDelay) endForGood();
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

bool interruptedCallStillRuns() {
  WatchState& state = watchState();
  std::lock_guard lock(state.mutex);
  return state.interrupted != kNone && state.interrupted == scriptProgress();
}

}  // namespace qv
