#pragma once
// A concave outline as the convex pieces that together cover it, cut so that a body walks
// and slides across them as across the outline: qvpack cuts a map's concave polygons with
// it, and the engine a script's concave SHAPE_POLYGON. Pure geometry on doubles.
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

#include <chipmunk/chipmunk.h>

#include <vector>

namespace qv {

// The convex, counter-clockwise pieces of a counter-clockwise outline whose edges do not
// cross; empty when it cannot be cut. With `grow`, a piece is grown across a vertical cut
// beside it along its top as far as its corners keep 2 pixels clear of the top, so that a
// body sinking into the top beside the cut is inside a piece whose nearest edge is the
// top: the pieces then overlap, which a static ground does not mind and a body's mass
// would.
std::vector<std::vector<cpVect>> cutGround(const std::vector<cpVect>& outline, bool grow);

}  // namespace qv
