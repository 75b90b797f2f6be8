/*
 * Stateless arithmetic behind a source's computed values and the stream's timekeeping. Bytes
 * become seconds by dividing by the sample rate and multiplying by secondsPerByteAtOneHertz, and
 * playlistOffset leans on wrapOffset for both of its cases.
 */
#include "audio/audio_src_math.h"

#include <AL/alext.h>

#include <cmath>

namespace qv {

ALint distanceModelFor(uint32_t model, bool clampInner) {
  switch (model) {
    case 0: return clampInner ? AL_INVERSE_DISTANCE_CLAMPED : AL_INVERSE_DISTANCE;
    case 1: return clampInner ? AL_LINEAR_DISTANCE_CLAMPED : AL_LINEAR_DISTANCE;
    case 2: return clampInner ? AL_EXPONENT_DISTANCE_CLAMPED : AL_EXPONENT_DISTANCE;
    default: return AL_NONE;
  }
}

double directionAngle(float x, float y) {
  if (y != 0.0f && x != 0.0f) {
    double a = std::atan2(double(y), double(x));
    return a < 0 ? a + 2 * M_PI : a;
  }
  if (y != 0.0f) return y < 0.0f ? 3 * M_PI / 2 : M_PI / 2;
  return x < 0.0f ? M_PI : 0.0;
}

double secondsPerByteAtOneHertz(int32_t format) {
  switch (format) {
    case AL_FORMAT_MONO8: return 1.0;
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO8: return 0.5;
    case AL_FORMAT_STEREO16:
    case AL_FORMAT_MONO_FLOAT32: return 0.25;
    case AL_FORMAT_STEREO_FLOAT32: return 0.125;
    default: return 0.0;
  }
}

double wrapOffset(double offset, double length) {
  if (!(length > 0.0) || !std::isfinite(length)) return offset;
  // floor rounds down, so a negative offset wraps upward too: -1 in a length of 10 gives 9.
  return offset - length * std::floor(offset / length);
}

double playlistOffset(double played, double length, double finalLength) {
  if (finalLength > 0.0 && finalLength <= length && played >= length) {
    const double finalStart = length - finalLength;
    // With length 10, finalLength 4 and played 15, the last clip starts at 6; the 9 seconds past
    // that wrap to 1, giving 7.
    return finalStart + wrapOffset(played - finalStart, finalLength);
  }
  return wrapOffset(played, length);
}

}  // namespace qv
