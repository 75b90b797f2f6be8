/*
 * Converts an outline to the engine's point type, lets qv::cutGround divide it and converts the
 * pieces back; a second function measures how thin a single piece is by taking its edges in turn
 * as the base.
 */
#include "polygon_pieces.h"

#include "physics/ground_cut.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace qvpack {
namespace {

// Twice the signed area of the triangle a, b, c; divided by the length of ab it is the distance of
// c from that line.
double cross(const OutlinePoint& a, const OutlinePoint& b, const OutlinePoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

}  // namespace

std::vector<Outline> convexPieces(const Outline& outline) {
  std::vector<cpVect> points;
  for (const OutlinePoint& p : outline) points.push_back(cpv(p.x, p.y));
  std::vector<Outline> pieces;
  for (const std::vector<cpVect>& piece : qv::cutGround(points, true)) {
    Outline out;
    for (const cpVect& p : piece) out.push_back({p.x, p.y});
    pieces.push_back(std::move(out));
  }
  return pieces;
}

// A convex polygon is narrowest with one side flat along an edge, so trying the edges is enough: a
// 4 by 1 rectangle gives widths 1 and 4, and the result is 1. Without an edge of some length, as
// for an empty piece, the result is infinity.
double pieceThickness(const Outline& piece) {
  const size_t n = piece.size();
  double thinnest = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < n; ++i) {
    const OutlinePoint& a = piece[i];
    const OutlinePoint& b = piece[(i + 1) % n];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // A repeated point makes an edge without direction, and the division below would be 0 / 0.
    if (length == 0) continue;
    double widest = 0;
    for (const OutlinePoint& p : piece) widest = std::max(widest, std::abs(cross(a, b, p)) / length);
    thinnest = std::min(thinnest, widest);
  }
  return thinnest;
}

}  // namespace qvpack
