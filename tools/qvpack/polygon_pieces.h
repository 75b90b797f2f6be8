#pragma once
// A map's concave polygon as the convex pieces that together cover it: the engine makes
// each polygon of a map as one convex shape, so the packer cuts the outline, and bodies
// meet the edges Tiled draws.
//
// The cut runs straight down from each corner that turns inward, to an underside of the
// outline: every piece reaches as deep under its stretch of the top as the outline does.
// Where down leaves the outline at once (its underside turns inward there), the cut runs
// along the line of one of the corner's edges to a corner of the outline or a wall, so no
// corner of a piece lies inside an edge a body walks along, where it would stop a body
// sliding across: the piece over the underside is a slab as deep as the ground there.
// Where every such line would end on a top (the apex of a V notch or of a tooth, a bite),
// the corner is cut to corners of the outline it sees: one, or two fanned, or the one
// furthest round and then again; a piece's corner never lies inside a top.

#include <vector>

#include "tiled_outline.h"

namespace qvpack {

// The convex, counter-clockwise pieces of a counter-clockwise outline whose edges do
// not cross; empty when it cannot be cut.
std::vector<Outline> convexPieces(const Outline& outline);

// A convex piece's thickness: its least width across, over every direction.
double pieceThickness(const Outline& piece);

}  // namespace qvpack
