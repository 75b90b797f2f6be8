#pragma once
// The Lua host's globals: the one state of the process and what its set-up keeps.
//
// Nothing here is locked. The start-up worker builds the state, the main thread takes it
// over after waiting for the worker (the boot chunk), and the game thread owns it once
// it has been started; each hand-over is a wait on the other thread, which orders every
// write before it.

#include <lua.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace qv {

struct ScriptHost {
  lua_State* luaState = nullptr;

  // Registry references made by setUpLuaState; never released while the state lives.
  int resourceHandleMetatableRef = LUA_NOREF;
  int vectorMetatableRef = LUA_NOREF;
  int scriptClassesRef = LUA_NOREF;
  int callQueueRef = LUA_NOREF;

  // 0 while no flush runs, otherwise the phase being flushed (1 to 5).
  uint64_t callQueuePhase = 0;

  // Class name -> registry reference of its metatable. A second registration of a name
  // replaces the reference; the earlier metatable stays referenced.
  std::map<std::string, int, std::less<>> classRegistry;
};

extern ScriptHost scriptHost;

}  // namespace qv
