#include "script/protected_call.h"

#include <cstdlib>
#include <string_view>

#include "core/log.h"

namespace qv {

void logLuaError(lua_State* L) {
  std::string_view text = "";  // never a null pointer, even when empty
  // lua_tolstring would turn a number on the stack into a string in place; that is fine
  // here, the object is popped at once.
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    size_t length = 0;
    const char* chars = lua_tolstring(L, -1, &length);
    text = std::string_view(chars, length);
  }
  logMessage("WARNING", text, LogLevel::Warning);
  lua_pop(L, 1);
}

bool callProtected(lua_State* L, int nargs, int nresults) {
  if (lua_pcall(L, nargs, nresults, 0) == LUA_OK) return true;
  logLuaError(L);
  return false;
}

int callProtectedWarn(lua_State* L, int nresults) { return callProtected(L, 2, nresults) ? 1 : 0; }

void raiseScriptError(lua_State* L, const char* message) {
  lua_pushstring(L, message);
  lua_error(L);
  // lua_error never returns.
  std::abort();
}

}  // namespace qv
