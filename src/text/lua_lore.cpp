#include "text/lua_lore.h"

#include <string>

#include "script/lua_registration.h"
#include "script/protected_call.h"
#include "text/lore_languages.h"

namespace qv {
namespace {

// currentLanguage() -> the name of the language new readers take.
int luaCurrentLanguage(lua_State* L) {
  const std::string name = loreLanguageName(currentLanguageIndex);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

// getLanguages() -> the language names at 1..n in the setup's order.
int luaGetLanguages(lua_State* L) {
  const uint32_t count = loreLanguageCount();
  lua_createtable(L, int(count), 0);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = loreLanguageName(i);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawseti(L, -2, lua_Integer(i) + 1);
  }
  return 1;
}

// setLanguage(name): nil, a value that is neither string nor number, "" or "Base" select
// the base language. Readers that exist keep theirs.
int luaSetLanguage(lua_State* L) {
  std::string name;
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    name.assign(text, length);
  }
  const int index = findLoreLanguage(name);
  if (index < 0) raiseScriptError(L, ("Invalid language " + name).c_str());
  currentLanguageIndex = uint8_t(index);
  return 0;
}

constexpr LuaGlobal loreGlobals[] = {
    {"currentLanguage", luaCurrentLanguage},
    {"getLanguages", luaGetLanguages},
    {"setLanguage", luaSetLanguage},
};

}  // namespace

void registerLoreApi(lua_State* L) { registerLuaGlobals(L, loreGlobals); }

}  // namespace qv
