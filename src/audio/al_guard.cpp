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

namespace {

// Measured on OpenAL Soft 1.19: the longest late line it damps is 0.2104 s at density 1
// and diffusion 0 (0.2063 s at diffusion 1), and the lines scale with the cube root of the
// density. A band decay time d then aborts the mixer once 3 x 0.2104 x (1 / d - 1 / decay)
// passes 5 (a gain of 1e-5); the guard keeps it at 4 or less, ten times above that gain.
constexpr double kLongestLateLine = 0.2104;
constexpr double kKeptExponent = 4.0;
constexpr double kRatioLow = 0.1, kRatioHigh = 2.0;  // what OpenAL takes for both ratios

double clampRatio(double ratio) { return std::fmin(std::fmax(ratio, kRatioLow), kRatioHigh); }  // NaN: the low end

}  // namespace

ReverbRatios mixerSafeReverbRatios(const ReverbDecay& reverb, double speedOfSoundMetres) {
  const double decay = std::fmin(std::fmax(double(reverb.decayTime), 0.1), 20.0);
  double hfRatio = reverb.hfRatio;
  const double air = reverb.airAbsorptionGainHF;
  if (reverb.decayHFLimit && air > 0.0 && air < 1.0) {
    // The HF decay lasts no longer than the air takes to absorb the high frequencies by
    // 60 dB: 3 / -log10(air) metres, at the speed of sound in metres.
    const double limit = 3.0 / (-std::log10(air) * decay * speedOfSoundMetres);
    if (limit < hfRatio) hfRatio = limit;
  }
  const double line = kLongestLateLine * std::cbrt(std::fmin(std::fmax(double(reverb.density), 0.0), 1.0));
  // The shortest band decay time whose exponent 3 x line x (1 / d - 1 / decay) stays at
  // the kept one (none at density 0, where the lines are gone).
  const double shortest = line > 0.0 ? 1.0 / (kKeptExponent / (3.0 * line) + 1.0 / decay) : 0.0;
  const double lowest = shortest / decay;
  return {float(clampRatio(std::fmax(hfRatio, lowest))), float(clampRatio(std::fmax(double(reverb.lfRatio), lowest)))};
}

}  // namespace qv
