#pragma once
// The game loop's clock: when the coming step is due, how long a step is, and the
// pacing state that decides whether the next step renders. Milliseconds throughout.

#include <cstdint>

namespace qv {

inline constexpr double kDefaultFrameRate = 60.0;
inline constexpr double kMinFrameRate = 0.25;
inline constexpr double kMaxFrameRate = 1000.0;

struct FrameClock {
  // Tick count that offset is added to. 64-bit, so the schedule never meets a wrap of
  // SDL's 32-bit millisecond counter (about 49.7 days).
  uint64_t baseTick = 0;
  double offset = 0;  // scheduled time of the coming step, relative to baseTick
  double frameTime = 1000.0 / kDefaultFrameRate;
  double frameRate = kDefaultFrameRate;
  uint64_t stepStartTick = 0;
  bool renderNext = false;
  bool behind = false;  // running late and the previous step was costly
  double catchUp = 0;   // decides how many rendered steps are dropped while behind
  uint64_t lastRenderedFrame = 0;
  // From the start of the step to the start of its rendering, or to the end of its
  // update hooks when it does not render.
  int64_t stepCost = 0;
  uint64_t frameCounter = 0;  // steps completed; the current step's number
};

}  // namespace qv
