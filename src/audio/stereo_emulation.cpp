/*
 * Stateless arithmetic that turns odd input into usable numbers: chunk sizes stay bounded at both
 * ends, and each computed distance weight passes through finiteWeight.
 */
#include "audio/stereo_emulation.h"

#include <algorithm>
#include <cmath>

namespace qv {

uint32_t streamChunkSize(float pitch, uint64_t rate) {
  const float scaled = 131072.0f * pitch * float(rate);
  // At pitch 1 and 48000 Hz this is 142663.4, rounded up to 142664, which the doubling below takes
  // to 262144.
  const double wanted = std::ceil(double(scaled) / 44100.0);
  // NaN and values outside 64 bits take the largest chunk; otherwise the low 32 bits.
  int64_t whole = 0;
  if (std::isnan(wanted) || wanted >= 9.2e18 || wanted <= -9.2e18)
    whole = INT64_MAX;
  else
    whole = int64_t(wanted);
  const uint32_t n = uint32_t(uint64_t(whole) & 0xFFFFFFFFu);
  if (n == 0) return 16384;
  // Negative sizes land here too: -131072 keeps the low bits 4294836224.
  if (n > 2147483648u) return 1048576;
  uint32_t chunk = 16384;
  while (chunk < n && chunk < 1048576) chunk <<= 1;
  return chunk;
}

namespace {

float finiteWeight(float w) {
  if (std::isnan(w) || w < 0.0f) return 0.0f;
  if (std::isinf(w)) return 1.0f;
  return w;
}

}  // namespace

float stereoDistanceWeight(ALint model, float d, float d0, float r, float dmax) {
  const bool clamped = model == AL_INVERSE_DISTANCE_CLAMPED || model == AL_LINEAR_DISTANCE_CLAMPED ||
                       model == AL_EXPONENT_DISTANCE_CLAMPED;
  // Written as a negation so that a NaN distance also gives full weight.
  if (clamped && !(d > d0)) return 1.0f;
  switch (model) {
    case AL_INVERSE_DISTANCE:
    case AL_INVERSE_DISTANCE_CLAMPED:
      return finiteWeight(d0 / (d0 + r * (d - d0)));
    case AL_LINEAR_DISTANCE:
    case AL_LINEAR_DISTANCE_CLAMPED: {
      // An empty range would divide by zero below, so the weight becomes a step at dmax.
      if (!(dmax > d0)) return d < dmax ? 1.0f : 0.0f;
      const float within = std::min(d, dmax);
      return finiteWeight(std::max(0.0f, 1.0f - r * (within - d0) / (dmax - d0)));
    }
    case AL_EXPONENT_DISTANCE:
    case AL_EXPONENT_DISTANCE_CLAMPED:
      return finiteWeight(float(std::pow(double(d) / double(d0), -double(r))));
    default:
      return 1.0f;
  }
}

float stereoDirection(float dx, float dz) {
  // atan2 would turn the positive zero into -pi for a sound straight behind.
  if (dx == 0.0f) return dz > 0.0f ? float(M_PI) : 0.0f;
  if (dz == 0.0f) return dx > 0.0f ? float(-M_PI / 2) : float(M_PI / 2);
  return float(std::atan2(-double(dx), -double(dz)));
}

float stereoSpread(float w) {
  // Three squarings give the eighth power: a weight of 0.5 leaves 1/256 of pi/3.
  float w8 = w * w;
  w8 *= w8;
  w8 *= w8;
  return float(double(w8) * M_PI / 3.0);
}

}  // namespace qv
