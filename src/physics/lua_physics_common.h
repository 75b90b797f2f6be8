#pragma once
// Small helpers shared by the physics binding files.

#include <chipmunk/chipmunk.h>
#include <lua.hpp>

#include "script/arg_checks.h"

namespace qv {

// A Lua number as the physics API reads it: anything that is not a number gives 0.
inline double numberArg(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

// A vector argument: (0, 0) when the value is not a table.
inline cpVect vectorArg(lua_State* L, int index) {
  double x = 0.0, y = 0.0;
  if (lua_istable(L, index)) readVectorArg(L, lua_absindex(L, index), &x, &y);
  return cpv(x, y);
}

inline int pushVect(lua_State* L, cpVect v) {
  pushVector(L, v.x, v.y, 0.0);
  return 1;
}

// Queues `body` in the blob phase with every argument of the running function.
void queueWithAllArguments(lua_State* L, lua_CFunction body);

}  // namespace qv
