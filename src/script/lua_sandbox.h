#pragma once
// The sandbox's own Lua globals: the engine's `warn` and `print`.

#include <lua.hpp>

namespace qv {

// warn(message): logs argument 1 as a WARNING (strings as they are, numbers as text,
// anything else or nothing as the empty text). Further arguments are ignored and no
// text switches anything. Returns nothing.
int luaWarn(lua_State* L);

// print(...): the standard print's line (each argument as tostring gives it, tab between,
// a line break at the end), written as the engine's plain lines are: under the log's lock,
// so it never splits another thread's message, and cut past 4096 bytes like every line.
int luaPrint(lua_State* L);

// Registers `warn` and `print`, replacing the standard ones.
void registerSandboxGlobals(lua_State* L);

}  // namespace qv
