#pragma once
// Filters as Lua sees them, the Shape filter properties, and the space queries.

#include <chipmunk/chipmunk.h>
#include <lua.hpp>

namespace qv {

// FILTER_ALL and FILTER_NONE.
constexpr double kFilterAll = 4294967295.0;
constexpr double kFilterNone = 0.0;

// A filter argument: the number 4294967295 is everything, any other number nothing, a
// table {collideType, collideWith, collideName} its fields. Fields read with metamethods.
cpShapeFilter readFilterArg(lua_State* L, int index);
// FILTER_ALL, FILTER_NONE or a new table.
void pushFilter(lua_State* L, const cpShapeFilter& filter);

int luaMakeFilter(lua_State* L);
int luaWouldCollide(lua_State* L);
int luaRaycast(lua_State* L);
int luaAabbCast(lua_State* L);

// The Shape class's filter property and its three write-only parts.
int getShapeFilter(lua_State* L);
int setShapeFilter(lua_State* L);
int setShapeCollideType(lua_State* L);
int setShapeCollideWith(lua_State* L);
int setShapeCollideName(lua_State* L);

}  // namespace qv
