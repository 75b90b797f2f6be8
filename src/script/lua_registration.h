#pragma once
// Registration of native Lua globals: each binding file ends with one table of these and
// hands it to registerLuaGlobals; its integer constants, if any, go in a table of their
// own handed to registerLuaIntegers.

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

struct LuaInteger {
  const char* name;
  lua_Integer value;
};

// Sets every integer as a global, in table order, under a protected call like
// registerLuaGlobals. False when it failed (logged).
bool registerLuaIntegers(lua_State* L, std::span<const LuaInteger> constants);

}  // namespace qv
