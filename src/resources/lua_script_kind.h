#pragma once
// The Script kind's Lua global: setAutoGC.

#include <lua.hpp>

namespace qv {

// Registers setAutoGC. False when it failed (logged).
bool registerScriptKindGlobals(lua_State* L);

}  // namespace qv
