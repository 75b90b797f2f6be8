/*
 * Computes the angles, distances, clamps and roundings that scripts call through lua_math.cpp. The
 * functions keep no state and work in doubles; only pointIsInBox and nextPowerOf2 go through
 * integers, using lua_numbers.h so that NaN and huge values have defined results. Angles are in
 * radians.
 */
#include "script/math_globals.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "script/lua_numbers.h"

namespace qv {
namespace {

// Beyond this magnitude every double is a whole number and rounding changes nothing.
constexpr double kTwoPow52 = 4503599627370496.0;

}  // namespace

double getAngle(double x, double y) {
  // Settles this axis before atan2 and makes (0, 0) give 0; (-1, -0.0) gives π, where atan2 would
  // give -π.
  if (y == 0.0) return x < 0.0 ? kPi : 0.0;
  if (x == 0.0) return y < 0.0 ? kThreeHalvesPi : kHalfPi;
  const double angle = std::atan2(y, x);
  return angle < 0.0 ? angle + kTwoPi : angle;
}

// From 0.1 to 2π - 0.1 the short way is back across 0, so the result is about -0.2.
double angleDifference(double a, double b) { return std::remainder(b - a, kTwoPi); }

double normalizeSignedAngle(double a) { return std::remainder(a, kTwoPi); }

double normalizeUnsignedAngle(double a) { return kPi + std::remainder(a, kTwoPi); }

double getDistanceSqr(std::span<const double> values) {
  double sum = 0.0;
  for (double value : values) sum += value * value;
  return sum;
}

double getDistance(std::span<const double> values) { return std::sqrt(getDistanceSqr(values)); }

std::pair<double, double> normalizeVector(double x, double y, double defaultX, double defaultY) {
  const double squared = x * x + y * y;
  // NaN fails this comparison too and gives the default, which is returned unscaled.
  if (squared > 9.5367431640625e-07) {
    const double length = std::sqrt(squared);
    return {x / length, y / length};
  }
  return {defaultX, defaultY};
}

double clip(double low, double value, double high) {
  if (value < low) return low;
  if (high < value) return high;
  return value;
}

double clipExcludeTop(double low, double value, double high) {
  if (value < low) return low;
  const double below = std::nextafter(high, -DBL_MAX);
  return below < value ? below : value;
}

double pointLineDistance(double px, double py, double lx, double ly, double angle) {
  // The cross product of the direction (cos, sin) and the offset from (lx, ly); at angle 0 it is
  // py - ly.
  return (py - ly) * std::cos(angle) - (px - lx) * std::sin(angle);
}

bool pointIsInBox(double px, double py, double x1, double y1, double x2, double y2) {
  // Truncation widens the box: with edges 0 and 10, -0.9 becomes 0 and 10.9 becomes 10, both
  // inside.
  const int32_t x = luaToInteger<int32_t>(px);
  const int32_t y = luaToInteger<int32_t>(py);
  const int32_t ax = luaToInteger<int32_t>(x1);
  const int32_t ay = luaToInteger<int32_t>(y1);
  const int32_t bx = luaToInteger<int32_t>(x2);
  const int32_t by = luaToInteger<int32_t>(y2);
  return std::min(ax, bx) <= x && x <= std::max(ax, bx) && std::min(ay, by) <= y &&
         y <= std::max(ay, by);
}

double nextPowerOf2(double x) {
  if (std::fabs(x) < kTwoPow52) x = std::ceil(x);
  // NaN and values outside the 64-bit range count as the lowest 64-bit value, whose low
  // 32 bits are 0.
  const int64_t whole = luaToIntegerOr<int64_t>(x, std::numeric_limits<int64_t>::min());
  // Keeps the low 32 bits: 2^32 + 5 gives 5 and so 8, while -1 gives 2^32 - 1 and so 2^31.
  const uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(whole));
  if (n == 0) return 1.0;
  // Must come before the loop: power would shift from 2^31 to 0 and never reach such an n.
  if (n > 0x80000000u) return 2147483648.0;
  uint32_t power = 1;
  while (power < n) power <<= 1;
  return static_cast<double>(power);
}

double roundHalfUp(double x) {
  const double shifted = x + 0.5;
  if (!(std::fabs(shifted) < kTwoPow52)) return shifted;
  // floor(x + 0.5) would round 0.49999999999999994 + 0.5 up to 1 before the floor is
  // taken; the fractional part x - floor(x) is exact, so compare that with one half.
  const double whole = std::floor(x);
  // -1.2 has floor -2 and a fraction of about 0.8, so it gives -1.
  return x - whole >= 0.5 ? whole + 1.0 : whole;
}

}  // namespace qv
