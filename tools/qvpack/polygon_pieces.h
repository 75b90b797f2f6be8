#pragma once
// A map's concave polygon as the convex pieces that together cover it: the engine makes
// each polygon of a map as one convex shape, so the packer cuts the outline, and bodies
// meet the edges Tiled draws.
//
// The cut runs straight down (or, where down leaves the outline at once, straight up)
// from each corner that turns inward, to the far side of the outline. So every piece
// reaches as deep under its stretch of a walkable edge, and as high over a ceiling, as
// the outline itself does: a body that sinks into the top in one step is pushed back out
// through the top, where pieces cut as thin fans would push it through their inner edges
// and out under the ground.

#include <vector>

#include "tiled_outline.h"

namespace qvpack {

// The convex, counter-clockwise pieces of a counter-clockwise outline whose edges do
// not cross; empty when it cannot be cut.
std::vector<Outline> convexPieces(const Outline& outline);

// A convex piece's thickness: its least width across, over every direction.
double pieceThickness(const Outline& piece);

}  // namespace qvpack
