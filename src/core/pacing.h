#pragma once
// Pacing of the fixed-step game loop as pure functions of the clock and the tick count,
// so the decisions can be checked without waiting for real time.

#include <cstdint>

#include "core/frame_clock.h"

namespace qv {

// Puts the schedule back on real time: the coming step is due now and renders.
void restartFrameClock(FrameClock& clock, uint64_t now);

// The rate a script asks for: 0.25 to 1000 steps per second is taken, anything else
// (NaN included) keeps the rate. The clock restarts either way.
void setFrameClockRate(FrameClock& clock, double fps, uint64_t now);

// The start of a step at tick `now`: advances the schedule by one frame time and
// returns the step's scheduled time as a 32-bit millisecond time stamp, the scale of
// SDL's event time stamps.
uint32_t beginClockStep(FrameClock& clock, uint64_t now);

// After the step's update hooks, at tick `now`: the step's cost so far, which pacing
// judges the step by, and on a rendering step the note that it rendered. Set on every
// step, rendered or not, so a run of skipped steps is judged by its own cost.
void finishStepUpdates(FrameClock& clock, uint64_t now);

// Pacing after a step that ended at tick `now`: sets renderNext (and restarts the
// clock when rendering has fallen too far behind) and returns how many milliseconds
// to sleep, or -1 for no sleep at all.
int64_t paceClockStep(FrameClock& clock, uint64_t now);

}  // namespace qv
