#pragma once
// A fresh Lua state with the blob and physics APIs for one test: the physics space made
// by the registration, stepped by hand, and freed after the state is closed, as the
// engine's shutdown does. describeShape tells what a Chipmunk shape is in one line.

#include <chipmunk/chipmunk.h>
#include <gtest/gtest.h>

#include <string>

#include "core/frame_hooks.h"
#include "physics/lua_physics.h"
#include "physics/physics_space.h"
#include "script/blobs.h"
#include "script/call_queue.h"
#include "script/handles.h"
#include "script/lua_blobs.h"
#include "script/lua_test_state.h"

namespace qvtest {

// "circle r=8 at 16,32", "segment 0,0 10,0 r=0.5", "poly 0,0 10,0 10,10 r=0"; "16,32".
std::string describeShape(cpShape* shape);
std::string describePoint(cpVect v);

// Lua: active(body) attaches the body to a new active blob (after the next flush of the
// call queue) and returns both.
extern const char* const activeBodyHelper;
// Before the Lua state closes: every blob deactivated and the call queue flushed.
void endPhysicsBlobs(lua_State* L);
// After it closed: the space and the frame hooks gone, as at the engine's shutdown.
void freePhysicsWorld();

class PhysicsTestState {
 public:
  // `natives` for a state that also holds resource handles; `registerMore` registers other
  // APIs after the blob API and before the physics API, whose Body methods name their
  // globals.
  explicit PhysicsTestState(const qv::ResourceHandleNatives& natives = {},
                            void (*registerMore)(lua_State*) = nullptr)
      : lua(natives) {
    qv::registerBlobApi(lua.L);
    if (registerMore) registerMore(lua.L);
    qv::registerPhysicsApi(lua.L);
    EXPECT_EQ(lua.run(activeBodyHelper), "");
  }
  ~PhysicsTestState() { endPhysicsBlobs(lua.L); }
  PhysicsTestState(const PhysicsTestState&) = delete;
  PhysicsTestState& operator=(const PhysicsTestState&) = delete;

  // Runs the code, then the call queue's flush (attachments, activations).
  std::string run(const std::string& code) {
    std::string error = lua.run(code);
    qv::flushCallQueue(lua.L);
    return error;
  }
  double number(const std::string& expression) { return lua.number(expression); }
  bool truth(const std::string& expression) { return number("(" + expression + ") and 1 or 0") == 1; }

  void step(int count = 1) {
    for (int i = 0; i < count; ++i) {
      qv::stepPhysics();
      qv::flushCallQueue(lua.L);
    }
  }

  // The native pointer behind the physics object that `expression` gives.
  template <class T>
  T* native(const std::string& expression) {
    const std::string code = "return (" + expression + ").V_";
    if (luaL_loadstring(lua.L, code.c_str()) != LUA_OK || lua_pcall(lua.L, 0, 1, 0) != LUA_OK) {
      ADD_FAILURE() << lua_tostring(lua.L, -1);
      lua_pop(lua.L, 1);
      return nullptr;
    }
    qv::ObjectHandle* handle = qv::toHandle(lua.L, -1);
    T* pointer = handle != nullptr ? static_cast<T*>(handle->pointer) : nullptr;
    lua_pop(lua.L, 1);
    return pointer;
  }

 private:
  // Destroyed after the Lua state: the space outlives every Body, as in the engine.
  struct SpaceRelease {
    ~SpaceRelease() { freePhysicsWorld(); }
  } spaceRelease_;

 public:
  LuaTestState lua;
};

}  // namespace qvtest
