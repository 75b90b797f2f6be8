#pragma once
// Ground built of several convex shapes on one body (the pieces of a cut polygon, Tiled
// objects laid side by side) has seams: faces of one shape that another covers. A body
// walking across a seam sinks by the collision slop into the next shape and is met by
// Chipmunk through that shape's covered face, straight against its motion, and stops. A
// shallow contact through a covered face is turned here to the nearest face that lies open,
// of that shape or of another shape of the body beside it (a slab under a diagonal cut has
// no open top of its own), as if the shapes were one, when the body is within 2 pixels of
// that face. Only a contact whose points all lie within 2 pixels, along the face, of a
// covered point is a seam's: a body pressed against a wall whose foot another shape covers
// meets the wall. A body deeper than that went into the ground and is left to
// outline_contacts.h.

#include <chipmunk/chipmunk.h>

namespace qv {

// Called in the pre-solve of every arbiter, after meetWholeOutline.
void meetSeamlessGround(cpArbiter* arbiter);

}  // namespace qv
