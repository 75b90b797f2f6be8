#pragma once
// Device events into input changes, on the main thread: every key, button, axis, hat,
// wheel, pointer and finger event becomes changes stamped with the event's time, and
// device arrivals, removals and battery reports go to the hot-plug side. Nothing is
// applied here; the game thread drains the changes in its steps.

#include <SDL_events.h>

#include <cstdint>
#include <vector>

#include "core/input_changes.h"
#include "core/user_events.h"

namespace qv {

// What pointer and finger positions are measured with: the view that maps window pixels
// to game pixels (offsets taken unsigned, scales), the window's height and size in
// pixels, and whether the mouse is in relative mode (grabbed with the window in front).
struct PointerContext {
  MouseView view;
  uint32_t windowHeight = 0;
  int windowWidth = 0;   // SDL_GetWindowSize, for fingers
  int windowHeightPixels = 0;
  bool relativeMouse = false;
};

// -32768..32767 to -1..1: the two halves are scaled apart so both ends reach 1 exactly.
inline double axisValue(int16_t value) { return value > 0 ? value / 32767.0 : value / 32768.0; }
// SDL's hat bits as (x, y), up and right positive; combinations SDL cannot report
// (up and down at once) give the centre.
void hatValues(uint8_t hat, double& x, double& y);

// Translates one event, appending its changes in order.
void translateInputEvent(const SDL_Event& event, const PointerContext& pointer, std::vector<InputChange>& changes);

// The event loop's entry: the pointer context of the moment, then the translation.
void handleInputEvent(const SDL_Event& event, std::vector<InputChange>& changes);

}  // namespace qv
