/*
 * Binds the functions of math_globals.h to Lua: the wrappers read their arguments by position
 * through number, call the native function and push what it returns. Because number never raises,
 * wrong or missing arguments count as 0 instead of stopping the script. Results go out through
 * lua_pushnumber, so even whole ones are Lua floats, except for pointIsInBox, which gives a
 * boolean. registerMathGlobals installs the table as globals and adds round to the math library.
 */
#include "script/lua_math.h"

#include <vector>

#include "script/lua_registration.h"
#include "script/math_globals.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// Every argument is read as lua_tonumberx reads it: numbers, numeric strings, and 0
// for anything else or a missing argument.
double number(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

int luaGetAngle(lua_State* L) {
  lua_pushnumber(L, getAngle(number(L, 1), number(L, 2)));
  return 1;
}

int luaNextPowerOf2(lua_State* L) {
  lua_pushnumber(L, nextPowerOf2(number(L, 1)));
  return 1;
}

// Holds one value per argument, in order; a call without arguments gives an empty vector, whose
// distance is 0.
std::vector<double> allArguments(lua_State* L) {
  std::vector<double> values(static_cast<size_t>(lua_gettop(L)));
  for (size_t i = 0; i < values.size(); ++i) values[i] = number(L, static_cast<int>(i) + 1);
  return values;
}

int luaGetDistanceSqr(lua_State* L) {
  lua_pushnumber(L, getDistanceSqr(allArguments(L)));
  return 1;
}

// The arguments are components, not two points: getDistance(3, 4) gives 5, and further arguments
// add dimensions.
int luaGetDistance(lua_State* L) {
  lua_pushnumber(L, getDistance(allArguments(L)));
  return 1;
}

int luaPointLineDistance(lua_State* L) {
  lua_pushnumber(L, pointLineDistance(number(L, 1), number(L, 2), number(L, 3), number(L, 4),
                                      number(L, 5)));
  return 1;
}

int luaAngleDifference(lua_State* L) {
  lua_pushnumber(L, angleDifference(number(L, 1), number(L, 2)));
  return 1;
}

int luaNormalizeSignedAngle(lua_State* L) {
  lua_pushnumber(L, normalizeSignedAngle(number(L, 1)));
  return 1;
}

int luaNormalizeUnsignedAngle(lua_State* L) {
  lua_pushnumber(L, normalizeUnsignedAngle(number(L, 1)));
  return 1;
}

int luaPointIsInBox(lua_State* L) {
  lua_pushboolean(L, pointIsInBox(number(L, 1), number(L, 2), number(L, 3), number(L, 4),
                                  number(L, 5), number(L, 6)));
  return 1;
}

// The value stands between its bounds: clip(0, 12, 10) gives 10.
int luaClip(lua_State* L) {
  lua_pushnumber(L, clip(number(L, 1), number(L, 2), number(L, 3)));
  return 1;
}

int luaClipExcludeTop(lua_State* L) {
  lua_pushnumber(L, clipExcludeTop(number(L, 1), number(L, 2), number(L, 3)));
  return 1;
}

int luaNormalizeVector(lua_State* L) {
  // The count, not the value, decides whether a default was given: normalizeVector(0, 0) gives 1,
  // 0, but normalizeVector(0, 0, nil) gives 0, 0 because the nil is read as 0.
  const int given = lua_gettop(L);
  const double defaultX = given >= 3 ? number(L, 3) : 1.0;
  const double defaultY = given >= 4 ? number(L, 4) : 0.0;
  const auto [x, y] = normalizeVector(number(L, 1), number(L, 2), defaultX, defaultY);
  lua_pushnumber(L, x);
  lua_pushnumber(L, y);
  return 2;
}

int luaMathRound(lua_State* L) {
  lua_pushnumber(L, roundHalfUp(number(L, 1)));
  return 1;
}

const LuaGlobal kMathGlobals[] = {
    {"getAngle", luaGetAngle},
    {"nextPowerOf2", luaNextPowerOf2},
    {"getDistanceSqr", luaGetDistanceSqr},
    {"getDistance", luaGetDistance},
    {"pointLineDistance", luaPointLineDistance},
    {"angleDifference", luaAngleDifference},
    {"normalizeSignedAngle", luaNormalizeSignedAngle},
    {"normalizeUnsignedAngle", luaNormalizeUnsignedAngle},
    {"pointIsInBox", luaPointIsInBox},
    {"clip", luaClip},
    {"clipExcludeTop", luaClipExcludeTop},
    {"normalizeVector", luaNormalizeVector},
};

}  // namespace

void registerMathGlobals(lua_State* L) {
  registerLuaGlobals(L, kMathGlobals);
  runProtected(L, 0, 0, [](lua_State* state) {
    lua_getglobal(state, LUA_MATHLIBNAME);
    if (lua_istable(state, -1)) {
      lua_pushstring(state, "round");
      pushScriptNative(state, luaMathRound);
      // Raw, so a __newindex on the math table is not consulted.
      lua_rawset(state, -3);
    }
    return 0;
  });
}

}  // namespace qv
