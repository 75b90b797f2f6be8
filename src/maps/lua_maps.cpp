#include "maps/lua_maps.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/lua_draw_call.h"
#include "maps/map_blobs.h"
#include "maps/tile_drawing.h"
#include "maps/map_shapes.h"
#include "maps/tile_map.h"
#include "physics/bodies.h"
#include "physics/shapes.h"
#include "resources/lua_resources.h"
#include "script/call_queue.h"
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

// makeMapLayerBlob(map, index, options, blob) and makeMapObjectBlob(...): one entry of
// the map by index, filled by `fill`.
int makeIndexedBlob(lua_State* L, void (*fill)(lua_State*, Resource*, uint32_t, const MapBlobOptions&, int)) {
  auto* map = static_cast<Resource*>(checkHandleArg(L, "Map"));
  const uint32_t index = indexArg(L, 2);
  lua_settop(L, 4);
  tableArg(L, 3, "invalid options");
  tableArg(L, 4, "invalid blob");
  fill(L, map, index, readMapBlobOptions(L, 3), 4);
  lua_settop(L, 4);
  return 1;
}

int luaMakeMapLayerBlob(lua_State* L) { return makeIndexedBlob(L, fillMapLayerBlob); }
int luaMakeMapObjectBlob(lua_State* L) { return makeIndexedBlob(L, fillMapObjectBlob); }

// Sets one copied map property on the Shape object at `object` by ordinary assignment,
// so a property named like a Shape property runs its setter.
void setShapeProperty(lua_State* L, int object, const MapShapeProperty& property) {
  lua_pushlstring(L, property.name.data(), property.name.size());
  switch (property.type) {
    case MAP_PROPERTY_FLOAT: lua_pushnumber(L, property.number); break;
    case MAP_PROPERTY_BOOL: lua_pushboolean(L, property.boolean); break;
    case MAP_PROPERTY_STRING: lua_pushlstring(L, property.text.data(), property.text.size()); break;
    case MAP_PROPERTY_COLOUR:
      lua_createtable(L, 4, 0);
      for (int c = 0; c < 4; ++c) {
        lua_pushinteger(L, property.colour[c]);
        lua_rawseti(L, -2, c + 1);
      }
      break;
    case MAP_PROPERTY_RESOURCE:
      if (property.counted)
        pushResourceHandle(L, property.resource);
      else
        pushUncountedResourceHandle(L, property.resource, fileHandleKind);
      break;
    default: lua_pushinteger(L, lua_Integer(property.integer)); break;
  }
  lua_settable(L, object);
}

// addMapLayerShapes(body, map, layer[, shell[, objectName]]) and
// addMapObjectShapes(body, map, object[, shell]). Every argument is checked, and the
// shell too, before the map's mutex is taken: nothing raises while it is held.
int addMapShapes(lua_State* L, bool wholeLayer) {
  const int arguments = lua_gettop(L);
  BodyRecord* record = checkBodyObject(L, 1);
  auto* map = static_cast<Resource*>(checkHandleOrValue(L, 2, "Map"));
  const uint32_t index = indexArg(L, 3);
  std::string name;
  const bool byName = wholeLayer && lua_type(L, 5) == LUA_TSTRING;
  if (byName) name = lua_tostring(L, 5);
  lua_settop(L, 4);
  if (arguments == 3) {
    lua_newtable(L);
    lua_replace(L, 4);
  }
  const int shell = lua_istable(L, 4) ? 4 : 0;  // anything else copies nothing
  if (shell != 0 && lua_getmetatable(L, shell)) raiseScriptError(L, "invalid class shell");

  std::vector<MapObjectShapes> made;
  cpBody* body = record->chipmunkBody;
  const bool found = wholeLayer ? makeMapLayerShapes(map, index, byName ? &name : nullptr, body, made)
                                : makeMapObjectShapes(map, index, body, made);
  if (!found || made.empty()) return 0;

  lua_createtable(L, 0, 0);
  const int result = lua_gettop(L);
  lua_Integer n = 0;
  for (const MapObjectShapes& object : made) {
    for (cpShape* shape : object.shapes) {
      pushNewShapeObject(L, shape, shell);
      const int instance = lua_gettop(L);
      for (const MapShapeProperty& property : object.properties) setShapeProperty(L, instance, property);
      lua_rawseti(L, result, ++n);
    }
  }
  lua_pushvalue(L, result);
  lua_pushcfunction(L, attachShapesToBody);
  queueCall(L, CALL_PHASE_BLOBS, 1);
  lua_settop(L, result);
  return 1;
}

int luaAddMapLayerShapes(lua_State* L) { return addMapShapes(L, true); }
int luaAddMapObjectShapes(lua_State* L) { return addMapShapes(L, false); }

// drawTile(map, tileId) and drawTileAt(map, tileId, x, y): the map's mutex is held around
// the draw, which takes the tileset's and the image's inside it.
void drawTileUnderLock(Resource* map, TileId tileId) {
  std::lock_guard lock(map->mutex);
  if (map->state != ResourceState::Loaded || map->loadedData == nullptr || currentCanvas == nullptr) return;
  const auto& data = *static_cast<const TileMap*>(map->loadedData);
  if (data.tilesetCount == 0 || (tileId & tileIdMask) > data.tilesets[data.tilesetCount - 1].lastId) return;
  drawTileById(*currentCanvas, data.tilesets, data.tilesetCount, tileId);
}

TileId tileIdArg(lua_State* L, int index) {
  return TileId(uint64_t(luaToInteger<int64_t>(lua_tonumber(L, index))) & 0xFFFFFFFFu);
}

int luaDrawTile(lua_State* L) {
  LuaDrawCall call(L);
  auto* map = static_cast<Resource*>(checkHandleArg(L, "Map"));
  drawTileUnderLock(map, tileIdArg(L, 2));
  return 0;
}

int luaDrawTileAt(lua_State* L) {
  LuaDrawCall call(L);
  auto* map = static_cast<Resource*>(checkHandleArg(L, "Map"));
  // The arguments are read before the matrix level is pushed.
  const TileId tileId = tileIdArg(L, 2);
  const double x = lua_tonumber(L, 3), y = lua_tonumber(L, 4);
  if (currentCanvas == nullptr) return 0;
  Canvas& canvas = *currentCanvas;
  pushMatrixLevel(canvas);
  translateTopMatrix(canvas, x, y);
  drawTileUnderLock(map, tileId);
  popMatrixLevel(canvas);
  return 0;
}

constexpr LuaGlobal mapGlobals[] = {
    {"makeMapBlob", luaMakeMapBlob},
    {"makeMapLayerBlob", luaMakeMapLayerBlob},
    {"makeMapObjectBlob", luaMakeMapObjectBlob},
    {"drawTile", luaDrawTile},
    {"drawTileAt", luaDrawTileAt},
    {"addMapLayerShapes", luaAddMapLayerShapes},
    {"addMapObjectShapes", luaAddMapObjectShapes},
};

}  // namespace

void registerMapApi(lua_State* L) { registerLuaGlobals(L, mapGlobals); }

}  // namespace qv
