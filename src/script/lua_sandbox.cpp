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

int luaPrint(lua_State* L) {
  const int count = lua_gettop(L);
  luaL_Buffer line;
  luaL_buffinit(L, &line);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) luaL_addchar(&line, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&line);
  }
  // The line's own break, as the standard print writes it: a text ending in one still
  // gets a second.
  luaL_addchar(&line, '\n');
  luaL_pushresult(&line);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  printLine(std::string_view(text, length));
  return 0;
}

namespace {

const LuaGlobal kSandboxGlobals[] = {
    {"warn", luaWarn},
    {"print", luaPrint},
};

}  // namespace

void registerSandboxGlobals(lua_State* L) { registerLuaGlobals(L, kSandboxGlobals); }

}  // namespace qv
