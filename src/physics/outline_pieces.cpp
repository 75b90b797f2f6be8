#include "physics/outline_pieces.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <unordered_map>

namespace qv {
namespace {

// Outlines by the collision type their pieces carry. Nothing else in the engine sets a
// collision type, and the space has only its default handler, so the type changes no
// collision.
std::unordered_map<cpCollisionType, Outline> outlines;
cpCollisionType lastOutline = 0;
uint64_t lastGeneration = 0;

// Two pieces' edges closer than this lie on one line: a cut's own rounding.
constexpr double kOnTheLine = 0.05;
constexpr double kShortest = 0.5;
// Stretches whose ends are this close meet.
constexpr double kMeets = 1.5;

bool isPolygon(const cpShape* shape) {
  // The debug build's polygon getters abort on any other kind of shape.
  return shape->klass->type == CP_POLY_SHAPE && cpShapeGetCollisionType(shape) == 0 && cpPolyShapeGetCount(shape) >= 3;
}

cpBB boxOf(const OutlinePiece& piece) {
  cpBB box = cpBBNewForExtents(piece.corners[0], 0, 0);
  for (const cpVect& p : piece.corners) box = cpBBExpand(box, p);
  return cpBBNew(box.l - piece.radius, box.b - piece.radius, box.r + piece.radius, box.t + piece.radius);
}

// The parts of [0, 1] along the edge from a to b whose outside is no other piece's inside:
// a cut edge is met by the next piece along it, or lies inside a piece that overlaps.
std::vector<std::pair<double, double>> uncovered(const Outline& outline, size_t self, cpVect a, cpVect b, cpBB box) {
  const cpVect edge = cpvsub(b, a);
  const double length = cpvlength(edge);
  const cpVect outside = cpvmult(cpv(edge.y / length, -edge.x / length), kOnTheLine);
  const cpVect p = cpvadd(a, outside), q = cpvadd(b, outside);
  std::vector<std::pair<double, double>> covered;
  outline.pieceCells.visit(box, [&](int index) {
    if (size_t(index) == self) return;
    const PieceClip clip = clipToPiece(outline.pieces[size_t(index)], p, q);
    if (clip.from < clip.to) covered.emplace_back(clip.from, clip.to);
  });
  std::sort(covered.begin(), covered.end());
  std::vector<std::pair<double, double>> open;
  // Shorter stretches are the rounding's, or the tip of a cut edge beside a sharp corner,
  // whose outside passes the next piece's corner.
  const double least = kShortest / length;
  double at = 0;
  for (const auto& [from, to] : covered) {
    if (from - at > least) open.emplace_back(at, from);
    at = std::max(at, to);
  }
  if (1 - at > least) open.emplace_back(at, 1.0);
  return open;
}

// Finds the outline's surface and indexes its pieces and surface in grids.
void rebuild(Outline& outline) {
  outline.generation = ++lastGeneration;
  outline.stale = false;
  outline.surface.clear();
  outline.pieceCells.cells.clear();
  outline.surfaceCells.cells.clear();
  if (outline.pieces.empty()) return;
  // About a piece to a cell for an outline of even pieces.
  cpBB all = boxOf(outline.pieces[0]);
  double area = 0;
  for (const OutlinePiece& piece : outline.pieces) {
    const cpBB box = boxOf(piece);
    all = cpBBMerge(all, box);
    area += (box.r - box.l) * (box.t - box.b);
  }
  const double cell = std::clamp(std::sqrt(area / double(outline.pieces.size())), 16.0,
                                 std::max(16.0, std::max(all.r - all.l, all.t - all.b) / 4));
  outline.pieceCells.cell = outline.surfaceCells.cell = cell;
  for (size_t i = 0; i < outline.pieces.size(); ++i) outline.pieceCells.add(int(i), boxOf(outline.pieces[i]));
  for (size_t i = 0; i < outline.pieces.size(); ++i) {
    const OutlinePiece& piece = outline.pieces[i];
    const size_t n = piece.corners.size();
    const cpBB box = cpBBNew(boxOf(piece).l - 1, boxOf(piece).b - 1, boxOf(piece).r + 1, boxOf(piece).t + 1);
    for (size_t k = 0; k < n; ++k) {
      const cpVect a = piece.corners[k], b = piece.corners[(k + 1) % n], edge = cpvsub(b, a);
      const double length = cpvlength(edge);
      if (!(length > kOnTheLine)) continue;
      const cpVect normal = cpv(edge.y / length, -edge.x / length);
      for (const auto& [from, to] : uncovered(outline, i, a, b, box)) {
        const cpVect p = cpvlerp(a, b, from), q = cpvlerp(a, b, to);
        outline.surface.push_back(
            SurfaceEdge{cpvadd(p, cpvmult(normal, piece.radius)), cpvadd(q, cpvmult(normal, piece.radius)), normal,
                        cpvdot(normal, p) + piece.radius, -1, -1});
      }
    }
  }
  for (size_t i = 0; i < outline.surface.size(); ++i) {
    const SurfaceEdge& edge = outline.surface[i];
    outline.surfaceCells.add(int(i), cpBBExpand(cpBBNewForExtents(edge.a, 0, 0), edge.b));
  }
  // Stretches meet where one ends and the next begins, or, where qvpack's pieces overlap a
  // little past a corner, where one ends on the next.
  for (size_t i = 0; i < outline.surface.size(); ++i) {
    SurfaceEdge& edge = outline.surface[i];
    double nearest = kMeets;
    outline.surfaceCells.visit(cpBBNewForCircle(edge.b, kMeets), [&](int index) {
      const SurfaceEdge& next = outline.surface[size_t(index)];
      if (size_t(index) == i) return;
      const cpVect along = cpvsub(next.b, next.a);
      const double t = std::clamp(cpvdot(cpvsub(edge.b, next.a), along) / cpvlengthsq(along), 0.0, 1.0);
      // The start of the next stretch first; the stretch the end lies on otherwise.
      const double gap = std::min(cpvdist(edge.b, next.a), cpvdist(edge.b, cpvadd(next.a, cpvmult(along, t))) + kShortest);
      if (gap < nearest) nearest = gap, edge.next = index;
    });
  }
  for (size_t i = 0; i < outline.surface.size(); ++i)
    if (outline.surface[i].next >= 0 && outline.surface[size_t(outline.surface[i].next)].previous < 0)
      outline.surface[size_t(outline.surface[i].next)].previous = int(i);
}

}  // namespace

PieceClip clipToPiece(const OutlinePiece& piece, cpVect p, cpVect q) {
  PieceClip clip{0, 1, std::nullopt};
  const size_t n = piece.corners.size();
  for (size_t k = 0; k < n; ++k) {
    const cpVect c = piece.corners[k], edge = cpvsub(piece.corners[(k + 1) % n], c);
    const double length = cpvlength(edge);
    if (length == 0) continue;
    const cpVect outward = cpv(edge.y / length, -edge.x / length);
    const double limit = cpvdot(outward, c) + piece.radius;
    const double fp = cpvdot(outward, p) - limit, fq = cpvdot(outward, q) - limit;
    if (fp > 0 && fq > 0) return {1, 0, std::nullopt};
    if (fp > 0) {
      const double t = fp / (fp - fq);
      if (t >= clip.from) clip.from = t, clip.entry = outward;
    } else if (fq > 0) {
      clip.to = std::min(clip.to, fp / (fp - fq));
    }
  }
  return clip;
}

void OutlineGrid::add(int index, cpBB box) {
  const int64_t x0 = int64_t(std::floor(box.l / cell)), x1 = int64_t(std::floor(box.r / cell));
  const int64_t y0 = int64_t(std::floor(box.b / cell)), y1 = int64_t(std::floor(box.t / cell));
  for (int64_t x = x0; x <= x1; ++x)
    for (int64_t y = y0; y <= y1; ++y) cells[key(x, y)].push_back(index);
}

void rememberOutlinePieces(const std::vector<cpShape*>& shapes, size_t first) {
  size_t polygons = 0;
  for (size_t i = first; i < shapes.size(); ++i) polygons += isPolygon(shapes[i]);
  if (polygons < 2) return;
  const cpCollisionType id = ++lastOutline;
  Outline& outline = outlines[id];
  for (size_t i = first; i < shapes.size(); ++i) {
    cpShape* shape = shapes[i];
    if (!isPolygon(shape)) continue;
    OutlinePiece piece{shape, {}, cpPolyShapeGetRadius(shape)};
    const int count = cpPolyShapeGetCount(shape);
    double area = 0;
    for (int k = 0; k < count; ++k) {
      piece.corners.push_back(cpPolyShapeGetVert(shape, k));
      const cpVect p = cpPolyShapeGetVert(shape, k), q = cpPolyShapeGetVert(shape, (k + 1) % count);
      area += p.x * q.y - q.x * p.y;
    }
    if (area < 0) std::reverse(piece.corners.begin(), piece.corners.end());
    outline.pieces.push_back(std::move(piece));
    cpShapeSetCollisionType(shape, id);
  }
  rebuild(outline);
}

const Outline* outlinePiecesOf(const cpShape* shape) {
  const cpCollisionType id = cpShapeGetCollisionType(shape);
  if (id == 0) return nullptr;
  const auto found = outlines.find(id);
  if (found == outlines.end()) return nullptr;
  // Found again only when it is met: freeing a whole map's pieces rebuilds nothing.
  if (found->second.stale) rebuild(found->second);
  return &found->second;
}

void forgetOutlinePiece(const cpShape* shape) {
  const auto found = outlines.find(cpShapeGetCollisionType(shape));
  if (found == outlines.end()) return;
  std::erase_if(found->second.pieces, [shape](const OutlinePiece& piece) { return piece.shape == shape; });
  if (found->second.pieces.empty())
    outlines.erase(found);
  else
    found->second.stale = true;
}

}  // namespace qv
