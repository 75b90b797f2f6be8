#pragma once
// What the window is made from: filled during start-up from the machine configuration
// and the game's setup, clamped in place when the window is created.

#include <cstdint>
#include <string>

namespace qv {

inline constexpr int32_t kLargestWindowWidth = 7680;
inline constexpr int32_t kLargestWindowHeight = 4320;
inline constexpr int32_t kSmallestWindowWidth = 192;
inline constexpr int32_t kSmallestWindowHeight = 48;

struct DisplaySettings {
  bool fullScreen = false;    // start in desktop full screen
  bool resizable = false;     // the user may resize the window
  bool lockGameSize = false;  // the game draws at a fixed size scaled onto the window
  int32_t gameWidth = 640, gameHeight = 480;
  int32_t windowWidth = -1, windowHeight = -1;  // -1: the game size
  int32_t minWidth = -1, minHeight = -1;
  int32_t maxWidth = -1, maxHeight = -1;  // -1: no limit beyond the largest size
  std::string title;
  std::string device;      // preferred graphics device name
  std::string gameFolder;  // the game's folder name
};

// Brings every size into the range a window can have: limits within 192 x 48 to
// 7680 x 4320 (a maximum below its minimum swaps with it), the game size within
// 1 x 1 to 7680 x 4320, and the window size (the game size when -1) within the limits.
void clampDisplaySettings(DisplaySettings& settings);

}  // namespace qv
