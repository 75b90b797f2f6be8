#pragma once
// The arithmetic of the streaming thread, kept apart so it can be checked by itself:
// chunk sizes, and the distance weight and channel angles of stereo sounds (OpenAL does
// not attenuate or spatialise multi-channel buffers, so the engine does it for them).

#include <AL/al.h>

#include <cstdint>

namespace qv {

// Bytes decoded per streaming buffer for a voice at `pitch` and `rate` Hz: a power of two
// from 16384 to 1048576 (262144 at pitch 1 and 48 kHz).
uint32_t streamChunkSize(float pitch, uint64_t rate);

// The gain factor of a stereo sound at distance `d` under `model`, with reference distance
// d0, rolloff r and maximum distance dmax. Always finite and not negative; the linear
// models clamp the distance to dmax so a sound beyond it is silent.
float stereoDistanceWeight(ALint model, float d, float d0, float r, float dmax);

// The direction (radians) of a stereo sound dx, dz away from the listener.
float stereoDirection(float dx, float dz);

// Half the angle between the two channels for a weight w: pi/3 near, narrowing with distance.
float stereoSpread(float w);

}  // namespace qv
