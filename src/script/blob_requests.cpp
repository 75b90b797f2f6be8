#include <cstring>
#include <string>

#include "core/log.h"
#include "physics/bodies.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/blob_fields.h"
#include "script/blob_list.h"
#include "script/blob_walks.h"
#include "script/blobs.h"
#include "script/flush_watch.h"
#include "script/protected_call.h"
#include "script/script_host.h"
#include "script/script_interrupt.h"
#include "script/stack_check.h"

namespace qv {
namespace {

// activateBlobNow on the blob at `index`, the stack left as found.
void activateBlobAt(lua_State* L, int index) {
  lua_pushvalue(L, index);
  activateBlobNow(L);
  lua_pop(L, 1);
}

// An attachment request's two arguments, the parent at 1 and the child at 2.
void checkAttachmentArguments(lua_State* L) {
  lua_settop(L, 2);
  if (!lua_istable(L, 1) || !lua_istable(L, 2)) raiseScriptError(L, "invalid type(s)");
}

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
  // The old list stays the active one while its blobs hear Deactivated, so a broadcast a
  // Deactivated makes (runActiveBlobs) reaches every blob of it, those deactivated already
  // included (blob_walks.cpp); the new list is made after. Nothing changes the list under this walk: the requests the methods make
  // are held (runRequest).
  pushActiveBlobList(L);
  const int old = lua_gettop(L);
  {
    // Meanwhile the list holds blobs that are no longer active, which a broadcast reaches too.
    struct Retiring {
      Retiring() { blobState.listHoldsInactive = true; }
      ~Retiring() { blobState.listHoldsInactive = false; }
    } retiring;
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
  }
  lua_settop(L, 1);
  createActiveBlobList(L);
  lua_settop(L, 1);

  if (lua_istable(L, 1)) {
    forEachInTable(L, 1, [](lua_State* state, int value) {
      if (lua_istable(state, value) && !rawFlag(state, value, "_QVPRNT")) activateBlobAt(state, value);
    });
  }
  return 0;
}

int attachRequest(lua_State* L) {
  checkAttachmentArguments(L);
  const int parent = 1, child = 2;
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
    if (instance)
      addBlobPhysics(L, child, parent);
    else
      activateBlobAt(L, child);
  }
  return 0;
}

int detachRequest(lua_State* L) {
  checkAttachmentArguments(L);
  const int parent = 1, child = 2;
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
// blob_walks.cpp), at the end of the held list: entries heldNext to heldCount of the Lua
// array at heldRequestsRef, each {body, arguments..., n = count}.
int holdRequest(lua_State* L, lua_CFunction body, int nargs, bool afterStop, lua_Integer generation) {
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
  if (afterStop) {
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "s");
  }
  lua_pushinteger(L, generation);
  lua_setfield(L, -2, "g");
  // Its place is taken only now: the allocations above may have run finalisers that held
  // requests of their own, which keep theirs. A raw set runs no collection.
  lua_rawseti(L, -2, ++blobState.heldCount);
  lua_pop(L, 1);
  return 0;
}

// Runs the request `body` with the arguments on the stack, then every request held
// meanwhile, in the order made, until none is left: those they make are held in turn, at the
// end of the same list. Only the outermost request runs the list. It runs on the caller's
// thread, so its error is raised there, where it always was; a held request runs on a
// thread of its own, as a queued call runs, so an error it raises names no place of the
// game's line that made the outer request. Each entry is taken out of the list before it
// runs, so the list keeps nothing that has run, and the counts are reset only once none
// is left, with nothing allocated in between (a finaliser run there would hold a request
// that is then lost).
// While a request made after the stop runs, what it makes counts against the bound.
struct RunningAfterStop {
  explicit RunningAfterStop(bool on) : on_(on) { flushWatch.runningAfterStop += on_; }
  ~RunningAfterStop() { flushWatch.runningAfterStop -= on_; }
  RunningAfterStop(const RunningAfterStop&) = delete;
  RunningAfterStop& operator=(const RunningAfterStop&) = delete;
  const int on_;
};

// While a request runs, the requests its blob methods make are one generation further
// down its chain.
struct RunningGeneration {
  explicit RunningGeneration(lua_Integer generation) : outer_(flushWatch.runningGeneration) {
    flushWatch.runningGeneration = generation;
  }
  ~RunningGeneration() { flushWatch.runningGeneration = outer_; }
  RunningGeneration(const RunningGeneration&) = delete;
  RunningGeneration& operator=(const RunningGeneration&) = delete;
  const lua_Integer outer_;
};

int runRequest(lua_State* L, lua_CFunction body) {
  int nargs = lua_gettop(L);
  // Queued by a script: generation and mark last. Made by the engine itself: neither.
  void* mark = nargs >= 2 && lua_islightuserdata(L, nargs) ? lua_touserdata(L, nargs) : nullptr;
  const bool queued = mark == afterStopMark() || mark == queuedRequestMark();
  const bool afterStop = mark == afterStopMark();
  const lua_Integer generation = queued ? lua_tointeger(L, nargs - 1) : 0;
  if (queued) lua_settop(L, nargs -= 2);
  if (blobState.requestsRunning > 0) return holdRequest(L, body, nargs, afterStop, generation);
  struct Running {
    Running() { ++blobState.requestsRunning; }
    ~Running() { --blobState.requestsRunning; }
  } running;
  RunningAfterStop outer(afterStop);
  RunningGeneration outerGeneration(generation);
  lua_pushcfunction(L, body);
  lua_insert(L, 1);
  const bool ok = lua_pcall(L, nargs, 0, 0) == LUA_OK;  // its error, if any, at index 1

  QV_CHECK_STACK(L, 0);
  const int top = lua_gettop(L);
  lua_State* thread = nullptr;
  while (blobState.heldNext <= blobState.heldCount) {
    if (thread == nullptr) thread = lua_newthread(L);  // at top + 1, so it lives while they run
    lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.heldRequestsRef);
    const int held = lua_gettop(L);
    const lua_Integer at = blobState.heldNext++;
    const bool isEntry = lua_rawgeti(L, held, at) == LUA_TTABLE;
    lua_pushnil(L);
    lua_rawseti(L, held, at);
    if (isEntry) {
      const int entry = held + 1;
      lua_getfield(L, entry, "n");
      const int count = static_cast<int>(lua_tointeger(L, -1));
      lua_getfield(L, entry, "s");
      const bool heldAfterStop = lua_toboolean(L, -1);
      lua_getfield(L, entry, "g");
      const lua_Integer heldGeneration = lua_tointeger(L, -1);
      lua_pop(L, 3);
      luaL_checkstack(L, count + 1, "too many held arguments");
      for (int k = 1; k <= count + 1; ++k) lua_rawgeti(L, entry, k);
      lua_xmove(L, thread, count + 1);
      RunningScriptThread listed(thread);
      RunningAfterStop counted(heldAfterStop);
      RunningGeneration chained(heldGeneration);
      callProtected(thread, count, 0);
    }
    lua_settop(L, top + 1);
  }
  blobState.heldNext = 1;
  blobState.heldCount = 0;
  lua_settop(L, top);
  if (!ok) lua_error(L);  // the error of the request itself, reported where it always was
  return 0;
}

}  // namespace

int applyActivateBlob(lua_State* L) { return runRequest(L, activateRequest); }
int applyDeactivateBlob(lua_State* L) { return runRequest(L, deactivateRequest); }
int applySetActiveBlobs(lua_State* L) { return runRequest(L, switchRequest); }
int applyAttach(lua_State* L) { return runRequest(L, attachRequest); }
int applyDetach(lua_State* L) { return runRequest(L, detachRequest); }

namespace {

// The warning of a flush whose blob requests never end, at the request that passes the bound.
void warnRunawayRequests(const char* request) {
  std::string maker = "outside any blob method";
  if (!blobState.runningMethods.empty()) {
    const RunningBlobMethod& innermost = blobState.runningMethods.back();
    maker = std::string("by the ") + innermost.name + " of " +
            (innermost.script ? "the blob of Script \"" + innermost.script->canonicalName + "\"" : "a blob");
  }
  const std::string why =
      std::strcmp(request, "setActiveBlobs") == 0
          ? "a blob that stays in the list it sets is Deactivated and Activated again, so a switch its Activated "
            "makes repeats for ever (keep that blob out of the list, or switch from Update)"
          : "a request made while the flush runs is run in the same flush, so an Activated and a Deactivated that "
            "ask for each other (a blob that deactivates itself when activated and activates itself again when "
            "deactivated) repeat for ever (make such requests from Update, which runs once a step)";
  logWarning(std::to_string(kRunawayBound) + " blob requests were made in one flush of queued calls; the last one, " +
             request + ", was asked for " + maker + "; " + why);
}

}  // namespace

namespace {
const char kAfterStopMark = 0;
const char kQueuedRequestMark = 0;
}  // namespace

void* afterStopMark() { return const_cast<char*>(&kAfterStopMark); }
void* queuedRequestMark() { return const_cast<char*>(&kQueuedRequestMark); }

BlobRequestAdmission admitBlobRequest(const char* request, lua_Integer& generation) {
  FlushWatch& watch = flushWatch;
  const BlobRequestAdmission admitted =
      gameAskedToEnd() ? BlobRequestAdmission::AdmittedAfterStop : BlobRequestAdmission::Admitted;
  generation = 0;
  if (!watch.open) return admitted;  // from Update, Draw or a load: it waits for the next flush
  // Only a chain repeats: requests whose blob methods make requests, for ever. Many made
  // side by side (every blob's Deactivated at the shutdown, a level that spawns its
  // crowd) are one generation, however many.
  generation = watch.runningGeneration + 1;
  if (generation == lua_Integer(kRunawayBound) && !watch.warned) {
    watch.warned = true;
    warnRunawayRequests(request);
  }
  // Once the game has been asked to end, a flush whose requests made after the stop still
  // make this many requests is taken for a loop: only dropping the rest lets it, and so the
  // step or the shutdown, end.
  if (!gameAskedToEnd() || watch.runningAfterStop == 0 || ++watch.requestsAfterStop <= kRunawayBound)
    return admitted;
  ++watch.requestsDropped;
  return BlobRequestAdmission::Dropped;
}

void deactivateAllBlobs(lua_State* L) {
  if (blobState.owner != mainThreadOf(L) || blobState.activeBlobListRef == LUA_NOREF) return;
  // Watched as a flush is: the requests its Deactivated methods make count, and the stop
  // that ended the game is still in force.
  openFlushWatch();
  // Each Deactivated is a call of its own, against the shutdown's budget.
  const DrivenCalls methods(DrivenCalls::Calls);
  lua_pushcfunction(L, applySetActiveBlobs);
  lua_newtable(L);
  callProtected(L, 1, 0);
  closeFlushWatch();
}

}  // namespace qv
