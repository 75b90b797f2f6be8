#include "physics/ground_cut.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

namespace qv {
namespace {

using Polygon = std::vector<cpVect>;

double cross(const cpVect& a, const cpVect& b, const cpVect& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether the corner b between a and c turns right (inward, on a counter-clockwise
// outline) by more than rounding: a corner straight within a billionth of its edges'
// lengths is straight.
double turnTolerance(const cpVect& a, const cpVect& b, const cpVect& c) {
  return 1e-9 * std::hypot(b.x - a.x, b.y - a.y) * std::hypot(c.x - b.x, c.y - b.y);
}
bool turnsInward(const cpVect& a, const cpVect& b, const cpVect& c) {
  return cross(a, b, c) < -turnTolerance(a, b, c);
}
bool straight(const cpVect& a, const cpVect& b, const cpVect& c) {
  return std::abs(cross(a, b, c)) <= turnTolerance(a, b, c);
}

// Where a ray from corner i first meets the outline elsewhere: the edge from corner
// `edge` on, and the point, which is a corner when the ray passes through one.
struct RayHit {
  bool found = false;
  size_t edge = 0;
  cpVect at{0, 0};
};

// How far along a ray an edge is met, and where.
struct EdgeMeeting {
  double along;
  cpVect at;
};

// The nearest meeting of a ray from corner i with an edge of the outline other than the
// two at i, as `meet(a, b)` finds it for the edge from a to b (none where it misses);
// of meetings equally far, the first edge's.
template <class Meet>
RayHit nearestHit(const Polygon& points, size_t i, Meet meet) {
  const size_t n = points.size();
  RayHit hit;
  double nearest = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < n; ++k) {
    const size_t next = (k + 1) % n;
    if (k == i || next == i) continue;
    const std::optional<EdgeMeeting> met = meet(points[k], points[next]);
    if (!met || met->along >= nearest) continue;
    nearest = met->along;
    hit = {true, k, met->at};
  }
  return hit;
}

// Where the vertical ray from corner i (upward when `up`) first meets the outline
// elsewhere. A corner on the ray's line is met at the corner itself, exactly, and an
// edge along the line at its first corner; elsewhere the point is the edge's own,
// interpolated at the ray's x.
RayHit firstHit(const Polygon& points, size_t i, bool up) {
  const cpVect v = points[i];
  return nearestHit(points, i, [&](const cpVect& a, const cpVect& b) -> std::optional<EdgeMeeting> {
    if ((a.x < v.x && b.x < v.x) || (a.x > v.x && b.x > v.x)) return std::nullopt;
    const double y = a.x == v.x ? a.y : b.x == v.x ? b.y : a.y + (v.x - a.x) * (b.y - a.y) / (b.x - a.x);
    const double distance = up ? y - v.y : v.y - y;
    if (distance <= 0) return std::nullopt;
    return EdgeMeeting{distance, {v.x, y}};
  });
}

// Whether the vertical ray from the inward corner i (upward when `up`) starts into the
// outline's inside: its outside there is the angle, less than half a turn, from the edge
// back to the corner before to the edge on to the corner after.
bool rayEntersInside(const Polygon& points, size_t i, bool up) {
  const size_t n = points.size();
  const cpVect& v = points[i];
  const cpVect& before = points[(i + n - 1) % n];
  const cpVect& after = points[(i + 1) % n];
  const double inX = before.x - v.x, outX = after.x - v.x;
  const double dy = up ? 1 : -1;
  const bool outside = inX * dy >= 0 && -dy * outX >= 0;  // cross(in, d) >= 0 and cross(d, out) >= 0, d = (0, dy)
  return !outside;
}

// Where the ray from corner i along d first meets the outline elsewhere, at a corner
// exactly when it passes within rounding of one.
RayHit hitAlong(const Polygon& points, size_t i, double dx, double dy) {
  const cpVect v = points[i];
  return nearestHit(points, i, [&](const cpVect& a, const cpVect& b) -> std::optional<EdgeMeeting> {
    const double ex = b.x - a.x, ey = b.y - a.y, denominator = dx * ey - dy * ex;
    if (denominator == 0) return std::nullopt;  // along the ray: its corners are met by the edges beside it
    const double t = ((a.x - v.x) * ey - (a.y - v.y) * ex) / denominator;
    const double s = ((a.x - v.x) * dy - (a.y - v.y) * dx) / denominator;
    constexpr double rounding = 1e-9;
    if (t <= rounding || s < -rounding || s > 1 + rounding) return std::nullopt;
    return EdgeMeeting{t, s <= rounding ? a : s >= 1 - rounding ? b : cpVect{v.x + t * dx, v.y + t * dy}};
  });
}

// How bad a cut's far end is: at a corner of the outline (0), on an underside (1), on a
// wall (2) or on an edge a body walks along (3).
int farEndCost(const Polygon& points, const RayHit& hit) {
  const cpVect& a = points[hit.edge];
  const cpVect& b = points[(hit.edge + 1) % points.size()];
  if ((hit.at.x == a.x && hit.at.y == a.y) || (hit.at.x == b.x && hit.at.y == b.y)) return 0;
  return b.x > a.x ? 1 : b.x == a.x ? 2 : 3;
}

// The cut from an inward corner that down leaves at once (where an outline's underside
// turns inward: under a T's cap, over a cave mouth, at an arch): straight up, or along
// the line of either of its edges carried on through it, whichever ends best; not found
// when each ends on an edge a body walks along. Up gives the deepest pieces, an edge's
// line a slab under the top whose corners are the outline's own or lie on a wall.
RayHit sideCut(const Polygon& points, size_t i) {
  const size_t n = points.size();
  const cpVect& v = points[i];
  const cpVect& before = points[(i + n - 1) % n];
  const cpVect& after = points[(i + 1) % n];
  RayHit best;
  int cost = 3;
  auto consider = [&](const RayHit& hit) {
    if (!hit.found) return;
    const int c = farEndCost(points, hit);
    if (c < cost) best = hit, cost = c;
  };
  if (rayEntersInside(points, i, true)) consider(hitAlong(points, i, 0, 1));
  consider(hitAlong(points, i, v.x - before.x, v.y - before.y));
  consider(hitAlong(points, i, v.x - after.x, v.y - after.y));
  return best;
}

// Whether the open segments ab and cd meet.
bool segmentsMeet(const cpVect& a, const cpVect& b, const cpVect& c, const cpVect& d) {
  const double t1 = cross(a, b, c), t2 = cross(a, b, d), t3 = cross(c, d, a), t4 = cross(c, d, b);
  return ((t1 > 0 && t2 < 0) || (t1 < 0 && t2 > 0)) && ((t3 > 0 && t4 < 0) || (t3 < 0 && t4 > 0));
}

// Whether p lies on the segment ab, short of its ends.
bool onSegment(const cpVect& a, const cpVect& b, const cpVect& p) {
  if ((p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y)) return false;
  return straight(a, p, b) && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// Whether the segment from corner i to corner j runs inside the outline: it starts into
// the outline's inside at i and meets no edge or corner on its way.
bool seesCorner(const Polygon& points, size_t i, size_t j) {
  const size_t n = points.size();
  const cpVect& v = points[i];
  const cpVect& w = points[j];
  if (w.x == v.x && w.y == v.y) return false;
  for (size_t k = 0; k < n; ++k) {
    const size_t next = (k + 1) % n;
    if (k != j && k != i && onSegment(v, w, points[k])) return false;
    if (k == i || next == i || k == j || next == j) continue;
    if (segmentsMeet(v, w, points[k], points[next])) return false;
  }
  return true;
}

// How far round the inside of corner i a direction lies, counter-clockwise from the edge
// out of i: from 0 to the corner's inside angle, more than half a turn at an inward corner.
double turnFromEdgeOut(const Polygon& points, size_t i, double dx, double dy) {
  const cpVect& v = points[i];
  const cpVect& after = points[(i + 1) % points.size()];
  const double ox = after.x - v.x, oy = after.y - v.y;
  const double angle = std::atan2(ox * dy - oy * dx, ox * dx + oy * dy);
  return angle < 0 ? angle + 2 * M_PI : angle;
}

// The corners the inward corner i might be cut to, with how far round its inside each
// lies, in the order of the outline from i on.
struct SeenCorner {
  size_t index;
  double turn;
};
std::vector<SeenCorner> cornersWithin(const Polygon& points, size_t i, double inside) {
  const size_t n = points.size();
  const cpVect& v = points[i];
  std::vector<SeenCorner> within;
  for (size_t step = 2; step + 1 < n; ++step) {
    const size_t j = (i + step) % n;
    const double turn = turnFromEdgeOut(points, i, points[j].x - v.x, points[j].y - v.y);
    if (turn > 0 && turn < inside) within.push_back({j, turn});
  }
  return within;
}

// The corners to cut the inward corner i to so that every part is left turning outward at
// i, cut to corners of the outline only: a corner between the lines of its two edges
// carried on through it (the nearest), else two corners whose three parts are most even,
// else the corner furthest round from the edge out of i within half a turn, which leaves
// the corner less inward for a later cut. Empty when it sees none.
std::vector<size_t> resolvingCorners(const Polygon& points, size_t i) {
  const size_t n = points.size();
  const cpVect& v = points[i];
  const cpVect& before = points[(i + n - 1) % n];
  const double inside = turnFromEdgeOut(points, i, before.x - v.x, before.y - v.y);
  std::vector<SeenCorner> within = cornersWithin(points, i, inside);
  constexpr double half = M_PI * (1 + 1e-12);
  // Nearest first, so that the first one seen is the one.
  std::vector<std::pair<double, size_t>> alone;
  for (const SeenCorner& c : within)
    if (c.turn <= half && inside - c.turn <= half)
      alone.push_back({std::hypot(points[c.index].x - v.x, points[c.index].y - v.y), c.index});
  std::sort(alone.begin(), alone.end());
  for (const auto& [length, j] : alone)
    if (seesCorner(points, i, j)) return {j};
  std::erase_if(within, [&](const SeenCorner& c) { return !seesCorner(points, i, c.index); });
  size_t first = n, second = n;
  double widest = std::numeric_limits<double>::infinity();
  for (size_t a = 0; a < within.size(); ++a) {
    if (within[a].turn > half) continue;
    for (size_t b = a + 1; b < within.size(); ++b) {
      if (within[b].turn <= within[a].turn) continue;
      const double parts = std::max({within[a].turn, within[b].turn - within[a].turn, inside - within[b].turn});
      if (parts <= half && parts < widest) first = within[a].index, second = within[b].index, widest = parts;
    }
  }
  if (first != n) return {first, second};
  size_t furthest = n;
  double turn = 0;
  for (const SeenCorner& c : within)
    if (c.turn <= half && c.turn > turn) furthest = c.index, turn = c.turn;
  if (furthest != n) return {furthest};
  return {};
}

// The corners of `points` from index `from` forward to `to`, both included.
Polygon corners(const Polygon& points, size_t from, size_t to) {
  Polygon out;
  for (size_t i = from;; i = (i + 1) % points.size()) {
    out.push_back(points[i]);
    if (i == to) break;
  }
  return out;
}

// The piece without its straight corners (where a cut meets a corner's edge in line).
Polygon withoutStraightCorners(Polygon piece) {
  for (size_t i = 0; i < piece.size() && piece.size() > 3;) {
    const size_t n = piece.size();
    if (straight(piece[(i + n - 1) % n], piece[i], piece[(i + 1) % n])) {
      piece.erase(piece.begin() + std::ptrdiff_t(i));
      i = i > 0 ? i - 1 : 0;
    } else {
      ++i;
    }
  }
  return piece;
}

// Cuts each outline left at its first inward corner until none is left; false when a
// ray finds no far side (an outline that rounding has made cross itself) or the cutting
// runs past `budget` cuts. A list of outlines still to cut, not recursion: an outline of
// many steps is cut as many times.
bool cut(const Polygon& outline, std::vector<Polygon>& out, size_t budget) {
  std::vector<Polygon> left{outline};
  while (!left.empty()) {
    Polygon points = std::move(left.back());
    left.pop_back();
    const size_t n = points.size();
    size_t corner = n;
    for (size_t i = 0; i < n && corner == n; ++i)
      if (turnsInward(points[(i + n - 1) % n], points[i], points[(i + 1) % n])) corner = i;
    if (corner == n) {
      out.push_back(withoutStraightCorners(std::move(points)));
      continue;
    }
    if (budget == 0) return false;
    --budget;
    // Down first: a piece hangs under the ground's top as deep as the ground goes, and
    // the cut ends on an underside. Where down leaves the outline at once, a cut to a
    // corner leaves no new corner on an edge a body slides along.
    RayHit hit;
    if (rayEntersInside(points, corner, false)) {
      hit = firstHit(points, corner, false);
    } else {
      hit = sideCut(points, corner);
      if (!hit.found) {
        // Every other cut would end on a top: cut to corners of the outline, so that no
        // piece has a corner inside an edge a body walks along.
        const std::vector<size_t> to = resolvingCorners(points, corner);
        if (to.empty()) return false;
        size_t from = corner;
        for (const size_t far : to) {
          Polygon part = corners(points, from, far);
          if (from != corner) part.push_back(points[corner]);
          left.push_back(std::move(part));
          from = far;
        }
        left.push_back(corners(points, from, corner));
        continue;
      }
    }
    if (!hit.found) return false;
    const size_t edgeEnd = (hit.edge + 1) % n;
    size_t far;
    if (hit.at.x == points[hit.edge].x && hit.at.y == points[hit.edge].y) {
      far = hit.edge;
    } else if (hit.at.x == points[edgeEnd].x && hit.at.y == points[edgeEnd].y) {
      far = edgeEnd;
    } else {
      points.insert(points.begin() + std::ptrdiff_t(hit.edge + 1), hit.at);
      far = hit.edge + 1;
      if (corner > hit.edge) ++corner;
    }
    left.push_back(corners(points, far, corner));
    left.push_back(corners(points, corner, far));
  }
  return true;
}

// How far a corner that is not the outline's own keeps from the edges a body slides
// along: deeper than a body resting or walking on them sinks.
constexpr double cornerClearance = 2;
// The steps in which a grown piece draws back to keep its corners clear.
constexpr int growthParts = 32;

// Whether a counter-clockwise outline's edge from a to b is an underside: its outside
// lies below it, and a body only slides along it upside down.
bool underside(const cpVect& a, const cpVect& b) { return b.x > a.x; }

double distanceToSegment(const cpVect& a, const cpVect& b, const cpVect& p) {
  const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
  const double t = length > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Whether p, a corner of a piece, is a corner of the outline or keeps cornerClearance
// from every edge of it that is not an underside.
bool clearOfSlidingEdges(const Polygon& outline, const cpVect& p) {
  const size_t n = outline.size();
  for (const cpVect& corner : outline)
    if (corner.x == p.x && corner.y == p.y) return true;
  for (size_t k = 0; k < n; ++k) {
    const cpVect& a = outline[k];
    const cpVect& b = outline[(k + 1) % n];
    if (!underside(a, b) && distanceToSegment(a, b, p) < cornerClearance) return false;
  }
  return true;
}

// The piece grown across its vertical right side, where that side is a cut, along the
// lines of its edges above and below that side for as far as the outline's inside goes
// (`margin` is how near an edge of the outline may come to those lines). A body sinking
// into the top beside a cut is then inside a piece whose nearest edge is the top, where
// the two pieces on either side of the cut would only push it sideways, against each
// other, while it went on sinking.
Polygon grownRight(const Polygon& piece, const Polygon& outline, double margin) {
  const size_t n = piece.size();
  double right = -std::numeric_limits<double>::infinity();
  for (const cpVect& p : piece) right = std::max(right, p.x);
  size_t side = n;  // the right side runs up from piece[side] to piece[side + 1]
  for (size_t i = 0; i < n && side == n; ++i)
    if (piece[i].x == right && piece[(i + 1) % n].x == right && piece[(i + 1) % n].y > piece[i].y) side = i;
  if (side == n) return piece;
  const cpVect bottom = piece[side], top = piece[(side + 1) % n];
  const cpVect below = piece[(side + n - 1) % n], above = piece[(side + 2) % n];
  // The band between the line of the edge from `top` on to the left and that of the edge
  // from `below` to `bottom`, right of the side: the piece lies left of both directions.
  double topX = above.x - top.x, topY = above.y - top.y, bottomX = bottom.x - below.x, bottomY = bottom.y - below.y;
  if (topX >= 0 || bottomX <= 0) return piece;
  // Where the side's end is a corner of the outline that turns into the band (the rim of
  // a slope down, the foot of one up), the outline's edge on from it bounds the band
  // instead: the piece keeps to the outline's inside, and stays convex there.
  const size_t m = outline.size();
  for (size_t k = 0; k < m; ++k) {
    for (const size_t w : {(k + 1) % m, (k + m - 1) % m}) {
      const cpVect& c = outline[k];
      const cpVect& on = outline[w];
      if (!(on.x > right)) continue;
      if (c.x == top.x && c.y == top.y && topX * (on.y - top.y) - topY * (on.x - top.x) > margin * std::hypot(topX, topY))
        topX = c.x - on.x, topY = c.y - on.y;
      if (c.x == bottom.x && c.y == bottom.y &&
          bottomX * (on.y - bottom.y) - bottomY * (on.x - bottom.x) > margin * std::hypot(bottomX, bottomY))
        bottomX = on.x - c.x, bottomY = on.y - c.y;
    }
  }
  const double topLength = std::hypot(topX, topY), bottomLength = std::hypot(bottomX, bottomY);
  // Each of the band's bounds as c0 + c1 t > 0 along an edge a + t (b - a).
  double end = std::numeric_limits<double>::infinity();
  // The two lines meet to the right when they close in on each other.
  const double slopeTop = topY / topX, slopeBottom = bottomY / bottomX;
  if (slopeTop < slopeBottom) end = right + (top.y - bottom.y) / (slopeBottom - slopeTop);
  for (size_t k = 0; k < m; ++k) {
    const cpVect& a = outline[k];
    const cpVect& b = outline[(k + 1) % m];
    const double bounds[3][2] = {
        {topX * (a.y - top.y) - topY * (a.x - top.x) - margin * topLength, topX * (b.y - a.y) - topY * (b.x - a.x)},
        {bottomX * (a.y - bottom.y) - bottomY * (a.x - bottom.x) - margin * bottomLength,
         bottomX * (b.y - a.y) - bottomY * (b.x - a.x)},
        {a.x - (right - margin), b.x - a.x}};
    double low = 0, high = 1;
    for (const auto& bound : bounds) {
      if (bound[1] == 0) {
        if (bound[0] < 0) low = 2;
      } else if (bound[1] > 0) {
        low = std::max(low, -bound[0] / bound[1]);
      } else {
        high = std::min(high, -bound[0] / bound[1]);
      }
    }
    if (low > high) continue;  // the edge stays out of the band
    end = std::min(end, std::min(a.x + low * (b.x - a.x), a.x + high * (b.x - a.x)));
  }
  if (!(end > right + margin) || end == std::numeric_limits<double>::infinity()) return piece;
  // The grown corners keep clear of the edges a body slides along, drawing back until
  // they do: a corner on such an edge stops a body sliding across it.
  const double reach = end - right;
  for (int part = growthParts;; --part) {
    if (part == 0) return piece;
    end = right + reach * part / growthParts;
    if (!(end > right + margin)) return piece;
    if (clearOfSlidingEdges(outline, {end, top.y + slopeTop * (end - right)}) &&
        clearOfSlidingEdges(outline, {end, bottom.y + slopeBottom * (end - right)}))
      break;
  }
  const cpVect farTop{end, top.y + slopeTop * (end - right)}, farBottom{end, bottom.y + slopeBottom * (end - right)};
  Polygon grown;
  for (size_t i = 0; i < n; ++i) {
    grown.push_back(piece[i]);
    if (i == side) {
      grown.push_back(farBottom);
      if (farTop.y - farBottom.y > margin) grown.push_back(farTop);
    }
  }
  return withoutStraightCorners(std::move(grown));
}

// The outline turned about the y axis, counter-clockwise still.
Polygon mirrored(const Polygon& points) {
  Polygon out;
  for (auto p = points.rbegin(); p != points.rend(); ++p) out.push_back({-p->x, p->y});
  return out;
}

}  // namespace

std::vector<std::vector<cpVect>> cutGround(const std::vector<cpVect>& outline, bool grow) {
  if (outline.size() < 3) return {};
  std::vector<Polygon> pieces;
  // Each cut settles an inward corner, or half of one; the budget only stops an outline
  // that rounding keeps cutting.
  if (!cut(outline, pieces, 4 * outline.size())) return {};
  if (!grow) return pieces;
  double extent = 0;
  for (const cpVect& p : outline) extent = std::max({extent, std::abs(p.x), std::abs(p.y)});
  const double margin = 1e-9 * std::max(extent, 1.0);
  const Polygon turned = mirrored(outline);
  for (Polygon& piece : pieces) piece = mirrored(grownRight(mirrored(grownRight(piece, outline, margin)), turned, margin));
  return pieces;
}

}  // namespace qv
