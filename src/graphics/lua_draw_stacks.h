#pragma once
// The globals of the current canvas's matrix, scissor, sampler and material stacks, and
// getSampler, each family in its registration order.

#include "script/lua_registration.h"

namespace qv {

extern const LuaGlobal matrixGlobals[8];
extern const LuaGlobal scissorGlobals[2];
extern const LuaGlobal materialStackGlobals[3];
extern const LuaGlobal samplerGlobals[4];

}  // namespace qv
