#pragma once
// The input work of one game step, on the game thread before the update hooks: hot-plug
// entries, then (once the start-up gate is open) the queued mapping updates, the step's
// upkeep of the players' port states, the input changes due by the step's time through
// the mappings, the repeats of held inputs and the scripts' virtual input.

#include <cstdint>

namespace qv {

// Before this step the evaluation waits, unless a mapping update was queued: devices
// report their resting state while the game starts.
inline constexpr uint32_t kInputGateFrames = 300;

void updateInput(uint32_t stepTime, int32_t frame);

// setPlayerCount as scripts reach it: called by a transform, the count changes at the end
// of the step's input work, so no player in use goes; at once otherwise.
void requestPlayerCount(int64_t n);

// Forgets the wheel notches still to end. Tests and exit.
void resetInputStep();

}  // namespace qv
