#include "graphics/lua_game_size.h"

#include "graphics/game_size.h"
#include "script/arg_checks.h"

namespace qv {

namespace {

// The Lua integer conversion: a number without an exact integer value, or a non-number
// (a numeric string included: lua_tointegerx would convert it), reads as 0.
std::int64_t integerArgument(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return 0;
  int exact = 0;
  const lua_Integer value = lua_tointegerx(L, index, &exact);
  return exact ? std::int64_t(value) : 0;
}

int luaGetGameWidth(lua_State* L) {
  lua_pushinteger(L, gameSize.gameWidth);
  return 1;
}

int luaGetGameHeight(lua_State* L) {
  lua_pushinteger(L, gameSize.gameHeight);
  return 1;
}

int luaGetGameSize(lua_State* L) {
  lua_pushinteger(L, gameSize.gameWidth);
  lua_pushinteger(L, gameSize.gameHeight);
  return 2;
}

int luaLockGameSize(lua_State* L) {
  clampGameSize(integerArgument(L, 1), integerArgument(L, 2), requestedGameSize.gameWidth,
                requestedGameSize.gameHeight);
  requestedGameSize.followsWindow = false;
  return 0;
}

int luaUnlockGameSize(lua_State*) {
  requestedGameSize.gameWidth = requestedGameSize.pixelWidth;
  requestedGameSize.gameHeight = requestedGameSize.pixelHeight;
  requestedGameSize.followsWindow = true;
  return 0;
}

int luaSetUpscaleMaterial(lua_State* L) {
  holdUpscaleMaterial(static_cast<Resource*>(checkHandleOrValue(L, 1, "Material")));
  return 0;
}

}  // namespace

const LuaGlobal gameSizeGlobals[5] = {
    {"getGameWidth", luaGetGameWidth}, {"getGameHeight", luaGetGameHeight}, {"getGameSize", luaGetGameSize},
    {"lockGameSize", luaLockGameSize}, {"unlockGameSize", luaUnlockGameSize},
};

const LuaGlobal upscaleGlobals[1] = {
    {"setUpscaleMaterial", luaSetUpscaleMaterial},
};

}  // namespace qv
