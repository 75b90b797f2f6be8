#pragma once
// Registration of native Lua globals: each binding file ends with one table of these and
// hands it to registerLuaGlobals.

#include <lua.hpp>

#include <span>

namespace qv {

struct LuaGlobal {
  const char* name;
  lua_CFunction function;
};

// Sets every function as a global (no upvalues), in table order, under a protected call
// so that registration from engine code never raises. False when it failed (logged).
bool registerLuaGlobals(lua_State* L, std::span<const LuaGlobal> globals);

}  // namespace qv
