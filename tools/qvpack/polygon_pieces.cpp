#include "polygon_pieces.h"

#include "physics/decomposition.h"

namespace qvpack {

std::vector<Outline> convexPieces(const Outline& outline) {
  std::vector<cpVect> corners;
  for (const OutlinePoint& p : outline) corners.push_back(cpv(p.x, p.y));
  std::vector<Outline> pieces;
  for (const qv::PolygonPiece& piece : qv::decomposePolygonPieces(corners.data(), corners.size())) {
    Outline out;
    for (const cpVect& p : piece) out.push_back({p.x, p.y});
    pieces.push_back(std::move(out));
  }
  return pieces;
}

}  // namespace qvpack
