#pragma once
// What the outline contacts and the seam step share when they turn a contact of a body with
// the ground to another face: the body's points furthest into the ground, and the contact
// rewritten to push them out along that face. Game thread, inside a pre-solve.

#include <chipmunk/chipmunk.h>

namespace qv {

// The points of a shape furthest along `way` (world frame, unit), the furthest first: a
// circle's one, a segment's or a polygon's up to `count`; none for other kinds.
int furthestPoints(const cpShape* shape, cpVect way, int count, cpVect* out);

// Rewrites the arbiter's contact to push the body out along `normal` (world frame, out of
// the ground): point j of the set is points[min(j, count - 1)], `depths` under the face.
// The contact keeps its count; Chipmunk's normal points from shape A to shape B.
void pushOutAlong(cpArbiter* arbiter, cpContactPointSet& set, bool groundIsA, cpVect normal, const cpVect* points,
                  const double* depths, int count);

}  // namespace qv
