#include <cstdint>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/quit_request.h"
#include "physics/bodies.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/blob_fields.h"
#include "script/blob_list.h"
#include "script/blob_walks.h"
#include "script/blobs.h"
#include "script/protected_call.h"
#include "script/script_host.h"
#include "script/stack_check.h"

namespace qv {
namespace {

// The requests' bodies, run by runRequest below.
int activateRequest(lua_State* L) {
  lua_settop(L, 1);
  if (!lua_istable(L, 1) || rawFlag(L, 1, "_QVPRNT")) return 0;  // attached: follows its parent
  activateBlobNow(L);
  return 0;
}

int deactivateRequest(lua_State* L) {
  lua_settop(L, 1);
  if (!lua_istable(L, 1) || rawFlag(L, 1, "_QVPRNT")) return 0;
  deactivateBlobNow(L);
  return 0;
}

int switchRequest(lua_State* L) {
  lua_settop(L, 1);
  // The new list becomes the active one before the old blobs hear Deactivated, so the old
  // list is walked as it was, and what a blob method of a game without the standard list
  // functions changes (runRequest holds the requests) lands in the new list.
  pushActiveBlobList(L);
  int old = lua_gettop(L);
  int oldRef = blobState.activeBlobListRef;
  blobState.activeBlobListRef = LUA_NOREF;
  createActiveBlobList(L);
  int outerRetiring = blobState.retiringListRef;
  blobState.retiringListRef = oldRef;
  struct Restore {
    lua_State* L;
    int outer;
    int ref;
    ~Restore() {
      blobState.retiringListRef = outer;
      luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }
  } restore{L, outerRetiring, oldRef};

  for (lua_Integer i = 1; lua_rawgeti(L, old, i) != LUA_TNIL; ++i) {
    int blob = lua_gettop(L);
    if (isBlobEntry(L, blob, "Active blob list", i) && blobIsActive(L, blob)) {
      callBlobMethod(L, blob, "Deactivated");
      setBlobActive(L, blob, false);
      // Plain children stand in the old list themselves; Bodies leave the physics space.
      deactivateClassChildren(L, blob);
    }
    lua_settop(L, old);
  }
  lua_settop(L, 1);

  if (lua_istable(L, 1)) {
    forEachInTable(L, 1, [](lua_State* state, int value) {
      if (!lua_istable(state, value) || rawFlag(state, value, "_QVPRNT")) return;
      lua_pushvalue(state, value);
      activateBlobNow(state);
      lua_pop(state, 1);
    });
  }
  return 0;
}

int attachRequest(lua_State* L) {
  lua_settop(L, 2);
  const int parent = 1, child = 2;
  if (!lua_istable(L, parent) || !lua_istable(L, child)) raiseScriptError(L, "invalid type(s)");
  bool instance = isClassInstance(L, child);
  if (instance) {
    pushBlobField(L, child, "_CLASSNM", "counts as no class instance");
    bool body = lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "Body") == 0;
    lua_pop(L, 1);
    if (!body) raiseScriptError(L, "invalid attachment");
  } else {
    if (rawFlag(L, child, "_QVPRNT")) raiseScriptError(L, "child already attached");
    lua_pushvalue(L, parent);
    setRawField(L, child, "_QVPRNT");
  }

  lua_pushstring(L, "_ATTL");
  lua_rawget(L, parent);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    setRawField(L, parent, "_ATTL");
  }
  lua_pushvalue(L, child);
  bool appended = callListFunction(L, "tInsert", 2);
  lua_settop(L, 2);
  if (!appended) return 0;

  if (blobIsActive(L, parent) && !blobIsActive(L, child)) {
    if (instance) {
      addBlobPhysics(L, child, parent);
    } else {
      lua_pushvalue(L, child);
      activateBlobNow(L);
      lua_pop(L, 1);
    }
  }
  return 0;
}

int detachRequest(lua_State* L) {
  lua_settop(L, 2);
  const int parent = 1, child = 2;
  if (!lua_istable(L, parent) || !lua_istable(L, child)) raiseScriptError(L, "invalid type(s)");
  lua_pushstring(L, "_ATTL");
  lua_rawget(L, parent);
  int children = lua_gettop(L);
  if (lua_istable(L, children)) {
    for (lua_Integer i = 1; lua_rawgeti(L, children, i) != LUA_TNIL; ++i) {
      bool match = lua_rawequal(L, -1, child);
      lua_pop(L, 1);
      if (!match) continue;
      lua_pushvalue(L, children);
      lua_pushinteger(L, i);
      callListFunction(L, "tRemove", 2);
      lua_settop(L, 2);
      if (blobIsActive(L, parent)) deactivateChild(L, child);
      lua_pushnil(L);
      setRawField(L, child, "_QVPRNT");
      return 0;
    }
  }
  raiseScriptError(L, "invalid detach (not attached)");
}

// A request made while another runs is held until that one has ended (the walks' rules,
// blob_walks.cpp). A held request runs on a thread of its own, as a queued call runs, so an
// error it raises names no place of the game's line that made the outer request.
int holdRequest(lua_State* L, lua_CFunction body, int nargs) {
  if (blobState.heldRequestsRef == LUA_NOREF) {
    lua_newtable(L);
    blobState.heldRequestsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.heldRequestsRef);
  lua_createtable(L, nargs + 1, 1);
  lua_pushcfunction(L, body);
  lua_rawseti(L, -2, 1);
  for (int i = 1; i <= nargs; ++i) {
    lua_pushvalue(L, i);
    lua_rawseti(L, -2, i + 1);
  }
  lua_pushinteger(L, nargs);
  lua_setfield(L, -2, "n");
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
  lua_pop(L, 1);
  return 0;
}

// A flush that never ends: a blob that stays in the list it sets is Deactivated and
// Activated again, so a director whose Activated sets a list holding itself switches again
// inside the same flush, for ever. This many scene switches in one flush are warned of.
constexpr uint64_t kRunawayRequests = 10000;

void startRequestCount(uint64_t flush) {
  blobState.flushRequests = FlushBlobRequests{};
  blobState.flushRequests.flush = flush;
  blobState.flushRequests.gameWasRunning = gameRunning.load() != 0;
}

// Counts a request about to run; false when it is dropped: the game was asked to end (a
// stop signal, the window closed) while a flush that has run an unreasonable number of
// requests goes on, and only dropping them lets that flush, and so the step, end.
bool admitRequest(lua_CFunction body) {
  if (blobState.flushRequests.flush != scriptHost.flushesBegun) startRequestCount(scriptHost.flushesBegun);
  FlushBlobRequests& count = blobState.flushRequests;
  ++count.requests;
  if (body == switchRequest && ++count.switches == kRunawayRequests) {
    const BlobRequester& by = blobState.lastRequester;
    std::string maker = "outside any blob's Activated or Deactivated";
    if (by.method)
      maker = std::string("by the ") + by.method + " of " +
              (by.script.empty() ? std::string("a blob") : "the blob of Script \"" + by.script + "\"");
    logWarning("setActiveBlobs made " + std::to_string(kRunawayRequests) +
               " scene switches in one flush of the step's calls, the last one asked for " + maker +
               "; a blob that stays in the list it sets is Deactivated and Activated again, so a switch its "
               "Activated makes repeats for ever (keep that blob out of the list, or switch from Update)");
  }
  return !(count.requests > kRunawayRequests && count.gameWasRunning && gameRunning.load() == 0);
}

// Runs the held requests until none is left (those they make are held in turn, at the
// end of the same list, which is only read here: the one drainer is the outermost request).
void runHeldRequests(lua_State* L) {
  if (blobState.heldRequestsRef == LUA_NOREF) return;
  QV_CHECK_STACK(L, 0);
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.heldRequestsRef);
  const int held = top + 1;
  if (lua_rawgeti(L, held, 1) != LUA_TTABLE) {
    lua_settop(L, top);
    return;
  }
  lua_pop(L, 1);
  lua_State* thread = lua_newthread(L);  // at held + 1, so it lives while the requests run
  for (lua_Integer i = 1; lua_rawgeti(L, held, i) == LUA_TTABLE; ++i) {
    const int entry = lua_gettop(L);
    lua_getfield(L, entry, "n");
    const int nargs = static_cast<int>(lua_tointeger(L, -1));
    lua_rawgeti(L, entry, 1);
    const lua_CFunction body = lua_tocfunction(L, -1);
    lua_settop(L, entry);
    if (admitRequest(body)) {
      luaL_checkstack(L, nargs + 1, "too many held arguments");
      for (int k = 1; k <= nargs + 1; ++k) lua_rawgeti(L, entry, k);
      lua_xmove(L, thread, nargs + 1);
      callProtected(thread, nargs, 0);
    }
    lua_settop(L, held + 1);
  }
  lua_settop(L, top);
  lua_newtable(L);  // every entry has run: the next hold starts a list of its own
  lua_rawseti(L, LUA_REGISTRYINDEX, blobState.heldRequestsRef);
}

// Runs the request `body` with the arguments on the stack, or holds it while another runs.
int runRequest(lua_State* L, lua_CFunction body) {
  const int nargs = lua_gettop(L);
  if (blobState.requestsRunning > 0) return holdRequest(L, body, nargs);
  if (!admitRequest(body)) return 0;
  struct Running {
    Running() { ++blobState.requestsRunning; }
    ~Running() { --blobState.requestsRunning; }
  } running;
  lua_pushcfunction(L, body);
  lua_insert(L, 1);
  const bool ok = lua_pcall(L, nargs, 0, 0) == LUA_OK;
  runHeldRequests(L);
  if (!ok) lua_error(L);  // the error of the request itself, reported where it always was
  return 0;
}

}  // namespace

int applyActivateBlob(lua_State* L) { return runRequest(L, activateRequest); }
int applyDeactivateBlob(lua_State* L) { return runRequest(L, deactivateRequest); }
int applySetActiveBlobs(lua_State* L) { return runRequest(L, switchRequest); }
int applyAttach(lua_State* L) { return runRequest(L, attachRequest); }
int applyDetach(lua_State* L) { return runRequest(L, detachRequest); }

void noteBlobRequest() {
  if (blobState.runningMethods.empty()) {
    blobState.lastRequester.method = nullptr;
    return;
  }
  const RunningBlobMethod& innermost = blobState.runningMethods.back();
  blobState.lastRequester.method = innermost.name;
  if (innermost.script)
    blobState.lastRequester.script.assign(innermost.script->canonicalName);
  else
    blobState.lastRequester.script.clear();
}

void deactivateAllBlobs(lua_State* L) {
  if (blobState.owner != mainThreadOf(L) || blobState.activeBlobListRef == LUA_NOREF) return;
  // A count of its own: the shutdown's requests are never dropped.
  startRequestCount(scriptHost.flushesBegun);
  lua_pushcfunction(L, applySetActiveBlobs);
  lua_newtable(L);
  callProtected(L, 1, 0);
}

}  // namespace qv
