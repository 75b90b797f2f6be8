/*
 * Installs tables of native functions and integers as Lua globals; entries are set one at a time,
 * so a failure part-way leaves the earlier ones in place.
 */
#include "script/lua_registration.h"

#include "script/protected_call.h"
#include "script/script_place.h"

namespace qv {

bool registerLuaGlobals(lua_State* L, std::span<const LuaGlobal> globals) {
  return runProtected(L, 0, 0, [globals](lua_State* state) {
    for (const LuaGlobal& global : globals) {
      // Named by its own pointer, because pushScriptNative gives all of them the same C entry
      // point.
      nameEngineFunction(global.function, global.name);
      pushScriptNative(state, global.function);
      lua_setglobal(state, global.name);
    }
    return 0;
  });
}

bool registerLuaIntegers(lua_State* L, std::span<const LuaInteger> constants) {
  return runProtected(L, 0, 0, [constants](lua_State* state) {
    for (const LuaInteger& constant : constants) {
      lua_pushinteger(state, constant.value);
      lua_setglobal(state, constant.name);
    }
    return 0;
  });
}

}  // namespace qv
