#include "graphics/draw_math.h"

#include <array>

namespace qv {

namespace {

struct CircleStep {
  double c, s;
};

CircleStep circleStep(int32_t n) {
  const double step = 2 * M_PI / n;
  return {std::cos(step), std::sin(step)};
}

// The step's cosine and sine for every point count the drawing calls use, worked out once:
// the two library calls were a tenth of each circle's cost on the game thread.
const CircleStep& tabledCircleStep(int32_t n) {
  static const std::array<CircleStep, kMostCirclePoints + 1> steps = [] {
    std::array<CircleStep, kMostCirclePoints + 1> table{};
    for (int32_t k = 1; k <= kMostCirclePoints; ++k) table[std::size_t(k)] = circleStep(k);
    return table;
  }();
  return steps[std::size_t(n)];
}

}  // namespace

void writeCircleVertices(float* out, int32_t n, double radius, bool closing) {
  const CircleStep step = n >= 1 && n <= kMostCirclePoints ? tabledCircleStep(n) : circleStep(n);
  const double c = step.c, s = step.s;
  double x = radius, y = 0;
  for (int32_t k = 0; k < n; ++k) {
    out[2 * k] = float(x);
    out[2 * k + 1] = float(y);
    const double nx = c * x - s * y;
    y = y * c + x * s;
    x = nx;
  }
  if (closing) {
    out[2 * n] = out[0];
    out[2 * n + 1] = out[1];
  }
}

void writeBlitVertices(float* out, double x1, double y1, double x2, double y2) {
  x1 = std::floor(x1), y1 = std::floor(y1), x2 = std::floor(x2), y2 = std::floor(y2);
  // The corners nudged inwards on two sides, so the rasteriser's fill rule covers exactly
  // the pixels from (x1, y1) to (x2, y2) with every topology.
  const double corners[10] = {x1, y1, x2 - 0.3, y1 + 0.5, x2, y2, x1 + 0.5, y2 - 0.3, x1, y1};
  for (int i = 0; i < 10; ++i) out[i] = float(corners[i]);
}

}  // namespace qv
