/*
 * Gives scripts their blob functions. Calls that change blob state (activate, deactivate, set
 * active, attach, detach) check their arguments at once, then hand a body and its arguments
 * through queueBlobCall to the call queue, leaving the change to the blob phase. Making a blob,
 * running the active ones and the two queries act immediately.
 */
#include "script/lua_blobs.h"

#include <iterator>

#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/blobs.h"
#include "script/call_queue.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// Queues body(arguments 1..count) in the blob phase, unless the request of the global
// `request` is dropped (a flush whose requests never end, after the game was asked to end).
void queueBlobCall(lua_State* L, lua_CFunction body, int count, const char* request) {
  lua_Integer generation = 0;
  const BlobRequestAdmission admission = admitBlobRequest(request, generation);
  if (admission == BlobRequestAdmission::Dropped) return;
  const bool afterStop = admission == BlobRequestAdmission::AdmittedAfterStop;
  // For attach, count is 2, so the body gets the two tables as arguments 1 and 2, the generation
  // as 3 and the mark as 4.
  for (int i = 1; i <= count; ++i) lua_pushvalue(L, i);
  lua_pushinteger(L, generation);
  lua_pushlightuserdata(L, afterStop ? afterStopMark() : queuedRequestMark());
  lua_pushcfunction(L, body);
  queueCall(L, CALL_PHASE_BLOBS, count + 2);
  // Drops the copies, generation, mark and function (5 slots for attach), so the caller's own
  // arguments are on top again. Callers that return 1 rely on this; a dropped request leaves the
  // same stack.
  lua_pop(L, count + 3);
}

int luaMakeScriptBlob(lua_State* L) {
  // Only a call with exactly one argument gets a fresh table; an explicit nil as argument 2 goes
  // on to the test below.
  if (lua_gettop(L) == 1) lua_newtable(L);
  if (!isPlainTable(L, 2)) raiseScriptError(L, "invalid blob shell");
  auto* script = checkHandleArg<Resource>(L, "Script");
  lua_settop(L, 2);
  makeScriptBlob(L, 2, script);
  return 1;
}

int luaActivateBlob(lua_State* L) {
  if (!lua_istable(L, 1)) raiseScriptError(L, "invalid blob");
  lua_settop(L, 1);
  queueBlobCall(L, applyActivateBlob, 1, "activateBlob");
  return 1;
}

int luaDeactivateBlob(lua_State* L) {
  if (!lua_istable(L, 1)) raiseScriptError(L, "invalid blob");
  lua_settop(L, 1);
  queueBlobCall(L, applyDeactivateBlob, 1, "deactivateBlob");
  return 0;
}

// The functions that read "the last argument" look at the stack top; with no argument at
// all there is none to read.
int lastArgument(lua_State* L) { return lua_gettop(L); }

int luaSetActiveBlobs(lua_State* L) {
  int last = lastArgument(L);
  if (last == 0 || !isPlainTable(L, last)) raiseScriptError(L, "invalid list");
  // For setActiveBlobs(a, list), last is 2: list overwrites slot 1, where queueBlobCall starts
  // copying.
  lua_copy(L, last, 1);
  lua_settop(L, 1);
  queueBlobCall(L, applySetActiveBlobs, 1, "setActiveBlobs");
  return 0;
}

int luaRunActiveBlobs(lua_State* L) {
  // Tests the exact type, so a number is refused, though lua_isstring would accept it.
  if (lua_type(L, 1) == LUA_TFUNCTION)
    runActiveBlobFunction(L, 1);
  else if (lua_type(L, 1) == LUA_TSTRING)
    runActiveBlobMethod(L, lua_tostring(L, 1));
  else
    raiseScriptError(L, "expected string or function");
  return 0;
}

int luaIsBlobActive(lua_State* L) {
  int last = lastArgument(L);
  if (last == 0 || !lua_istable(L, last)) raiseScriptError(L, "invalid blob");
  lua_pushliteral(L, "_ACTQVE");
  // Raw access keeps a metatable's __index out; an absent field gives nil, which becomes false.
  lua_rawget(L, -2);
  lua_pushboolean(L, lua_toboolean(L, -1));
  return 1;
}

int luaAttach(lua_State* L) {
  if (!lua_istable(L, 1) || !lua_istable(L, 2)) raiseScriptError(L, "invalid type(s)");
  lua_settop(L, 2);
  queueBlobCall(L, applyAttach, 2, "attach");
  // Slot 2 is on top, so the script gets the second table back.
  return 1;
}

int luaDetach(lua_State* L) {
  if (!lua_istable(L, 1) || !lua_istable(L, 2)) raiseScriptError(L, "invalid type(s)");
  lua_settop(L, 2);
  queueBlobCall(L, applyDetach, 2, "detach");
  return 0;
}

int luaGetBlobParent(lua_State* L) {
  int last = lastArgument(L);
  if (last == 0 || !lua_istable(L, last)) raiseScriptError(L, "invalid blob");
  lua_pushliteral(L, "_QVPRNT");
  lua_rawget(L, -2);
  return 1;
}

constexpr LuaGlobal blobGlobals[] = {
    {"makeScriptBlob", luaMakeScriptBlob},
    {"activateBlob", luaActivateBlob},
    {"deactivateBlob", luaDeactivateBlob},
    {"setActiveBlobs", luaSetActiveBlobs},
    {"runActiveBlobs", luaRunActiveBlobs},
    {"isBlobActive", luaIsBlobActive},
    {"attach", luaAttach},
    {"detach", luaDetach},
    {"getBlobParent", luaGetBlobParent},
};

}  // namespace

void registerBlobApi(lua_State* L) {
  registerLuaGlobals(L, blobGlobals);
  runProtected(L, 0, 0, [](lua_State* state) {
    createActiveBlobList(state);
    return 0;
  });
}

}  // namespace qv
