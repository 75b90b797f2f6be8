#pragma once
// Convex pieces cut from one outline: a concave polygon of a script or of a map. Chipmunk
// meets each piece as a shape of its own, so a body that sinks into one is pushed out
// through whichever edge of that piece is nearest, though the edge may be an inner one
// that only meets the next piece. The pieces of one outline are kept together here, with
// the outline's surface (the parts of their edges no other piece covers), so that such a
// contact can be turned to the outline's own surface (outline_contacts.h).
// Game thread only.

#include <chipmunk/chipmunk.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qv {

struct OutlinePiece {
  const cpShape* shape;         // compared, never read: it may have been freed
  std::vector<cpVect> corners;  // in the body's frame, counter-clockwise
  double radius;
};

// A stretch of the outline's surface, in the body's frame: the outline is on the inner side
// of the line dot(normal, p) = offset, between a and b. Stretches that meet end to end are
// each other's neighbours (-1: none).
struct SurfaceEdge {
  cpVect a, b;
  cpVect normal;  // outward, unit
  double offset;
  int previous, next;
};

// Cells of a grid over the outline, in the body's frame, each listing what reaches it.
struct OutlineGrid {
  double cell = 64;
  std::unordered_map<int64_t, std::vector<int>> cells;
  void add(int index, cpBB box);
  // Calls visit(index) for each index listed in a cell the box reaches; an index may come
  // more than once.
  template <class Visit>
  void visit(cpBB box, Visit&& visit) const;
  static int64_t key(int64_t x, int64_t y) { return (x << 32) ^ (y & 0xffffffff); }
};

struct Outline {
  std::vector<OutlinePiece> pieces;
  std::vector<SurfaceEdge> surface;
  OutlineGrid pieceCells, surfaceCells;
  // Counts the rebuilds: a surface edge's index holds only within one.
  uint64_t generation = 0;
  bool stale = false;  // pieces freed since the surface was found
};

// The part [from, to] of the segment p to q (0 to 1 along it) inside a convex piece (grown by
// its radius), empty when from >= to; `entry` is the outward normal of the edge it comes in
// through, none when p is inside (Cyrus-Beck clipping).
struct PieceClip {
  double from, to;
  std::optional<cpVect> entry;
};
PieceClip clipToPiece(const OutlinePiece& piece, cpVect p, cpVect q);

// Makes the polygon shapes of shapes[first..] the pieces of one outline; nothing when
// there are fewer than two. The shapes' collision type names the outline.
void rememberOutlinePieces(const std::vector<cpShape*>& shapes, size_t first);

// The outline the shape was cut from, or null for a shape made whole.
const Outline* outlinePiecesOf(const cpShape* shape);

// Called before a shape is freed: its outline goes on without it.
void forgetOutlinePiece(const cpShape* shape);

template <class Visit>
void OutlineGrid::visit(cpBB box, Visit&& visit) const {
  if (!(std::isfinite(box.l) && std::isfinite(box.r) && std::isfinite(box.b) && std::isfinite(box.t))) return;
  const double fx0 = std::floor(box.l / cell), fx1 = std::floor(box.r / cell);
  const double fy0 = std::floor(box.b / cell), fy1 = std::floor(box.t / cell);
  // A box far larger than the grid goes through the cells that exist instead.
  if ((fx1 - fx0 + 1) * (fy1 - fy0 + 1) > double(cells.size())) {
    for (const auto& [where, list] : cells) {
      const double x = double(where >> 32), y = double(int32_t(where & 0xffffffff));
      if (x < fx0 || x > fx1 || y < fy0 || y > fy1) continue;
      for (int index : list) visit(index);
    }
    return;
  }
  const int64_t x0 = int64_t(fx0), x1 = int64_t(fx1), y0 = int64_t(fy0), y1 = int64_t(fy1);
  for (int64_t x = x0; x <= x1; ++x)
    for (int64_t y = y0; y <= y1; ++y) {
      const auto found = cells.find(key(x, y));
      if (found == cells.end()) continue;
      for (int index : found->second) visit(index);
    }
}

}  // namespace qv
