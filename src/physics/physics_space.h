#pragma once
// The one physics space of the process and its step.
//
// Game thread only after start-up (the start-up worker creates the space before the game
// thread exists); nothing is locked. The space is locked by Chipmunk while it steps (the
// contact callbacks run then) and while it answers a query; scripts can run in both, and
// a change they ask for that Chipmunk refuses on a locked space (adding or removing
// bodies, shapes and links, body-type changes) waits in the deferred list, which runs as
// soon as the space is unlocked again: after the step and after the outermost query.

#include <chipmunk/chipmunk.h>
#include <lua.hpp>

#include <vector>

namespace qv {

struct PhysicsState {
  cpSpace* physicsSpace = nullptr;
  double physicsSpeed = 1.0;  // the time step handed to cpSpaceStep
  // Bodies whose x or y a script set since the last step (duplicates allowed); a body
  // leaves the list when it is freed.
  std::vector<cpBody*> MovedBodies;
  lua_State* luaState = nullptr;       // for the callbacks Chipmunk makes
  int deferredRef = LUA_NOREF;         // the deferred list: {function, arguments..., n = count}
  bool runningDeferred = false;
  // How many static shapes the static index held when it was last balanced.
  int balancedStaticShapes = 0;
  // Registry references of the contact methods' names, by ContactMethod.
  int contactMethodNames[4] = {LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF};
};

extern PhysicsState physicsState;

// Creates the space with the engine's settings (setEngineSpaceSettings) and keeps the
// Lua state. Prints Chipmunk's own start notice and the engine's banner.
void createPhysicsSpace(lua_State* L);

// The engine's settings of a space: gravity (0, -1/6) and collision bias 0.8. Tests and
// benchmarks that step Chipmunk themselves give their spaces the same.
void setEngineSpaceSettings(cpSpace* space);

// Rebuilds the space's index of static shapes as a balanced tree. Chipmunk adds a shape to
// it by walking down from the root, so shapes added in a row along a map (a layer's
// objects, an outline's pieces) make a tree about as deep as they are many, and every
// query and every step's broad phase then walks most of it.
void balanceStaticShapes(cpSpace* space);

// The update hook: reindexes moved static bodies, balances the static index when static
// shapes came or went since the last step, steps the space by physicsSpeed,
// empties MovedBodies and runs the changes deferred during the step.
void stepPhysics();

// Shutdown, after the Lua state is closed: frees the space and forgets the state.
void freePhysicsSpace();

bool physicsSpaceLocked();

// When the space is locked, queues `body` with arguments 1..count of the running native
// function and returns true; the caller returns at once. Otherwise returns false.
bool deferWhileLocked(lua_State* L, lua_CFunction body, int count);
// Queues `body` with the `count` values on the stack top as its arguments (popped).
void deferValues(lua_State* L, lua_CFunction body, int count);

// Runs the deferred changes in order, each in protected mode (errors are warnings);
// changes deferred meanwhile run in the same pass. Nothing while the space is locked.
void runDeferredChanges(lua_State* L);

// Reindexes the shapes of every listed body that is in the space (queries see moved
// bodies where they are); only on an unlocked space. With `staticOnly`, only static
// bodies (the step moves the others itself). Keeps the list.
void reindexMovedBodies(bool staticOnly);

// Forgets every entry of `body` (it is being freed).
void forgetMovedBody(cpBody* body);

}  // namespace qv
