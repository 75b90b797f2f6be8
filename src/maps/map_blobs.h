#pragma once
// Map blobs: a loaded map as Lua tables (its properties, size and class, its layers with
// their objects, images and shapes, lookups by name and index) and a script blob for
// every classed map, layer and object.
//
// The tables are built while the Map resource's own mutex is held; nothing that takes
// the registry's or the reference lock runs under it (resource lock order): counted
// handles, class Scripts and script blobs are made after it is released.

#include <lua.hpp>

#include <cstdint>

namespace qv {

struct Resource;

// What makeMapBlob and its two siblings put in; read from an options table.
struct MapBlobOptions {
  bool classToScript = true;
  bool activateScripts = false;
  bool objectShapeData = false;
  bool objectID = false;
  bool withMapResource = false;  // accepted; changes nothing
  bool withUnmarked = false;
  bool layerShapeData = false;
  bool layerID = true;
  bool objects = true;
  bool classObjects = true;
  bool nonClassObjects = true;
  bool objectsByName = true;
  bool objectIDFromName = false;
  bool layers = true;
  bool layersByName = true;
  bool layerIDFromName = false;
};

// The options of the table at `index` (raw reads; "unspecified" is every absent
// option's default when present).
MapBlobOptions readMapBlobOptions(lua_State* L, int index);

// Fills the blob table at `blob` from the map, then makes and, when asked, queues the
// activation of the script blobs. A map that is not loaded leaves the blob unchanged.
void fillMapBlob(lua_State* L, Resource* map, const MapBlobOptions& options, int blob);
// The same for one layer (the blob becomes that layer's table, its objects included by
// the options) and for one object (0-based over all objects). An index outside the map
// leaves the blob unchanged.
void fillMapLayerBlob(lua_State* L, Resource* map, uint32_t layer, const MapBlobOptions& options, int blob);
void fillMapObjectBlob(lua_State* L, Resource* map, uint32_t object, const MapBlobOptions& options, int blob);

// Pushes a map property's value as map blobs and shape tables see it, for the types
// that need no lookup (object references are left to the caller: false). Counted
// handles are not pushed here either (false, `deferred` set to the resource).
struct TileMap;
struct MapPropertyList;
bool pushPlainMapProperty(lua_State* L, const MapPropertyList& list, uint16_t index, Resource*& deferred);

}  // namespace qv
