#pragma once
// The game thread: the fixed-step game loop. Each step advances the frame clock, applies
// the input that arrived up to the step's time, runs the update hooks and, on the steps
// chosen to render, the render step; pacing then sleeps when the loop is ahead and drops
// rendered steps when it is behind, so that updates keep their fixed rate. After start-up
// the game thread is the only thread that runs Lua.

#include <cstdint>

#include "core/frame_clock.h"

namespace qv {

// Game thread only (and the main thread before the game thread starts).
extern FrameClock frameClock;

// The thread body, started by runMainThread; returns when the loop stops.
void gameThreadMain();

// A script's frame rate: 0.25 to 1000 steps per second, anything else keeps the rate;
// the clock restarts in every case.
void setFramerate(double fps);

// The current step's number; the first step is 0.
uint64_t currentFrame();

}  // namespace qv
