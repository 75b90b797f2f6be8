#pragma once
// Where the input subsystem joins the two loops. The event loop and the game loop know
// only these entry points; the input subsystem fills them in while the engine starts
// (before the game thread runs, and never changed afterwards). An entry left empty is
// skipped: without input sources a game still runs, it only receives no input.

#include <SDL_events.h>

#include <cstdint>
#include <vector>

#include "core/input_changes.h"
#include "core/user_events.h"

namespace qv {

struct InputPlug {
  // Main thread, when the event loop begins: the System, Keyboard and Mouse sources and
  // one source per touch device.
  void (*openBuiltInSources)() = nullptr;
  // Main thread, for every SDL event before the loop's own handling: device events
  // become changes (stamped with the event's time), arrivals and removals go to the
  // hot-plug queue. The window's close reaches here too, as the System source's Exit.
  // The event loop itself frees the texts of drop events after this.
  void (*translateEvent)(const SDL_Event& event, std::vector<InputChange>& changes) = nullptr;
  // Main thread: a joystick present at start-up (the open-device command).
  void (*openDevice)(int deviceIndex) = nullptr;
  // Main thread: a script's rumble request for the device behind a source.
  void (*rumble)(const RumbleRequest& request) = nullptr;
  // Main thread, when the event loop has ended: closes every open joystick and
  // controller.
  void (*closeDevices)() = nullptr;
  // Game thread, at the start of every step: hot-plugging, then the queued changes up to
  // the step's time, through the players' mappings.
  void (*applyStepInput)(uint32_t stepTime, int32_t frame) = nullptr;
};

void plugInput(const InputPlug& plug);
const InputPlug& inputPlug();

}  // namespace qv
