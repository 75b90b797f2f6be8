#pragma once
// The process's one Lua state: its creation, its sandboxed set-up and its end.

#include <lua.hpp>

namespace qv {

// The resource system's natives that the set-up installs: the finaliser of counted
// resource handles and the two handle globals of game scripts. Left out while null.
struct ResourceHandleNatives {
  lua_CFunction releaseResourceHandle = nullptr;  // "__gc" of the handle metatable
  lua_CFunction getResourceHandle = nullptr;      // _GETRHCD
  lua_CFunction getFileHandle = nullptr;          // _GETFHCD
};

// Creates the state with luaL_newstate, routes Lua's own warnings (errors in "__gc"
// metamethods and the like) into the log, prints "Scripts interpreted with " and the
// linked Lua release, and stores the state in scriptHost.luaState. Null when Lua could
// not allocate it.
lua_State* createLuaState();

// Prepares a fresh state: the six standard libraries (base, coroutine, math, string,
// table, utf8), QUORVANTIS_VERSION, the resource-handle metatable, the vector metatable
// ("qvecoo"), the sandbox ("qvelua"), the script class table, the call queue and the
// globals addSceneCall, addPauseCall, addSlotCall, warn, tInsert and tRemove. Leaves the
// stack as it found it; a failure (only memory can fail) is logged as a warning.
void setUpLuaState(lua_State* L, const ResourceHandleNatives& natives = {});

// Closes scriptHost.luaState (when there is one) and forgets everything kept for it.
void closeLuaState();

}  // namespace qv
