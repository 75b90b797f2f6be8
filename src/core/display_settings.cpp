/*
 * Clamps width and height separately, through one helper that edits the settings in place.
 */
#include "core/display_settings.h"

#include <algorithm>
#include <utility>

namespace qv {
namespace {

// With the defaults, width limits of -1 become 192 and 7680, and the window takes the game's 640.
void clampAxis(int32_t& minimum, int32_t& maximum, int32_t& game, int32_t& window, int32_t smallest, int32_t largest) {
  minimum = std::clamp(minimum, smallest, largest);
  maximum = maximum < 0 ? largest : std::clamp(maximum, smallest, largest);
  if (maximum < minimum) std::swap(minimum, maximum);
  game = std::clamp(game, 1, largest);
  // Runs after the game size is clamped, so the window inherits a valid size.
  if (window < 0) window = game;
  window = std::clamp(window, minimum, maximum);
}

}  // namespace

void clampDisplaySettings(DisplaySettings& s) {
  clampAxis(s.minWidth, s.maxWidth, s.gameWidth, s.windowWidth, kSmallestWindowWidth, kLargestWindowWidth);
  clampAxis(s.minHeight, s.maxHeight, s.gameHeight, s.windowHeight, kSmallestWindowHeight, kLargestWindowHeight);
}

}  // namespace qv
