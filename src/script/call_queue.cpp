#include "script/call_queue.h"

#include <climits>

#include "script/protected_call.h"
#include "script/script_host.h"

namespace qv {
namespace {

// Each pending call is the array {function, argument 1, ..., argument N} with its
// argument count in the raw field "n": an array alone cannot carry trailing or inner
// nils, and a call must receive exactly the arguments it was queued with.
constexpr const char* kCountField = "n";

void pushPhaseList(lua_State* L, uint64_t phase) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.callQueueRef);
  lua_rawgeti(L, -1, static_cast<lua_Integer>(phase));
  lua_remove(L, -2);
}

// Pushes the entry at `entryIndex` as a function and its arguments; returns the argument
// count, or -1 (nothing pushed) when the stack cannot hold them. `countKey` is the index
// of the key string "n", pushed once per flush.
int pushEntry(lua_State* L, int entryIndex, int countKey) {
  lua_pushvalue(L, countKey);
  lua_rawget(L, entryIndex);
  lua_Integer count = lua_isinteger(L, -1) ? lua_tointeger(L, -1) : -1;
  lua_pop(L, 1);
  if (count < 0) {
    // Not made by queueCall (a script's own tInsert put it there): up to its first nil.
    count = 0;
    while (lua_rawgeti(L, entryIndex, count + 2) != LUA_TNIL) {
      lua_pop(L, 1);
      ++count;
    }
    lua_pop(L, 1);
  }
  if (count >= INT_MAX || !lua_checkstack(L, static_cast<int>(count) + 1)) return -1;
  for (lua_Integer element = 1; element <= count + 1; ++element) lua_rawgeti(L, entryIndex, element);
  return static_cast<int>(count);
}

// Runs the entries of the list at stack index 1 from `next` on, each with an unprotected
// call: one protected region covering a whole run of calls costs far less than a
// protected call per entry. An error ends the region with `next` naming the entry after
// the one that failed, where the caller opens a new region; 0 once the list is done.
int runEntries(lua_State* L, lua_Integer& next) {
  constexpr int list = 1, countKey = 2;
  lua_pushstring(L, kCountField);
  for (;;) {
    if (lua_rawgeti(L, list, next) == LUA_TNIL) {
      next = 0;
      return 0;
    }
    const int entry = lua_gettop(L);
    ++next;
    if (lua_type(L, entry) == LUA_TTABLE) {
      const int count = pushEntry(L, entry, countKey);
      if (count >= 0) {
        lua_call(L, count, 0);
      } else {
        lua_pushliteral(L, "stack overflow (too many queued arguments)");
        logLuaError(L);
      }
    }
    lua_settop(L, countKey);
  }
}

int flushPhases(lua_State* L) {
  for (uint64_t phase = CALL_PHASE_BLOBS; phase <= CALL_PHASE_LAST; ++phase) {
    scriptHost.callQueuePhase = phase;
    pushPhaseList(L, phase);
    const int list = lua_gettop(L);
    // The list is read afresh at every index: calls queued for this phase while it runs
    // join the same pass. A failing call is logged as a warning by the region it ends,
    // and the pass goes on with the next entry.
    lua_Integer next = 1;
    while (next != 0) {
      lua_pushvalue(L, list);
      runProtected(L, 1, 0, [&next](lua_State* state) { return runEntries(state, next); });
    }
    lua_settop(L, list - 1);

    lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.callQueueRef);
    lua_newtable(L);
    lua_rawseti(L, -2, static_cast<lua_Integer>(phase));
    lua_pop(L, 1);
  }
  return 0;
}

}  // namespace

void queueCall(lua_State* L, CallPhase phase, int count) {
  const int function = lua_gettop(L);
  if (phase < scriptHost.callQueuePhase) {
    luaL_checkstack(L, count + 1, "too many arguments");
    lua_pushvalue(L, function);
    for (int i = function - count; i < function; ++i) lua_pushvalue(L, i);
    callProtected(L, count, 0);
    return;
  }

  // The caller may have used the room Lua promises it (the arguments it copied here).
  luaL_checkstack(L, 5, "too many arguments");
  lua_getglobal(L, "tInsert");
  pushPhaseList(L, phase);
  lua_createtable(L, count + 1, 1);
  lua_pushvalue(L, function);
  lua_rawseti(L, -2, 1);
  for (int i = 0; i < count; ++i) {
    lua_pushvalue(L, function - count + i);
    lua_rawseti(L, -2, i + 2);
  }
  lua_pushstring(L, kCountField);
  lua_pushinteger(L, count);
  lua_rawset(L, -3);
  callProtected(L, 2, 0);
}

void flushCallQueue(lua_State* L) {
  runProtected(L, 0, 0, flushPhases);
  scriptHost.callQueuePhase = 0;
}

}  // namespace qv
