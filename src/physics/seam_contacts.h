#pragma once
// Ground built of several convex shapes on one body (the pieces of a cut polygon, Tiled
// objects laid side by side) has seams: faces of one shape that another covers. A body
// walking across a seam sinks by the collision slop into the next shape and is met by
// Chipmunk through that shape's covered face, straight against its motion, and stops. A
// shallow contact through a covered face is turned here to the shape's nearest face that
// lies open, as if the shapes were one. Contacts 2 pixels deep or more are left to
// outline_contacts.h, which takes no crossing of a face another shape covers.

#include <chipmunk/chipmunk.h>

namespace qv {

// How far past a face its outside is looked at: well under the collision slop, well over
// rounding.
constexpr double kSeamProbe = 0.05;

// Whether p (world) lies inside a solid shape of the shape's body other than the shape:
// just past a face, whether another shape covers that face there. With
// `outsideItsOutline`, pieces of the shape's own outline do not count (the outline
// contacts know those already).
bool coveredByAnotherShape(const cpShape* shape, cpVect p, bool outsideItsOutline);

// Called in the pre-solve of every arbiter, after meetWholeOutline.
void meetSeamlessGround(cpArbiter* arbiter);

}  // namespace qv
