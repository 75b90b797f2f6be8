#pragma once
// The canvas globals (makeCanvas, pushCanvas, popCanvas, setBackgroundColor) and the
// canvas handles' metatable.

#include <lua.hpp>

#include "script/lua_registration.h"

namespace qv {

extern const LuaGlobal backgroundGlobals[1];
extern const LuaGlobal canvasGlobals[3];
// The metatable of Canvas handles ("__gc" releases the canvas), kept in the registry.
void createCanvasMetatable(lua_State* L);

// The renderer's shutdown, after the Lua state is closed and before pushed canvases are
// ended: releases the canvases of handles no finaliser released.
void releaseRemainingCanvasHandles();

}  // namespace qv
