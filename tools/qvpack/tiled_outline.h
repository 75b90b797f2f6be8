#pragma once
// The outlines of a Tiled map's objects as the engine's polygons take them: the points
// that change nothing dropped, turned counter-clockwise, judged convex or crossing, and
// ellipses as polygons.

#include <vector>

namespace qvpack {

struct OutlinePoint {
  double x, y;
};
using Outline = std::vector<OutlinePoint>;

// The most points of the polygon an ellipse that is not a circle becomes.
inline constexpr int maxEllipsePoints = 256;

// The outline without the points that change nothing in it: a point equal to the one
// before (Tiled makes one on a double click; a ring closed by repeating its first point),
// and a point on the straight line between its neighbours (an outline snapped to the grid
// has one every cell). An outline left with fewer than three points is kept as it was.
Outline withoutSpareCorners(const Outline& points);

// The outline turned counter-clockwise (y up), if it is not.
void turnCounterClockwise(Outline& points);

// Whether a counter-clockwise outline turns right anywhere.
bool concave(const Outline& points);

// Whether a corner of the outline lies on an edge of it that is not its own (a point
// where the outline touches itself), and which: the first found.
bool touchesItself(const Outline& points, OutlinePoint& at);

// Whether two edges of the outline that are not neighbours meet (touching counts).
bool edgesCross(const Outline& points);

// An ellipse that is not a circle as the polygon of points on it whose edges stray from
// it by half a pixel at most (more only for one too wide for maxEllipsePoints to reach
// that), in its box of w x h, y down.
Outline ellipsePoints(double w, double h);

}  // namespace qvpack
