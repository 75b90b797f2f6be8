#include "script/lua_call_queue.h"

#include "script/call_queue.h"
#include "script/lua_registration.h"

namespace qv {
namespace {

// f(...) queued with all further arguments. Argument 1 gets no type test: a value that
// cannot be called fails at flush time with Lua's call error, logged as a warning.
int queueArguments(lua_State* L, CallPhase phase) {
  if (lua_gettop(L) == 0) lua_pushnil(L);
  const int count = lua_gettop(L) - 1;
  lua_rotate(L, 1, -1);  // the function to the top, its arguments below it
  queueCall(L, phase, count, true);
  return 0;
}

int addSceneCall(lua_State* L) { return queueArguments(L, CALL_PHASE_SCENE); }
int addPauseCall(lua_State* L) { return queueArguments(L, CALL_PHASE_PAUSE); }
int addSlotCall(lua_State* L) { return queueArguments(L, CALL_PHASE_SLOT); }

const LuaGlobal kCallQueueGlobals[] = {
    {"addSceneCall", addSceneCall},
    {"addPauseCall", addPauseCall},
    {"addSlotCall", addSlotCall},
};

}  // namespace

void registerCallQueueGlobals(lua_State* L) { registerLuaGlobals(L, kCallQueueGlobals); }

}  // namespace qv
