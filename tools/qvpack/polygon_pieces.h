#pragma once
// A map's concave polygon as the convex pieces that together cover it: the engine makes
// each polygon of a map as one convex shape, so the packer cuts the outline, as the engine
// cuts a script's concave polygon (physics/ground_cut.h), its pieces grown across its cuts.

#include <vector>

#include "tiled_outline.h"

namespace qvpack {

// The convex, counter-clockwise pieces of a counter-clockwise outline whose edges do
// not cross; empty when it cannot be cut.
std::vector<Outline> convexPieces(const Outline& outline);

// A convex piece's thickness: its least width across, over every direction.
double pieceThickness(const Outline& piece);

}  // namespace qvpack
