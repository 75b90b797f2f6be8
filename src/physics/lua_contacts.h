#pragma once
// The Contact class.

#include <lua.hpp>

namespace qv {

void registerContactClass(lua_State* L);

}  // namespace qv
