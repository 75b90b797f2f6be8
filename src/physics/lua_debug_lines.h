#pragma once
// drawPhysicsLines.

#include <lua.hpp>

namespace qv {

int luaDrawPhysicsLines(lua_State* L);

}  // namespace qv
