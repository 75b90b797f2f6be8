/*
 * Holds the one global physicsState and drives the space from creation through each step to
 * shutdown. Every step first brings the static index up to date, then lets Chipmunk move the
 * bodies, and ends by running the script changes that piled up while the space was locked. Those
 * changes wait as tables in a Lua list kept alive by a registry reference, so createPhysicsSpace
 * has to run before anything can be queued.
 */
#include "physics/physics_space.h"

#include <chipmunk/chipmunk_structs.h>

#include <algorithm>
#include <string>

#include "core/log.h"
#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "script/protected_call.h"

namespace qv {

PhysicsState physicsState;

void createPhysicsSpace(lua_State* L) {
  physicsState = PhysicsState{};
  physicsState.luaState = L;
  physicsState.physicsSpace = cpSpaceNew();
  setEngineSpaceSettings(physicsState.physicsSpace);
  printLine("Physics module powered by Chipmunk " + std::to_string(CP_VERSION_MAJOR) + "." +
            std::to_string(CP_VERSION_MINOR) + "." + std::to_string(CP_VERSION_RELEASE));
  lua_newtable(L);
  physicsState.deferredRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void setEngineSpaceSettings(cpSpace* space) {
  cpSpaceSetGravity(space, cpv(0.0, -1.0 / 6.0));
  // The float literal is widened, so the space gets about 0.800000012 and not the double 0.8.
  cpSpaceSetCollisionBias(space, static_cast<double>(0.8f));
}

bool physicsSpaceLocked() { return spaceIsLocked(physicsState.physicsSpace); }

void reindexMovedBodies(bool staticOnly) {
  cpSpace* space = physicsState.physicsSpace;
  if (space == nullptr || cpSpaceIsLocked(space)) return;
  for (cpBody* body : physicsState.MovedBodies) {
    // A listed body may have left the space since it was moved, and its shapes are then in no
    // index of this one.
    if (cpBodyGetSpace(body) != space) continue;
    if (staticOnly && cpBodyGetType(body) != CP_BODY_TYPE_STATIC) continue;
    cpSpaceReindexShapesForBody(space, body);
  }
}

void forgetMovedBody(cpBody* body) { std::erase(physicsState.MovedBodies, body); }

void balanceStaticShapes(cpSpace* space) { cpBBTreeOptimize(space->staticShapes); }

void stepPhysics() {
  cpSpace* space = physicsState.physicsSpace;
  if (space == nullptr) return;
  // A static body's shapes stay where the index last saw them; one moved by a script is
  // reindexed so that it collides where it now is.
  reindexMovedBodies(true);
  // The remembered count starts at 0, so the first step that finds static shapes balances them; a
  // step with an unchanged count skips the rebuild.
  const int staticShapes = cpSpatialIndexCount(space->staticShapes);
  if (staticShapes != physicsState.balancedStaticShapes) {
    balanceStaticShapes(space);
    physicsState.balancedStaticShapes = staticShapes;
  }
  cpSpaceStep(space, physicsState.physicsSpeed);
  releaseHeldRotations();
  repairSpaceMotion(space);
  // Cleared before the deferred changes run, so bodies they move stay listed for the next step.
  physicsState.MovedBodies.clear();
  if (lua_State* L = physicsState.luaState) runDeferredChanges(L);
}

void freePhysicsSpace() {
  physicsState.luaState = nullptr;  // closed already: no callback may reach it
  freeRemainingBodies();
  if (physicsState.physicsSpace != nullptr) cpSpaceFree(physicsState.physicsSpace);
  physicsState = PhysicsState{};
}

void deferValues(lua_State* L, lua_CFunction body, int count) {
  const int first = lua_gettop(L) - count + 1;
  lua_rawgeti(L, LUA_REGISTRYINDEX, physicsState.deferredRef);
  lua_createtable(L, count + 1, 1);
  lua_pushcfunction(L, body);
  lua_rawseti(L, -2, 1);
  for (int i = 0; i < count; ++i) {
    lua_pushvalue(L, first + i);
    lua_rawseti(L, -2, i + 2);
  }
  // The count is stored because nil arguments leave holes that make the table's length unreliable.
  lua_pushinteger(L, count);
  lua_setfield(L, -2, "n");
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
  lua_settop(L, first - 1);
}

bool deferWhileLocked(lua_State* L, lua_CFunction body, int count) {
  if (!physicsSpaceLocked() || physicsState.deferredRef == LUA_NOREF) return false;
  // deferValues pops what it queues, so it gets copies and the caller's own arguments stay in
  // place.
  for (int i = 1; i <= count; ++i) lua_pushvalue(L, i);
  deferValues(L, body, count);
  return true;
}

void runDeferredChanges(lua_State* L) {
  if (physicsState.runningDeferred || physicsSpaceLocked() || physicsState.deferredRef == LUA_NOREF) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, physicsState.deferredRef);
  const int list = lua_gettop(L);
  if (lua_rawlen(L, list) == 0) {
    lua_pop(L, 1);
    return;
  }
  physicsState.runningDeferred = true;
  // The list is read afresh each turn, so an entry appended by a running change is reached before
  // the first nil ends the loop.
  for (lua_Integer i = 1; lua_rawgeti(L, list, i) == LUA_TTABLE; ++i) {
    const int entry = lua_gettop(L);
    lua_getfield(L, entry, "n");
    const int count = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    if (lua_checkstack(L, count + 1)) {
      // Element 1 is the function: with a count of 2, elements 1 to 3 are pushed.
      for (int element = 1; element <= count + 1; ++element) lua_rawgeti(L, entry, element);
      callProtected(L, count, 0);
    }
    lua_settop(L, list);
  }
  lua_settop(L, list - 1);
  lua_newtable(L);
  lua_rawseti(L, LUA_REGISTRYINDEX, physicsState.deferredRef);
  physicsState.runningDeferred = false;
}

}  // namespace qv
