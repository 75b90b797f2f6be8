#pragma once
// A body meeting a piece of a cut outline (outline_pieces.h) meets the outline's surface.
// In the step a body crosses that surface, the contact's normal and depth become those of
// the edge it crossed, for every piece it has sunk into, until it is back at that edge: a
// body that sank past the middle of a slab under the top is pushed back up through the
// top, not down into the ground under it, and a body beside an inner cut is not pushed
// sideways. Contacts with shapes made whole are Chipmunk's own.

#include <chipmunk/chipmunk.h>

namespace qv {

// Called first in the pre-solve of every arbiter, before the scripts' own PreSolve sees
// the contact.
void meetWholeOutline(cpArbiter* arbiter);

}  // namespace qv
