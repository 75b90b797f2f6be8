#pragma once
// The sandbox's own Lua global: the engine's `warn`.

#include <lua.hpp>

namespace qv {

// warn(message): logs argument 1 as a WARNING (strings as they are, numbers as text,
// anything else or nothing as the empty text). Further arguments are ignored and no
// text switches anything. Returns nothing.
int luaWarn(lua_State* L);

// Registers `warn`, replacing the standard one.
void registerSandboxGlobals(lua_State* L);

}  // namespace qv
