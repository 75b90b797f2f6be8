#pragma once
// The computed AudioSrc values: the distance model from its two properties, the direction
// angle from a direction vector, and the playback offset within a looping playlist.

#include <AL/al.h>

#include <cstdint>

namespace qv {

// AL_DISTANCE_MODEL for radialVolumeModel `model` (0 inverse, 1 linear, 2 exponent,
// other none) with or without clamping inside the inner radius.
ALint distanceModelFor(uint32_t model, bool clampInner);

// The angle of (x, y) in [0, 2*pi); 0 for the null vector.
double directionAngle(float x, float y);

// Bytes to seconds of one byte at `format` and 1 Hz (0 for an unknown format).
double secondsPerByteAtOneHertz(int32_t format);

// The offset o + b wrapped into a playlist of `length` seconds; with no length (clips
// still loading) the offset itself.
double wrapOffset(double offset, double length);

// The playlist position of a play that has played `played` seconds of a playlist of
// `length`: past its end the playlist starts again from the top, or, for a play that
// repeats its final clip (`finalLength` > 0, its length), that clip starts again.
double playlistOffset(double played, double length, double finalLength);

}  // namespace qv
