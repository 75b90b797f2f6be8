#include "core/pacing.h"

#include <cmath>

namespace qv {
namespace {

// Tick differences are signed: a clock restarted after `now` was read gives a
// small negative elapsed time, not a huge positive one.
double ticksSince(uint64_t base, uint64_t now) { return static_cast<double>(static_cast<int64_t>(now - base)); }

}  // namespace

void restartFrameClock(FrameClock& clock, uint64_t now) {
  clock.stepStartTick = now;
  clock.baseTick = now;
  clock.offset = 0;
  clock.renderNext = true;
}

void setFrameClockRate(FrameClock& clock, double fps, uint64_t now) {
  if (fps >= kMinFrameRate && fps <= kMaxFrameRate) {
    clock.frameRate = fps;
    clock.frameTime = 1000.0 / fps;
  }
  restartFrameClock(clock, now);
}

uint32_t beginClockStep(FrameClock& clock, uint64_t now) {
  // The step's time is taken before the advance; offset is never negative here, so the
  // truncation is defined, and the low 32 bits are what SDL stamps events with.
  double scheduled = static_cast<double>(clock.baseTick) + clock.offset;
  uint32_t stepTime = scheduled > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(scheduled)) : 0;

  clock.offset += clock.frameTime;
  clock.stepStartTick = now;
  // While behind, the schedule is pinned to real time instead of being made up.
  if (clock.behind) clock.offset = ticksSince(clock.baseTick, now);
  // Keep offset small so it keeps its precision; the step time is unchanged by this.
  if (clock.offset > 1000) {
    clock.offset -= 1000;
    clock.baseTick += 1000;
  }
  return stepTime;
}

void finishStepUpdates(FrameClock& clock, uint64_t now) {
  if (clock.renderNext) clock.lastRenderedFrame = clock.frameCounter;
  clock.stepCost = static_cast<int64_t>(now - clock.stepStartTick);
}

int64_t paceClockStep(FrameClock& clock, uint64_t now) {
  const double elapsed = ticksSince(clock.baseTick, now);

  if (clock.offset >= elapsed) {
    clock.behind = false;
    clock.renderNext = true;
    double wait = std::trunc(clock.offset - elapsed);
    // The loop never sleeps longer than two frame times.
    if (wait <= 2 * clock.frameTime) return static_cast<int64_t>(wait);
    return -1;
  }

  if (static_cast<double>(clock.stepCost) > clock.frameTime) {
    // Late because the updates themselves are costly: render only as often as the
    // accumulated cost allows, so updates keep their fixed rate.
    if (!clock.behind) {
      clock.behind = true;
      clock.catchUp = 0;
    }
    clock.catchUp += std::trunc(static_cast<double>(clock.stepCost) / clock.frameTime) / 10;
    if (clock.catchUp <= 1) {
      clock.renderNext = false;
      return -1;
    }
    clock.catchUp = clock.catchUp < 2 ? clock.catchUp - 1 : 0;
    clock.renderNext = true;
    if (clock.lastRenderedFrame + 1 < clock.frameCounter) {
      clock.baseTick = now;
      clock.offset = 0;
    }
    return -1;
  }

  // Late but cheap: skip the render and let the schedule catch up, unless nothing has
  // been drawn for more than two seconds' worth of steps.
  clock.behind = false;
  clock.renderNext = false;
  if (static_cast<double>(clock.frameCounter) > static_cast<double>(clock.lastRenderedFrame) + 2 * clock.frameRate) {
    clock.baseTick = now;
    clock.offset = 0;
  }
  return -1;
}

}  // namespace qv
