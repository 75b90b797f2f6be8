#pragma once
// The Lua input API: sources, players, the game's ports, their states and mappings,
// transforms, new-input sense and virtual input, with the INPUT_* source kinds.

#include <lua.hpp>

namespace qv {

// Keeps L as the input subsystem's Lua state, plugs input into the loops and registers
// the globals and constants. During start-up.
void registerInputApi(lua_State* L);

}  // namespace qv
