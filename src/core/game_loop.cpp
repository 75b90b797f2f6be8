#include "core/game_loop.h"

#include <SDL_timer.h>

#include "core/frame_hooks.h"
#include "core/input_plug.h"
#include "core/log.h"
#include "core/pacing.h"
#include "core/quit_request.h"
#include "core/render_step.h"
#include "core/user_events.h"
#include "core/window_requests.h"

namespace qv {

FrameClock frameClock;

namespace {

uint64_t ticks() { return SDL_GetTicks64(); }

// One step; false when the render step failed beyond repair and the thread must end now.
bool runStep() {
  FrameClock& clock = frameClock;
  const uint32_t stepTime = beginClockStep(clock, ticks());

  if (inputPlug().applyStepInput)
    inputPlug().applyStepInput(stepTime, static_cast<int32_t>(static_cast<uint32_t>(clock.frameCounter)));

  runUpdateHooks();
  // What the step's scripts asked of the window, merged: one event at most.
  if (gameRunning.load()) postWindowRequests();

  finishStepUpdates(clock, ticks());
  if (clock.renderNext && !runRenderStep()) return false;

  int64_t wait = paceClockStep(clock, ticks());
  if (wait >= 0) SDL_Delay(static_cast<uint32_t>(wait));

  ++clock.frameCounter;
  return true;
}

}  // namespace

void gameThreadMain() {
  // Both lists are complete once start-up is over.
  sortFrameHooks();

  printLine("Quorvantis has begun.\n\n");
  postUserEvent(USER_EVENT_SHOW_WINDOW);

  // A rate set before the game thread starts (by the boot chunk) does not last.
  frameClock.frameRate = kDefaultFrameRate;
  frameClock.frameTime = 1000.0 / kDefaultFrameRate;
  restartFrameClock(frameClock, ticks());

  while (gameRunning.load()) {
    if (!runStep()) return;
  }
}

void setFramerate(double fps) { setFrameClockRate(frameClock, fps, ticks()); }

uint64_t currentFrame() { return frameClock.frameCounter; }

}  // namespace qv
