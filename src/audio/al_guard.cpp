#include "audio/al_guard.h"

#include <AL/alext.h>
#include <AL/efx.h>

#include <cfloat>
#include <cmath>

namespace qv {
namespace {

struct Range {
  float low;
  float high;
};

// The ranges OpenAL Soft 1.19 checks, with the largest finite float where it checks none.
Range sourceRange(ALenum parameter) {
  switch (parameter) {
    case AL_CONE_OUTER_GAIN:
    case AL_CONE_OUTER_GAINHF: return {0.0f, 1.0f};
    case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE: return {0.0f, 360.0f};
    case AL_AIR_ABSORPTION_FACTOR:
    case AL_ROOM_ROLLOFF_FACTOR: return {0.0f, 10.0f};
    case AL_MAX_DISTANCE: return {0.0f, INFINITY};
    default: return {0.0f, FLT_MAX};  // pitch, gains, distances, rolloff
  }
}

bool inside(float value, Range range) { return value >= range.low && value <= range.high; }  // NaN: false

}  // namespace

bool sourceAccepts(ALenum parameter, float value) { return inside(value, sourceRange(parameter)); }

bool allFinite(const ALfloat* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

bool guardSourcef(ALuint source, ALenum parameter, float value) {
  if (!sourceAccepts(parameter, value)) return false;
  alSourcef(source, parameter, value);
  return true;
}

bool guardSourcefv(ALuint source, ALenum parameter, const ALfloat* values, int count) {
  if (!allFinite(values, count)) return false;
  alSourcefv(source, parameter, values);
  return true;
}

bool guardListenerf(ALenum parameter, float value) {
  const bool accepted = parameter == AL_METERS_PER_UNIT ? value > 0.0f && value <= FLT_MAX : inside(value, {0.0f, FLT_MAX});
  if (accepted) alListenerf(parameter, value);
  return accepted;
}

bool guardListenerfv(ALenum parameter, const ALfloat* values, int count) {
  if (!allFinite(values, count)) return false;
  alListenerfv(parameter, values);
  return true;
}

bool guardSpeedOfSound(float value) {
  if (!(value > 0.0f && value <= FLT_MAX)) return false;
  alSpeedOfSound(value);
  return true;
}

bool guardDopplerFactor(float value) {
  if (!inside(value, {0.0f, FLT_MAX})) return false;
  alDopplerFactor(value);
  return true;
}

bool isUnitGain(float value) { return inside(value, {0.0f, 1.0f}); }

}  // namespace qv
