#include "maps/lua_maps.h"

#include <cstdint>

#include "maps/map_blobs.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/lua_numbers.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// Makes argument `index` (within the stack) a table: a new one when it is nil; any other
// value raises `message`.
void tableArg(lua_State* L, int index, const char* message) {
  if (lua_isnoneornil(L, index)) {
    lua_newtable(L);
    lua_replace(L, index);
  } else if (!lua_istable(L, index)) {
    raiseScriptError(L, message);
  }
}

// An index argument: anything that is not a whole number from 0 up names nothing.
uint32_t indexArg(lua_State* L, int index) { return luaToIntegerOr<uint32_t>(lua_tonumber(L, index), UINT32_MAX); }

int luaMakeMapBlob(lua_State* L) {
  auto* map = static_cast<Resource*>(checkHandleArg(L, "Map"));
  lua_settop(L, 3);
  tableArg(L, 2, "invalid options");
  tableArg(L, 3, "invalid blob");
  fillMapBlob(L, map, readMapBlobOptions(L, 2), 3);
  lua_settop(L, 3);
  return 1;
}

int luaMakeMapLayerBlob(lua_State* L) {
  auto* map = static_cast<Resource*>(checkHandleArg(L, "Map"));
  const uint32_t layer = indexArg(L, 2);
  lua_settop(L, 4);
  tableArg(L, 3, "invalid options");
  tableArg(L, 4, "invalid blob");
  fillMapLayerBlob(L, map, layer, readMapBlobOptions(L, 3), 4);
  lua_settop(L, 4);
  return 1;
}

int luaMakeMapObjectBlob(lua_State* L) {
  auto* map = static_cast<Resource*>(checkHandleArg(L, "Map"));
  const uint32_t object = indexArg(L, 2);
  lua_settop(L, 4);
  tableArg(L, 3, "invalid options");
  tableArg(L, 4, "invalid blob");
  fillMapObjectBlob(L, map, object, readMapBlobOptions(L, 3), 4);
  lua_settop(L, 4);
  return 1;
}

constexpr LuaGlobal mapGlobals[] = {
    {"makeMapBlob", luaMakeMapBlob},
    {"makeMapLayerBlob", luaMakeMapLayerBlob},
    {"makeMapObjectBlob", luaMakeMapObjectBlob},
};

}  // namespace

void registerMapApi(lua_State* L) { registerLuaGlobals(L, mapGlobals); }

}  // namespace qv
