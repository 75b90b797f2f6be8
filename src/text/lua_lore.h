#pragma once
// The lore globals of the Lua API: the game's languages (getLanguages, currentLanguage,
// setLanguage).

#include <lua.hpp>

namespace qv {

void registerLoreApi(lua_State* L);

}  // namespace qv
