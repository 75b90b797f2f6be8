#pragma once
// Convex pieces cut from one outline: a concave polygon of a script or of a map. Chipmunk
// meets each piece as a shape of its own, so a body that sinks into one is pushed out
// through whichever edge of that piece is nearest, though the edge may be an inner one
// that only meets the next piece. The pieces of one outline are kept together here so
// that such a contact can be turned to the outline's own surface (outline_contacts.h).
// Game thread only.

#include <chipmunk/chipmunk.h>

#include <cstddef>
#include <vector>

namespace qv {

struct OutlinePiece {
  const cpShape* shape;         // compared, never read: it may have been freed
  std::vector<cpVect> corners;  // in the body's frame, counter-clockwise
  double radius;
};
using OutlinePieces = std::vector<OutlinePiece>;

// Makes the polygon shapes of shapes[first..] the pieces of one outline; nothing when
// there are fewer than two. The shapes' collision type names the outline.
void rememberOutlinePieces(const std::vector<cpShape*>& shapes, size_t first);

// The pieces of the outline the shape was cut from, or null for a shape made whole.
const OutlinePieces* outlinePiecesOf(const cpShape* shape);

// Called before a shape is freed: its outline goes on without it.
void forgetOutlinePiece(const cpShape* shape);

}  // namespace qv
