/*
 * Splits a polygon into convex counter-clockwise pieces and makes one Chipmunk shape from each.
 * decomposePolygonPieces turns the outline counter-clockwise, returns it whole if no corner turns
 * inward, then tries walkableCut, and falls back on earClippedPieces when that returns nothing.
 * The fallback clips triangles and merges them again. An empty list is how each stage reports
 * failure, and the sign tests throughout rely on the outline having been turned counter-clockwise
 * first.
 */
#include "physics/decomposition.h"

#include <algorithm>
#include <cmath>

#include "physics/chipmunk_guard.h"
#include "physics/ground_cut.h"
#include "physics/outline_pieces.h"

namespace qv {
namespace {

// Twice the signed area of the triangle a, b, c: positive when the path turns left at b, negative
// when it turns right, 0 when the three are in line.
double cross(cpVect a, cpVect b, cpVect c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
bool samePoint(cpVect a, cpVect b) { return a.x == b.x && a.y == b.y; }

cpVect unitOrZero(cpVect v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y);
  return length == 0.0 ? cpvzero : cpv(v.x / length, v.y / length);
}

// A corner of the outline as a node of a ring linked by index. Clipping clears `active` and
// relinks the neighbours, but the node stays in the vector, so the indices hold.
struct EarVertex {
  cpVect vertexPoint;
  bool active = true;
  bool convex = false;
  bool ear = false;
  double sharpness = 0.0;
  size_t previous = 0, next = 0;
};

void updateEarVertex(EarVertex& v, const std::vector<EarVertex>& vertices) {
  const cpVect p = vertices[v.previous].vertexPoint;
  const cpVect q = vertices[v.next].vertexPoint;
  const cpVect point = v.vertexPoint;
  v.convex = cross(p, point, q) > 0.0;
  const cpVect u1 = unitOrZero(cpvsub(p, point));
  const cpVect u3 = unitOrZero(cpvsub(q, point));
  // The cosine of the corner's angle, so larger is sharper: 0 for a right angle, 0.5 for 60
  // degrees. A zero-length edge gives 0.
  v.sharpness = u1.x * u3.x + u1.y * u3.y;
  v.ear = v.convex;
  if (!v.ear) return;
  // Any point of the outline, cut off already or not, on or inside the triangle keeps
  // the vertex from being an ear.
  for (const EarVertex& w : vertices) {
    const cpVect other = w.vertexPoint;
    // Compared by position, not index, so a repeated point that coincides with a corner of the
    // triangle does not block the ear.
    if (samePoint(other, point) || samePoint(other, p) || samePoint(other, q)) continue;
    // Each product is positive when `other` lies strictly outside that side. For p (0, 0), point
    // (4, 0), q (0, 4) and other (1, 1) they are -4, -8 and -4, so the point is inside.
    if (!(cross(p, other, point) > 0.0) && !(cross(point, other, q) > 0.0) && !(cross(q, other, p) > 0.0)) {
      v.ear = false;
      return;
    }
  }
}

// Triangles of the (counter-clockwise) outline; empty when no ear is left.
std::vector<PolygonPiece> clipEars(const std::vector<cpVect>& polygon) {
  const size_t n = polygon.size();
  std::vector<EarVertex> vertices(n);
  for (size_t i = 0; i < n; ++i) {
    vertices[i].vertexPoint = polygon[i];
    vertices[i].previous = (i + n - 1) % n;
    vertices[i].next = (i + 1) % n;
  }
  for (EarVertex& v : vertices) updateEarVertex(v, vertices);

  std::vector<PolygonPiece> triangles;
  // Needs at least 3 corners, as the unsigned n - 2 and n - 3 would wrap below that.
  triangles.reserve(n - 2);
  // Cuts n - 3 ears, which leaves three active corners for the last triangle: a pentagon takes two
  // rounds and gives three triangles.
  for (size_t round = 0; round < n - 3; ++round) {
    size_t chosen = n;
    for (size_t i = 0; i < n; ++i) {
      const EarVertex& v = vertices[i];
      if (!v.active || !v.ear) continue;
      if (chosen == n || v.sharpness > vertices[chosen].sharpness) chosen = i;  // ties: lowest index
    }
    // Throws away the triangles already cut, so the caller gets a full set or none.
    if (chosen == n) return {};
    EarVertex& ear = vertices[chosen];
    triangles.push_back({vertices[ear.previous].vertexPoint, ear.vertexPoint, vertices[ear.next].vertexPoint});
    ear.active = false;
    vertices[ear.previous].next = ear.next;
    vertices[ear.next].previous = ear.previous;
    // Only the two neighbours got new links, and the ear test looks at cut-off corners too, so the
    // other corners' results still stand. After the last round no ear is chosen any more.
    if (round + 1 < n - 3) {
      updateEarVertex(vertices[ear.previous], vertices);
      updateEarVertex(vertices[ear.next], vertices);
    }
  }
  for (const EarVertex& v : vertices) {
    if (!v.active) continue;
    triangles.push_back({vertices[v.previous].vertexPoint, v.vertexPoint, vertices[v.next].vertexPoint});
    break;
  }
  return triangles;
}

// Hertel-Mehlhorn: a piece absorbs a later piece across a shared edge while both corners
// of that edge stay strictly convex.
void mergePieces(std::vector<PolygonPiece>& pieces) {
  for (size_t pi = 0; pi < pieces.size(); ++pi) {
    size_t i = 0;
    while (i < pieces[pi].size()) {
      PolygonPiece& P = pieces[pi];
      const size_t np = P.size();
      const cpVect d1 = P[i], d2 = P[(i + 1) % np];
      size_t qi = pieces.size(), j = 0;
      for (size_t candidate = pi + 1; candidate < pieces.size() && qi == pieces.size(); ++candidate) {
        const PolygonPiece& Q = pieces[candidate];
        for (size_t at = 0; at < Q.size(); ++at) {
          // Two counter-clockwise pieces run along a shared edge in opposite directions, hence d2
          // before d1. Exact comparison works because the clipped triangles hold unchanged copies
          // of the outline's points.
          if (samePoint(Q[at], d2) && samePoint(Q[(at + 1) % Q.size()], d1)) {
            qi = candidate;
            j = at;
            break;
          }
        }
      }
      if (qi == pieces.size()) {
        ++i;
        continue;
      }
      const PolygonPiece& Q = pieces[qi];
      const size_t nq = Q.size();
      const size_t k = (j + 1) % nq;
      // The corners are tested with the neighbours they would have after the merge. A straight
      // corner gives 0 and refuses it.
      const bool convexAtD1 = cross(P[(i + np - 1) % np], d1, Q[(k + 1) % nq]) > 0.0;
      const bool convexAtD2 = cross(Q[(j + nq - 1) % nq], d2, P[(i + 2) % np]) > 0.0;
      if (!convexAtD1 || !convexAtD2) {
        ++i;
        continue;
      }
      PolygonPiece merged;
      merged.reserve(np + nq - 2);
      // Takes P from d2 up to the corner before d1, then Q from d1 up to the corner before d2, so
      // both shared corners appear once: two triangles give 3 + 3 - 2 = 4 corners.
      for (size_t at = (i + 1) % np; at != i; at = (at + 1) % np) merged.push_back(P[at]);
      for (size_t at = k; at != j; at = (at + 1) % nq) merged.push_back(Q[at]);
      P = std::move(merged);
      // qi is greater than pi, so the erase does not move the piece being grown.
      pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(qi));
      // The corners are renumbered and have new neighbours, so an edge refused before may now
      // merge.
      i = 0;
    }
  }
}

// Strict signs on both sides: segments that only touch, or lie on one line, do not count as
// crossing.
bool segmentsCross(cpVect a, cpVect b, cpVect c, cpVect d) {
  const double t1 = cross(a, b, c), t2 = cross(a, b, d), t3 = cross(c, d, a), t4 = cross(c, d, b);
  return ((t1 > 0 && t2 < 0) || (t1 < 0 && t2 > 0)) && ((t3 > 0 && t4 < 0) || (t3 < 0 && t4 > 0));
}

// Whether two edges of the outline that are not neighbours cross.
bool edgesCross(const std::vector<cpVect>& polygon) {
  const size_t n = polygon.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 2; j < n; ++j) {
      // The first and last edges are neighbours too, sharing corner 0.
      if (i == 0 && j == n - 1) continue;
      if (segmentsCross(polygon[i], polygon[(i + 1) % n], polygon[j], polygon[(j + 1) % n])) return true;
    }
  return false;
}

double areaOf(const std::vector<cpVect>& polygon) {
  double sum = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const cpVect a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  return sum / 2;
}

// The cut a walker crosses as the outline (ground_cut.h), without growing pieces over each
// other, which would count their overlap twice in a body's mass; empty when the cut fails
// or its pieces are not convex or do not add up to the outline (an outline that touches
// itself).
std::vector<PolygonPiece> walkableCut(const std::vector<cpVect>& outline) {
  std::vector<cpVect> polygon;
  // Drops a corner equal to the next one; the last is compared with the first, which removes a
  // repeated closing point.
  for (size_t i = 0; i < outline.size(); ++i)
    if (!samePoint(outline[i], outline[(i + 1) % outline.size()])) polygon.push_back(outline[i]);
  if (polygon.size() < 3 || edgesCross(polygon)) return {};
  std::vector<PolygonPiece> pieces = cutGround(polygon, false);
  double area = 0;
  for (const PolygonPiece& piece : pieces) {
    if (piece.size() < 3) return {};
    for (size_t i = 0; i < piece.size(); ++i)
      if (cross(piece[(i + piece.size() - 1) % piece.size()], piece[i], piece[(i + 1) % piece.size()]) < 0) return {};
    area += areaOf(piece);
  }
  const double whole = areaOf(polygon);
  // The allowance grows with the area, plus a small fixed part for tiny outlines. Written as a
  // negated <= so that a NaN area is refused as well.
  if (pieces.empty() || !(std::abs(area - whole) <= 1e-9 * std::abs(whole) + 1e-9)) return {};
  return pieces;
}

}  // namespace

std::vector<PolygonPiece> earClippedPieces(const cpVect* points, size_t count) {
  std::vector<cpVect> polygon(points, points + count);
  if (areaOf(polygon) < 0.0) std::reverse(polygon.begin(), polygon.end());
  std::vector<PolygonPiece> pieces;
  if (count == 3)
    pieces.push_back(std::move(polygon));
  else
    pieces = clipEars(polygon);
  mergePieces(pieces);
  return pieces;
}

std::vector<PolygonPiece> decomposePolygonPieces(const cpVect* points, size_t count) {
  std::vector<cpVect> polygon(points, points + count);
  // Twice the signed area; only its sign is used.
  double orientation = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const cpVect a = polygon[i], b = polygon[(i + 1) % count];
    orientation += a.x * b.y - a.y * b.x;
  }
  if (orientation < 0.0) std::reverse(polygon.begin(), polygon.end());

  // Straight corners pass as convex, so an outline that has them can stay whole and keep them.
  bool convex = true;
  for (size_t i = 0; i < count && convex; ++i)
    convex = !(cross(polygon[(i + count - 1) % count], polygon[i], polygon[(i + 1) % count]) < 0.0);
  if (convex) return {std::move(polygon)};

  std::vector<PolygonPiece> pieces = walkableCut(polygon);
  if (!pieces.empty()) return pieces;
  return earClippedPieces(polygon.data(), polygon.size());
}

void decomposePolygon(cpBody* body, uint32_t count, const cpVect* points, double radius, std::vector<cpShape*>& out) {
  if (count < 3) return;
  // `out` may already hold other shapes; only those from here on belong to this outline.
  const size_t first = out.size();
  for (const PolygonPiece& piece : decomposePolygonPieces(points, count))
    keepSaneShape(cpPolyShapeNewRaw(body, static_cast<int>(piece.size()), piece.data(), radius), out);
  rememberOutlinePieces(out, first);
}

}  // namespace qv
