#pragma once
// What the window shows of a translucent pixel: the blend done in linear light, as the
// engine's canvases and the window blend, then stored as sRGB bytes.

#include <cmath>
#include <cstdlib>

namespace qvtest {

inline double toLinear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
inline double toSrgb(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }

// The window byte of straight colour byte `c` at alpha `a` over the opaque byte `under`.
inline int blendInLinearLight(int c, int a, int under) {
  const double alpha = a / 255.0;
  return int(std::lround(255 * toSrgb(toLinear(c / 255.0) * alpha + toLinear(under / 255.0) * (1 - alpha))));
}

// Whether the window pixel 0xRRGGBB is the wanted bytes, each one step either way (the
// packed colour and the window's are both rounded to bytes).
inline bool withinAStep(unsigned seen, int r, int g, int b) {
  return std::abs(int(seen >> 16 & 0xFF) - r) <= 1 && std::abs(int(seen >> 8 & 0xFF) - g) <= 1 &&
         std::abs(int(seen & 0xFF) - b) <= 1;
}

}  // namespace qvtest
