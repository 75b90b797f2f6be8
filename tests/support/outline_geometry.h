#pragma once
// Whether a point lies inside a polygon outline (even-odd), and how far it is from the
// outline's edges: what a test checks a body's place against.

#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qvtest {

inline bool insideOutline(const std::vector<cpVect>& outline, cpVect p) {
  bool inside = false;
  for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
    const cpVect a = outline[i], b = outline[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

inline double distanceToOutline(const std::vector<cpVect>& outline, cpVect p) {
  double nearest = INFINITY;
  for (size_t i = 0; i < outline.size(); ++i) {
    const cpVect a = outline[i], b = outline[(i + 1) % outline.size()], ab = cpvsub(b, a);
    const double t = std::clamp(cpvdot(cpvsub(p, a), ab) / cpvlengthsq(ab), 0.0, 1.0);
    nearest = std::min(nearest, cpvdist(p, cpvadd(a, cpvmult(ab, t))));
  }
  return nearest;
}

}  // namespace qvtest
