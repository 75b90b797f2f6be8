#pragma once
// The math globals and math.round.

#include <lua.hpp>

namespace qv {

// Registers getAngle, nextPowerOf2, getDistanceSqr, getDistance, pointLineDistance,
// angleDifference, normalizeSignedAngle, normalizeUnsignedAngle, pointIsInBox, clip,
// clipExcludeTop and normalizeVector, then raw-sets math.round. Leaves the stack as it
// was; never raises.
void registerMathGlobals(lua_State* L);

}  // namespace qv
