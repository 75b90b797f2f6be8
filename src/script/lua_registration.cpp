#include "script/lua_registration.h"

#include "script/protected_call.h"

namespace qv {

bool registerLuaGlobals(lua_State* L, std::span<const LuaGlobal> globals) {
  return runProtected(L, 0, 0, [globals](lua_State* state) {
    for (const LuaGlobal& global : globals) {
      lua_pushcfunction(state, global.function);
      lua_setglobal(state, global.name);
    }
    return 0;
  });
}

}  // namespace qv
