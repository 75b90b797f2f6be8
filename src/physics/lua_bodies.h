#pragma once
// The Body class and the globals that act on bodies.

#include <lua.hpp>

namespace qv {

int luaSetPhysicsSpeed(lua_State* L);
int luaSetGravity(lua_State* L);
int luaGetGravity(lua_State* L);
int luaApplyForce(lua_State* L);
int luaApplyForceToCenter(lua_State* L);
int luaWorldToLocal(lua_State* L);
int luaLocalToWorld(lua_State* L);
int luaMakeBody(lua_State* L);

// Builds and registers the class; the globals its aliases name come first.
void registerBodyClass(lua_State* L);

}  // namespace qv
