#pragma once
// The untextured drawing globals: rectangles, points, circles, ellipses, smart circles,
// free and textured shapes and pixel blits, each recording one draw on the current canvas
// with the material on top of its material stack.

#include <lua.hpp>

#include "script/lua_registration.h"

namespace qv {

extern const LuaGlobal primitiveGlobals[19];

// The start-up worker's line for the primitives.
void registerPrimitivesApi(lua_State* L);

}  // namespace qv
