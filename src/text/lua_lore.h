#pragma once
// The lore globals of the Lua API: the game's languages (getLanguages, setLanguage,
// currentLanguage) and dialogue readers (readLore), with the readers' side table and
// metatable, whose methods are Jump and Next.

#include <lua.hpp>

namespace qv {

// Registers the four globals and builds the side table and the reader metatable.
void registerLoreApi(lua_State* L);

// Shutdown, after the Lua state is closed and before the resource system stops: frees the
// readers no finaliser freed, with their Lore references.
void freeRemainingLoreReaders();

}  // namespace qv
