#include "physics/outline_pieces.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <unordered_map>

namespace qv {
namespace {

// Outlines by the collision type their pieces carry. Nothing else in the engine sets a
// collision type, and the space has only its default handler, so the type changes no
// collision.
std::unordered_map<cpCollisionType, OutlinePieces> outlines;
cpCollisionType lastOutline = 0;

bool isPolygon(const cpShape* shape) {
  // The debug build's polygon getters abort on any other kind of shape.
  return shape->klass->type == CP_POLY_SHAPE && cpShapeGetCollisionType(shape) == 0 && cpPolyShapeGetCount(shape) >= 3;
}

}  // namespace

void rememberOutlinePieces(const std::vector<cpShape*>& shapes, size_t first) {
  size_t polygons = 0;
  for (size_t i = first; i < shapes.size(); ++i) polygons += isPolygon(shapes[i]);
  if (polygons < 2) return;
  const cpCollisionType outline = ++lastOutline;
  OutlinePieces& pieces = outlines[outline];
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
    pieces.push_back(std::move(piece));
    cpShapeSetCollisionType(shape, outline);
  }
}

const OutlinePieces* outlinePiecesOf(const cpShape* shape) {
  const cpCollisionType outline = cpShapeGetCollisionType(shape);
  if (outline == 0) return nullptr;
  const auto found = outlines.find(outline);
  return found != outlines.end() ? &found->second : nullptr;
}

void forgetOutlinePiece(const cpShape* shape) {
  const auto found = outlines.find(cpShapeGetCollisionType(shape));
  if (found == outlines.end()) return;
  std::erase_if(found->second, [shape](const OutlinePiece& piece) { return piece.shape == shape; });
  if (found->second.empty()) outlines.erase(found);
}

}  // namespace qv
