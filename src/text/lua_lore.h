#pragma once
// The lore globals of the Lua API: the game's languages (getLanguages, setLanguage,
// currentLanguage) and dialogue readers (readLore), with the readers' side table and
// metatable, whose methods are Jump and Next.

#include <lua.hpp>

namespace qv {

// Registers the four globals and builds the side table and the reader metatable.
void registerLoreApi(lua_State* L);

}  // namespace qv
