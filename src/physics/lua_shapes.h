#pragma once
// The Shape class and the shape globals.

#include <lua.hpp>

namespace qv {

int luaAddShapes(lua_State* L);
int luaDestroyShape(lua_State* L);

void registerShapeClass(lua_State* L);

}  // namespace qv
