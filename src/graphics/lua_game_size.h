#pragma once
// The game-size globals and setUpscaleMaterial.

#include "script/lua_registration.h"

namespace qv {

extern const LuaGlobal gameSizeGlobals[5];
extern const LuaGlobal upscaleGlobals[1];

}  // namespace qv
