#include "core/game_loop.h"

#include <SDL_timer.h>

#include <new>
#include <string_view>

#include "core/frame_hooks.h"
#include "core/input_plug.h"
#include "core/log.h"
#include "core/out_of_memory.h"
#include "core/pacing.h"
#include "core/quit_request.h"
#include "core/render_step.h"
#include "core/script_stop_watch.h"
#include "core/user_events.h"
#include "core/window_requests.h"
#include "platform/memory_reserve.h"
#include "script/protected_call.h"
#include "script/script_host.h"
#include "script/script_interrupt.h"

namespace qv {

FrameClock frameClock;

namespace {

uint64_t ticks() { return SDL_GetTicks64(); }

enum class StepEnd {
  Done,
  // Memory ran out in the step's updates: the step goes without its frame.
  OutOfMemory,
  // Memory ran out while the frame was being recorded: its command buffers are half made,
  // and the software driver may crash when it cannot allocate, so no frame follows.
  RenderOutOfMemory,
  // The render step failed beyond repair (it asked for the quit): the thread ends now.
  Fatal,
};

// The step's input and update hooks; false when memory ran out in them: an engine
// part's (logged here), or a script's own, which reached its hook's protected call and
// was reported there.
bool runStepUpdates(FrameClock& clock, uint32_t stepTime) {
  const uint64_t scriptMemoryErrors = luaMemoryErrorCount();
  try {
    if (inputPlug().applyStepInput)
      inputPlug().applyStepInput(stepTime, static_cast<int32_t>(static_cast<uint32_t>(clock.frameCounter)));

    runUpdateHooks();
    // What the step's scripts asked of the window, merged: one event at most.
    if (gameRunning.load()) postWindowRequests();
  } catch (const std::bad_alloc&) {
    logOutOfMemory("updating the game");
    return false;
  }
  return luaMemoryErrorCount() == scriptMemoryErrors;
}

StepEnd runStep() {
  FrameClock& clock = frameClock;
  const uint32_t stepTime = beginClockStep(clock, ticks());
  const bool updated = runStepUpdates(clock, stepTime);
  finishStepUpdates(clock, ticks());
  // A step cut by an interruption renders nothing: its Draw would run no Lua.
  if (updated && clock.renderNext && !scriptCallsCut()) {
    try {
      if (!runRenderStep()) return StepEnd::Fatal;
    } catch (const std::bad_alloc&) {
      logOutOfMemory("rendering");
      return StepEnd::RenderOutOfMemory;
    }
  }

  int64_t wait = paceClockStep(clock, ticks());
  if (wait >= 0) SDL_Delay(static_cast<uint32_t>(wait));

  ++clock.frameCounter;
  return updated ? StepEnd::Done : StepEnd::OutOfMemory;
}

// Written with no memory of its own.
constexpr std::string_view kEndForMemory =
    "ERROR: Memory ran out again: the game ends as a stop request ends it, and its saves are written";

}  // namespace

void gameThreadMain() {
  struct Ending {
    ~Ending() { gameThreadEnded.store(true); }
  } ending;
  // Lua runs on this thread from here on: a script that does not return once the game has
  // been asked to end is interrupted here.
  RunningScriptThread listed(scriptHost.luaState);
  // Both lists are complete once start-up is over.
  sortFrameHooks();
  holdMemoryReserve();

  printLine("Quorvantis has begun.\n\n");
  postUserEvent(USER_EVENT_SHOW_WINDOW);

  // A rate set before the game thread starts (by the boot chunk) does not last.
  frameClock.frameRate = kDefaultFrameRate;
  frameClock.frameTime = 1000.0 / kDefaultFrameRate;
  restartFrameClock(frameClock, ticks());

  // Memory that runs out once may come back (a script that lets a hoard go); when the
  // next step runs out too, the game ends as a stop request ends it: the scripts hear
  // Deactivated and the queued saves are written, with no further frame.
  bool lastStepShort = false;
  while (gameRunning.load()) {
    const StepEnd end = runStep();
    if (end == StepEnd::Fatal) return;
    if (end == StepEnd::Done) {
      lastStepShort = false;
      continue;
    }
    if (end == StepEnd::OutOfMemory && !lastStepShort) {
      lastStepShort = true;
      continue;
    }
    releaseMemoryReserve();
    try {
      printLine(kEndForMemory);
    } catch (...) {
      // The log's lock could not be taken: the end says it all the same.
    }
    requestQuit();
    return;
  }
}

void setFramerate(double fps) { setFrameClockRate(frameClock, fps, ticks()); }

uint64_t currentFrame() { return frameClock.frameCounter; }

}  // namespace qv
