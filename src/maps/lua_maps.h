#pragma once
// The Lua side of tile maps.

#include <lua.hpp>

namespace qv {

// Registers the tile-map globals. Never raises.
void registerMapApi(lua_State* L);

}  // namespace qv
