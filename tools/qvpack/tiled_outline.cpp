#include "tiled_outline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qvpack {

// A doubled point would be refused as edges that cross, and points on a straight edge
// would cut it into many pieces, at whose inner corners a body sliding along the edge
// stops. Read in Tiled's own coordinates, where points on the grid are exact.
Outline withoutSpareCorners(const Outline& points) {
  Outline kept = points;
  for (bool dropped = true; dropped && kept.size() >= 3;) {
    dropped = false;
    for (size_t i = 0; i < kept.size() && kept.size() >= 3;) {
      const size_t n = kept.size();
      const OutlinePoint& a = kept[(i + n - 1) % n];
      const OutlinePoint& b = kept[i];
      const OutlinePoint& c = kept[(i + 1) % n];
      const double abx = b.x - a.x, aby = b.y - a.y, bcx = c.x - b.x, bcy = c.y - b.y;
      // Collinear within a billionth of the edges' lengths: exact for points on the grid,
      // and a point off the line by rounding only goes too.
      const bool same = abx == 0 && aby == 0;
      const bool onLine = std::abs(abx * bcy - aby * bcx) <= 1e-9 * std::hypot(abx, aby) * std::hypot(bcx, bcy);
      if (same || onLine) {
        kept.erase(kept.begin() + std::ptrdiff_t(i));
        dropped = true;
      } else {
        ++i;
      }
    }
  }
  return kept.size() >= 3 ? kept : points;
}

void turnCounterClockwise(Outline& points) {
  double area = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const OutlinePoint& a = points[i];
    const OutlinePoint& b = points[(i + 1) % points.size()];
    area += a.x * b.y - b.x * a.y;
  }
  if (area < 0) std::reverse(points.begin(), points.end());
}

bool concave(const Outline& points) {
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const OutlinePoint& a = points[(i + n - 1) % n];
    const OutlinePoint& b = points[i];
    const OutlinePoint& c = points[(i + 1) % n];
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0) return true;
  }
  return false;
}

bool touchesItself(const Outline& points, OutlinePoint& at) {
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const OutlinePoint& p = points[i];
    for (size_t k = 0; k < n; ++k) {
      const size_t next = (k + 1) % n;
      if (k == i || next == i) continue;
      const OutlinePoint& a = points[k];
      const OutlinePoint& b = points[next];
      if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) != 0) continue;
      if (std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y)) {
        at = p;
        return true;
      }
    }
  }
  return false;
}

bool edgesCross(const Outline& points) {
  auto turn = [](const OutlinePoint& a, const OutlinePoint& b, const OutlinePoint& c) {
    const double t = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return t > 0 ? 1 : t < 0 ? -1 : 0;
  };
  auto within = [](const OutlinePoint& a, const OutlinePoint& b, const OutlinePoint& c) {  // c on the line ab: between a and b?
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
           c.y <= std::max(a.y, b.y);
  };
  auto meet = [&](const OutlinePoint& a, const OutlinePoint& b, const OutlinePoint& c, const OutlinePoint& d) {
    const int t1 = turn(a, b, c), t2 = turn(a, b, d), t3 = turn(c, d, a), t4 = turn(c, d, b);
    if (t1 * t2 < 0 && t3 * t4 < 0) return true;
    return (t1 == 0 && within(a, b, c)) || (t2 == 0 && within(a, b, d)) || (t3 == 0 && within(c, d, a)) ||
           (t4 == 0 && within(c, d, b));
  };
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // the last edge meets the first at its corner
      if (meet(points[i], points[i + 1], points[j], points[(j + 1) % n])) return true;
    }
  return false;
}

Outline ellipsePoints(double w, double h) {
  const double a = std::max(w, h) / 2;
  // An edge spanning the angle t strays a (1 - cos(t / 2)) at most from the curve.
  const double step = a > 0.5 ? 2 * std::acos(1 - 0.5 / a) : M_PI / 4;
  const int count = std::clamp(int(std::ceil(2 * M_PI / step)), 8, maxEllipsePoints);
  Outline points;
  for (int i = 0; i < count; ++i) {
    const double angle = 2 * M_PI * i / count;
    points.push_back({w / 2 + w / 2 * std::cos(angle), h / 2 + h / 2 * std::sin(angle)});
  }
  return points;
}

}  // namespace qvpack
