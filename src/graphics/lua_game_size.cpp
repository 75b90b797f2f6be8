#include "graphics/lua_game_size.h"

#include <set>
#include <string>

#include "core/log.h"
#include "graphics/game_size.h"
#include "graphics/material_definition.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/script_place.h"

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

// The materials already warned about, by canonical name.
std::set<std::string> upscaleWarnings;

// The upscale pass draws into the window, where only a material with a window pipeline
// ("screen": true) draws: with any other the window stays black. Said once per material.
void warnIfNotForTheWindow(lua_State* L, const Resource& material) {
  if (!isMaterialDefinitionName(material.canonicalName)) return;  // a material of nothing: not loaded, said elsewhere
  MaterialDefinition definition;
  if (!readMaterialDefinition(material.settings, definition) || definition.screen) return;
  if (!upscaleWarnings.insert(material.canonicalName).second) return;
  std::string name = material.canonicalName, instead;
  for (const BuiltinMaterial& builtin : builtinMaterials()) {
    Json::Value ignored;
    if (splitResourceName(builtin.definition, ignored) == material.canonicalName) name = builtin.shortName;
  }
  for (const BuiltinMaterial& builtin : builtinMaterials())
    if (builtin.shortName == name + "Screen") instead = " (use '" + builtin.shortName + "')";
  // The place's colon would stand for the tag: the line carries it itself.
  logWarning("WARNING: " + scriptErrorPrefix(L) + "the Material '" + name +
             "' cannot draw into the window (its definition has no \"screen\": true): the window stays black" +
             instead);
}

int luaSetUpscaleMaterial(lua_State* L) {
  auto* material = static_cast<Resource*>(checkHandleOrValue(L, 1, "Material"));
  if (material) warnIfNotForTheWindow(L, *material);
  holdUpscaleMaterial(material);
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
