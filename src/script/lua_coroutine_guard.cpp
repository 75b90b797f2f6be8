#include "script/lua_coroutine_guard.h"

#include <algorithm>
#include <cstddef>

#include "platform/stack_room.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// What a close must find free before it starts: the native calls Lua allows inside it
// (about 200, each a few hundred bytes, more in a sanitizer build) with room to spare, or
// half the stack where it is small.
constexpr std::size_t kCloseRoom = std::size_t(1) << 20;

void checkCloseRoom(lua_State* L) {
  const std::size_t room = nativeStackRoom();
  if (room < std::min(kCloseRoom, nativeStackSize() / 2)) luaL_error(L, "C stack overflow");
}

// The library's own statuses and names.
enum CoroutineStatus { kRunning, kDead, kSuspended, kNormal };
const char* const kStatusNames[] = {"running", "dead", "suspended", "normal"};

CoroutineStatus statusOf(lua_State* L, lua_State* co) {
  if (L == co) return kRunning;
  switch (lua_status(co)) {
    case LUA_YIELD: return kSuspended;
    case LUA_OK: {
      lua_Debug frame;
      if (lua_getstack(co, 0, &frame)) return kNormal;  // it has frames: it resumed another
      return lua_gettop(co) == 0 ? kDead : kSuspended;  // or not started yet
    }
    default: return kDead;  // ended by an error
  }
}

int guardedClose(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argexpected(L, co, 1, "coroutine");
  const CoroutineStatus status = statusOf(L, co);
  if (status != kDead && status != kSuspended) return luaL_error(L, "cannot close a %s coroutine", kStatusNames[status]);
  checkCloseRoom(L);
  if (lua_resetthread(co) == LUA_OK) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushboolean(L, 0);
  lua_xmove(co, L, 1);  // the error object
  return 2;
}

}  // namespace

void registerCoroutineCloseGuard(lua_State* L) {
  if (lua_getglobal(L, LUA_COLIBNAME) == LUA_TTABLE) {
    pushScriptNative(L, guardedClose);
    lua_setfield(L, -2, "close");
  }
  lua_pop(L, 1);
}

}  // namespace qv
