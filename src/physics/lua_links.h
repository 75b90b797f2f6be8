#pragma once
// The link globals and the joint classes.

#include <lua.hpp>

namespace qv {

int luaLinkBodyDistance(lua_State* L);
int luaLinkBodyAngle(lua_State* L);
int luaLinkBodySpin(lua_State* L);
int luaUnlinkBodies(lua_State* L);
int luaGetLinks(lua_State* L);

// The eight joint classes, each with the properties of the Joint descriptor first.
void registerJointClasses(lua_State* L);

}  // namespace qv
