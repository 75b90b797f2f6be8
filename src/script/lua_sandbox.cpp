#include "script/lua_sandbox.h"

#include <string_view>

#include "core/log.h"
#include "script/lua_registration.h"

namespace qv {

int luaWarn(lua_State* L) {
  std::string_view text = "";  // never a null pointer, even when empty
  const int type = lua_type(L, 1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    size_t length = 0;
    const char* chars = lua_tolstring(L, 1, &length);
    text = std::string_view(chars, length);
  }
  logMessage("WARNING", text, LogLevel::Warning);
  return 0;
}

namespace {

const LuaGlobal kSandboxGlobals[] = {
    {"warn", luaWarn},
};

}  // namespace

void registerSandboxGlobals(lua_State* L) { registerLuaGlobals(L, kSandboxGlobals); }

}  // namespace qv
