#pragma once
// Links: one Chipmunk constraint between two bodies, with a Lua object of a joint class.
// Game thread only.
//
// A new link is pending on both bodies' records until its queued attachLink runs; it is
// then listed by both and is in the space while both bodies are active and at least one
// of them is dynamic (Chipmunk cannot solve a link between two bodies that do not move).
// Its Chipmunk user data is the registry reference of its object.

#include <chipmunk/chipmunk.h>
#include <lua.hpp>

namespace qv {

enum LinkKind : int { LINK_RANGE = 0, LINK_SPRING = 1, LINK_SLIDER = 2, LINK_RATCHET = 3, LINK_OFFSET = 4, LINK_RATIO = 5 };

// Wraps the new constraint as an object of `className` with the shell at `shellIndex`
// (0 for none), notes it pending on both records and queues attachLink. Pushes the object.
void makeLink(lua_State* L, cpConstraint* constraint, const char* className, int shellIndex);

// The queued operations: (link object).
int attachLink(lua_State* L);
int unlinkNow(lua_State* L);

// min and max of a distance range as one value: within three single-precision steps.
bool rangeEndsEqual(double min, double max);
bool rangeEndNearZero(double value);

}  // namespace qv
