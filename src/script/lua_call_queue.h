#pragma once
// The Lua globals of the call queue: addSceneCall, addPauseCall, addSlotCall.

#include <lua.hpp>

namespace qv {

// Registers the three globals.
void registerCallQueueGlobals(lua_State* L);

}  // namespace qv
