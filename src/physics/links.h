#pragma once
// Links: one Chipmunk constraint between two bodies, with a Lua object of a joint class.
// Game thread only.
//
// A new link is pending on both bodies' records until its queued attachLink runs; it is
// then listed by both and is in the space while both bodies are active, at least one of
// them is dynamic (Chipmunk cannot solve a link between two bodies that do not move) and
// its values let Chipmunk solve it (linkIsSolvable).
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

// False for a link whose values make Chipmunk divide by zero in every step: a gear whose
// ratio is 0 (or so small that its inverse overflows), a groove whose ends are one point,
// and a link of turning (linkBodyAngle, linkBodySpin) between two bodies of which neither
// can turn. The NaN would stay in the joint's accumulated impulse and in both bodies'
// motion, so such a link is kept out of the space (linkMayEnterSpace).
bool linkIsSolvable(const cpConstraint* link);

// The joint class of a link's object, and the global that makes links of its kind.
const char* linkClassName(const cpConstraint* link);
const char* linkFunctionName(const cpConstraint* link);

// A pin joint of the given distance between the bodies' origins.
cpConstraint* newPinJoint(cpBody* a, cpBody* b, double distance);

// min and max of a distance range as one value: within three single-precision steps.
bool rangeEndsEqual(double min, double max);
bool rangeEndNearZero(double value);

}  // namespace qv
