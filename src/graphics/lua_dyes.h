#pragma once
// The dye globals of the current canvas (pushDye ... scaleDyeAddAlt) and the sRGB
// conversions, in their registration order.

#include "script/lua_registration.h"

namespace qv {

extern const LuaGlobal dyeGlobals[14];

}  // namespace qv
