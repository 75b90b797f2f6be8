#pragma once
// The graphics globals, registered in one place in their order.

#include <lua.hpp>

namespace qv {

void registerGraphicsApi(lua_State* L);

}  // namespace qv
