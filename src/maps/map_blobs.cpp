/*
 * Turns a loaded map into nested Lua tables in two stages. withLoadedMap stops Lua's collector,
 * locks the map and lets a MapBlobBuilder write what can be written at once, while counted
 * handles, class names and object references go into lists. Object references are resolved while
 * the lock is still held, once the object tables exist; finish then works through the other two
 * lists after the unlock. A waiting entry names its table by a slot in a Lua table that stays on
 * the stack through both stages. The three fill functions differ only in the part of the map they
 * build.
 */
#include "maps/map_blobs.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "io/stream.h"
#include "maps/tile_map.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "script/blobs.h"
#include "script/call_queue.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// The shape kinds of shapeData lists, as the physics API numbers them.
constexpr lua_Integer luaShapeCircle = 0, luaShapeChain = 1, luaShapePolygon = 3;

}  // namespace

// An option's own key wins, then "unspecified", then the default in the struct. With {unspecified
// = false, layers = true} only layers ends true, and even classToScript, true by default, is off.
MapBlobOptions readMapBlobOptions(lua_State* L, int index) {
  MapBlobOptions options;
  if (!lua_istable(L, index)) return options;
  index = lua_absindex(L, index);
  lua_pushliteral(L, "unspecified");
  const bool hasDefault = lua_rawget(L, index) != LUA_TNIL;
  const bool fallback = lua_toboolean(L, -1);
  lua_pop(L, 1);
  auto read = [&](const char* name, bool& field) {
    lua_pushstring(L, name);
    if (lua_rawget(L, index) != LUA_TNIL)
      field = lua_toboolean(L, -1);
    else if (hasDefault)
      field = fallback;
    lua_pop(L, 1);
  };
  read("classToScript", options.classToScript);
  read("activateScripts", options.activateScripts);
  read("objectShapeData", options.objectShapeData);
  read("objectID", options.objectID);
  read("withMapResource", options.withMapResource);
  read("withUnmarked", options.withUnmarked);
  read("layerShapeData", options.layerShapeData);
  read("layerID", options.layerID);
  read("objects", options.objects);
  read("classObjects", options.classObjects);
  read("nonClassObjects", options.nonClassObjects);
  read("objectsByName", options.objectsByName);
  read("objectIDFromName", options.objectIDFromName);
  read("layers", options.layers);
  read("layersByName", options.layersByName);
  read("layerIDFromName", options.layerIDFromName);
  return options;
}

bool pushPlainMapProperty(lua_State* L, const MapPropertyList& list, uint16_t i, Resource*& deferred) {
  const MapPropertySlot& value = list.values[i];
  deferred = nullptr;
  switch (list.types[i]) {
    case MAP_PROPERTY_FLOAT: lua_pushnumber(L, value.number); return true;
    case MAP_PROPERTY_BOOL: lua_pushboolean(L, value.boolean); return true;
    case MAP_PROPERTY_STRING: lua_pushstring(L, value.string); return true;
    case MAP_PROPERTY_COLOUR:
      lua_createtable(L, 4, 0);
      for (int c = 0; c < 4; ++c) {
        lua_pushinteger(L, value.colour[c]);
        lua_rawseti(L, -2, c + 1);
      }
      return true;
    case MAP_PROPERTY_RESOURCE:
      if (value.ref->dependency) {
        deferred = value.ref->resource;
        return false;
      }
      pushUncountedResourceHandle(L, value.ref->resource, fileHandleKind);
      return true;
    case MAP_PROPERTY_OBJECT: return false;
    // Goes through 32 unsigned bits, so a stored -1 reaches Lua as 4294967295.
    default: lua_pushinteger(L, lua_Integer(uint32_t(value.integer))); return true;
  }
}

namespace {

// Builds the tables of one call. Everything that must wait for the map's mutex to be
// released is collected: counted handles (the reference lock), class Scripts (the
// registry lock) and object references (resolved once every object table exists).
class MapBlobBuilder {
 public:
  // Both tables stay on the stack at absolute positions until withLoadedMap cuts the stack back,
  // so building must leave everything below its own pushes in place.
  MapBlobBuilder(lua_State* L, const TileMap& map, const MapBlobOptions& options) : L_(L), map_(map), options_(options) {
    lua_createtable(L, 0, 0);
    holders_ = lua_gettop(L);  // tables that wait for something, by slot
    lua_createtable(L, 0, 0);
    objectFromID_ = lua_gettop(L);
  }

  // The whole map into the blob at `blob`.
  void fillMap(int blob) {
    // Properties go in first, so the fixed fields written later win over a plain property of the
    // same name, such as "width".
    properties(map_.properties, blob);
    // With layers on, each layer's table carries its own objects, when those are asked for. With
    // layers off, the objects of the layers taken go into one flat list, and n runs on from layer
    // to layer.
    if (options_.layers) {
      lua_createtable(L_, map_.layerCount, 0);
      const int list = lua_gettop(L_);
      lua_Integer n = 0;
      for (uint16_t i = 0; i < map_.layerCount; ++i) {
        const MapLayer& layer = map_.layers[i];
        if (!options_.withUnmarked && !*layer.name && !*layer.className) continue;
        lua_createtable(L_, 0, 8);
        layerTable(i, lua_gettop(L_));
        if (options_.layersByName) {
          lua_pushstring(L_, layer.name);
          lua_pushvalue(L_, -2);
          lua_rawset(L_, blob);
        }
        // Counts only the layers taken, so list positions are not layer indices: if layer 0 is
        // taken and layer 1 skipped, layer 2 sits at position 2.
        lua_rawseti(L_, list, ++n);
      }
      setField(blob, "layers", list);
    } else if (options_.objects) {
      lua_createtable(L_, 0, 0);
      const int list = lua_gettop(L_);
      lua_Integer n = 0;
      for (uint16_t i = 0; i < map_.layerCount; ++i) {
        const MapLayer& layer = map_.layers[i];
        if (!options_.withUnmarked && !*layer.name && !*layer.className) continue;
        objectList(layer, list, blob, n);
      }
      setField(blob, "objects", list);
    }
    // Has to follow both branches above, since a reference may point to an object of a later
    // layer.
    resolveObjectReferences();
    if ((options_.layerIDFromName || options_.objectIDFromName) && map_.layerCount > 0) {
      const int top = lua_gettop(L_);
      int layerIDs = 0, objectIDs = 0;
      if (options_.layerIDFromName) {
        lua_createtable(L_, 0, 0);
        layerIDs = lua_gettop(L_);
      }
      if (options_.objectIDFromName) {
        lua_createtable(L_, 0, 0);
        objectIDs = lua_gettop(L_);
      }
      // These lookups ignore the filters above: a named object gets its id even if no table was
      // made for it. The ids count from 0, and the last of several equal names wins.
      for (uint16_t i = 0; i < map_.layerCount; ++i) {
        const MapLayer& layer = map_.layers[i];
        if (layerIDs && *layer.name) {
          lua_pushstring(L_, layer.name);
          lua_pushinteger(L_, i);
          lua_rawset(L_, layerIDs);
        }
        for (uint32_t k = 0; objectIDs && k < layer.objectCount; ++k) {
          // A layer's objects are a run in the map's one object array: with firstObject 5, k = 2
          // gives id 7.
          const uint32_t index = layer.firstObject + k;
          if (!*map_.objects[index].name) continue;
          lua_pushstring(L_, map_.objects[index].name);
          lua_pushinteger(L_, index);
          lua_rawset(L_, objectIDs);
        }
      }
      if (layerIDs) rawSetValue(blob, "layerIDFromName", layerIDs);
      if (objectIDs) rawSetValue(blob, "objectIDFromName", objectIDs);
      lua_settop(L_, top);
    }
    lua_pushnumber(L_, map_.width);
    rawSet(blob, "width");
    lua_pushnumber(L_, map_.height);
    rawSet(blob, "height");
    lua_pushinteger(L_, map_.layerCount);
    rawSet(blob, "numLayers");
    if (*map_.className) {
      lua_pushstring(L_, map_.className);
      rawSet(blob, "class");
      if (options_.classToScript) classed(blob, map_.className);
    }
    // Keyed by the object's index from 0 over the whole map, and holds just the objects that got a
    // table.
    rawSetValue(blob, "objectFromID", objectFromID_);
  }

  // One layer into the table at `table`.
  void layerTable(uint16_t i, int table) {
    const MapLayer& layer = map_.layers[i];
    properties(layer.properties, table);
    if (options_.objects) {
      lua_createtable(L_, int(layer.objectCount), 0);
      const int list = lua_gettop(L_);
      lua_Integer n = 0;
      objectList(layer, list, table, n);
      setField(table, "objects", list);
    }
    // Written after the properties and the objects by name, so an object called "name" gives way
    // to a layer name that is not empty.
    identity(table, options_.layerID, i, layer.name, layer.className);
    lua_pushinteger(L_, layer.objectCount);
    rawSet(table, "numObjects");
    images(layer, table);
    if (options_.layerShapeData) {
      shapeData(layer.firstShape, layer.shapeCount);
      rawSet(table, "shapeData");
    }
    if (options_.classToScript && *layer.className) classed(table, layer.className);
  }

  // A layer's or object's id (when asked for), name and class (when not empty).
  void identity(int table, bool withId, uint32_t index, const char* name, const char* className) {
    if (withId) {
      lua_pushinteger(L_, index);
      rawSet(table, "id");
    }
    if (*name) {
      lua_pushstring(L_, name);
      rawSet(table, "name");
    }
    if (*className) {
      lua_pushstring(L_, className);
      rawSet(table, "class");
    }
  }

  // One object into the table at `table`.
  void objectTable(uint32_t index, int table) {
    const MapObject& object = map_.objects[index];
    properties(object.properties, table);
    identity(table, options_.objectID, index, object.name, object.className);
    lua_pushnumber(L_, object.x);
    rawSet(table, "x");
    lua_pushnumber(L_, object.y);
    rawSet(table, "y");
    // An object without shapes gets no width or height from here.
    if (object.shapeCount != 0) {
      lua_pushnumber(L_, object.width);
      rawSet(table, "width");
      lua_pushnumber(L_, object.height);
      rawSet(table, "height");
    }
    if (options_.objectShapeData) {
      shapeData(object.firstShape, object.shapeCount);
      rawSet(table, "shapeData");
    }
    lua_pushvalue(L_, table);
    lua_rawseti(L_, objectFromID_, lua_Integer(index));
    if (options_.classToScript && *object.className) classed(table, object.className);
  }

  // After the map's mutex is released: counted handles, then the script blobs. A class
  // whose Script the game does not have makes no blob: a blob of nothing would never
  // run a line, and the class would look as if it worked.
  void finish(const Resource& map) {
    for (const Deferred& handle : handles_) {
      lua_rawgeti(L_, holders_, handle.holder);
      lua_pushlstring(L_, handle.key.data(), handle.key.size());
      pushResourceHandle(L_, handle.resource);
      lua_rawset(L_, -3);
      lua_pop(L_, 1);
    }
    // Remembers the answer for each Script, so many objects of one class cost one look at the
    // game's files.
    std::map<Resource*, bool> present;
    for (const Classed& entry : classes_) {
      Resource* script = findOrCreateResource("Script", entry.className);
      auto known = present.find(script);
      if (known == present.end()) known = present.emplace(script, scriptExists(script)).first;
      if (!known->second) {
        luaL_where(L_, 1);
        logWarning(std::string(lua_tostring(L_, -1)) + "makeMapBlob: the class '" + entry.className + "' of the Map '" +
                   map.canonicalName + "' names no Script");
        lua_pop(L_, 1);
        continue;
      }
      lua_rawgeti(L_, holders_, entry.holder);
      // The holder table is the call's one argument and so sits at index 1 inside. An error raised
      // in there costs that one blob: the loop goes on with the next entry.
      const bool made = runProtected(L_, 1, 1, [script](lua_State* state) {
        makeScriptBlob(state, 1, script);
        return 1;
      });
      if (!made) continue;  // logged as a warning; nothing was left on the stack
      // Activation is queued for the blob phase, not run here, and a result other than a table is
      // dropped.
      if (options_.activateScripts && lua_istable(L_, -1)) {
        lua_pushcfunction(L_, applyActivateBlob);
        queueCall(L_, CALL_PHASE_BLOBS, 1);
        lua_pop(L_, 1);
      }
      lua_pop(L_, 1);
    }
  }

  void resolveObjectReferences() {
    // Only objects built in this call can be found. For a single object's blob that leaves
    // references to itself; for a layer's, at most those within the layer.
    for (const Pending& reference : references_) {
      lua_rawgeti(L_, holders_, reference.holder);
      lua_pushlstring(L_, reference.key.data(), reference.key.size());
      lua_rawgeti(L_, objectFromID_, reference.object);
      if (lua_isnil(L_, -1)) {
        lua_pop(L_, 3);  // an object the options left out: the key stays unset
        continue;
      }
      lua_rawset(L_, -3);
      lua_pop(L_, 1);
    }
    references_.clear();
  }

 private:
  // Holds a copy of the key, not a pointer into the map: finish reads it with the mutex released,
  // when the map's data may be gone.
  struct Deferred {
    lua_Integer holder;
    std::string key;
    Resource* resource;
  };
  struct Pending {
    lua_Integer holder;
    std::string key;
    lua_Integer object;
  };
  struct Classed {
    lua_Integer holder;
    std::string className;
  };

  // Gives the table a number that outlives its stack position, and keeps it from being collected.
  // Every call takes a new slot, so an object with two references and a class holds three slots
  // for one table.
  lua_Integer hold(int table) {
    lua_pushvalue(L_, table);
    lua_rawseti(L_, holders_, ++held_);
    return held_;
  }

  // Takes the value from the top of the stack and slips the key under it, as lua_rawset wants.
  // `table` must be an absolute index, because the push would shift a relative one.
  void rawSet(int table, const char* key) {
    lua_pushstring(L_, key);
    lua_insert(L_, -2);
    lua_rawset(L_, table);
  }
  void rawSetValue(int table, const char* key, int value) {
    lua_pushvalue(L_, value);
    rawSet(table, key);
  }
  // Sets the value at `value` (the top) into the table and pops it.
  void setField(int table, const char* key, int value) {
    lua_pushvalue(L_, value);
    rawSet(table, key);
    lua_settop(L_, value - 1);
  }

  void properties(const MapPropertyList& list, int table) {
    for (uint16_t i = 0; i < list.count; ++i) {
      const char* name = list.names[i].name;
      Resource* deferred = nullptr;
      if (pushPlainMapProperty(L_, list, i, deferred)) {
        lua_pushstring(L_, name);
        lua_insert(L_, -2);
        // Raw, so no metamethod of a table the script passed in can run under the map's mutex.
        lua_rawset(L_, table);
      } else if (deferred != nullptr) {
        handles_.push_back({hold(table), name, deferred});
      } else if (list.types[i] == MAP_PROPERTY_OBJECT) {
        references_.push_back({hold(table), name, lua_Integer(list.values[i].integer)});
      }
    }
  }

  void objectList(const MapLayer& layer, int list, int byName, lua_Integer& n) {
    for (uint32_t k = 0; k < layer.objectCount; ++k) {
      const uint32_t index = layer.firstObject + k;
      const MapObject& object = map_.objects[index];
      // A classed object follows classObjects alone, even when it has no name, while one without a
      // class needs nonClassObjects and also a name or withUnmarked.
      const bool include = *object.className ? options_.classObjects
                                              : options_.nonClassObjects && (options_.withUnmarked || *object.name);
      if (!include) continue;
      lua_createtable(L_, 0, 8);
      const int table = lua_gettop(L_);
      objectTable(index, table);
      if (options_.objectsByName) {
        lua_pushstring(L_, object.name);
        lua_pushvalue(L_, table);
        lua_rawset(L_, byName);
      }
      lua_rawseti(L_, list, ++n);
    }
  }

  void images(const MapLayer& layer, int table) {
    lua_createtable(L_, layer.imageCount, 0);
    const int list = lua_gettop(L_);
    for (uint16_t k = 0; k < layer.imageCount; ++k) {
      const MapImage& image = map_.images[layer.firstImage + k];
      if (image.image == nullptr) break;  // the list ends at the first entry without image
      lua_createtable(L_, 0, 6);
      const int entry = lua_gettop(L_);
      lua_pushnumber(L_, image.x);
      rawSet(entry, "x");
      lua_pushnumber(L_, image.y);
      rawSet(entry, "y");
      // Only an image that shows a tile grid gets columns and rows; the bound check keeps an
      // out-of-range grid number from reading past the grids.
      if (image.grid != namedImageGrid && image.grid < map_.gridCount) {
        lua_pushinteger(L_, map_.grids[image.grid].columns);
        rawSet(entry, "numCols");
        lua_pushinteger(L_, map_.grids[image.grid].rows);
        rawSet(entry, "numRows");
        lua_newtable(L_);
        rawSet(entry, "tileView");
      }
      handles_.push_back({hold(entry), "image", image.image});
      lua_rawseti(L_, list, k + 1);
    }
    setField(table, "images", list);
  }

  // Pushes the shapeData list of `count` shapes from `first`.
  void shapeData(uint32_t first, uint32_t count) {
    lua_createtable(L_, int(count), 0);
    lua_Integer n = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const MapShape& shape = map_.shapes[first + k];
      lua_Integer kind;
      switch (shape.kind) {
        case MAP_SHAPE_CIRCLE: kind = luaShapeCircle; break;
        case MAP_SHAPE_CHAIN: kind = luaShapeChain; break;
        case MAP_SHAPE_POLYGON: kind = luaShapePolygon; break;
        // Goes to the next shape before anything is pushed, so the stack stays level and the list
        // has no gap.
        default: continue;  // a kind the physics cannot make
      }
      // The kind comes first and the coordinates follow from position 2: a polygon with six
      // coordinates gives seven entries, the first being 3.
      lua_createtable(L_, shape.count + 1, 0);
      lua_pushinteger(L_, kind);
      lua_rawseti(L_, -2, 1);
      for (uint16_t c = 0; c < shape.count; ++c) {
        lua_pushnumber(L_, shape.coordinates[c]);
        lua_rawseti(L_, -2, c + 2);
      }
      lua_rawseti(L_, -2, ++n);
    }
  }

  void classed(int table, const char* className) { classes_.push_back({hold(table), className}); }

  // Loaded, or a file in the game sources to load from (it may still be loading). A
  // failed load also ends Loaded, without data.
  static bool scriptExists(Resource* script) {
    {
      // The script's mutex is let go before the file is opened, so this record is not kept locked
      // during file access.
      std::lock_guard lock(script->mutex);
      if (script->state == ResourceState::Loaded && script->loadedData != nullptr) return true;
    }
    Stream* file = openGameFile(resourceFileKey(*getResourceKind(script->kind), script));
    if (isNullStream(file)) return false;
    closeStream(file);
    return true;
  }

  lua_State* L_;
  // Valid only while the map's mutex is held, so finish takes the Resource and leaves this alone.
  const TileMap& map_;
  const MapBlobOptions& options_;
  int holders_ = 0, objectFromID_ = 0;
  lua_Integer held_ = 0;
  std::vector<Deferred> handles_;
  std::vector<Pending> references_;
  std::vector<Classed> classes_;
};

// Holds Lua's collector still while a record's mutex is held. A finaliser it ran there
// could release a handle, which takes the resource mutex, and the loader threads take
// that one before a record's: the two orders together can deadlock. (Inside a finaliser
// Lua answers -1 to every lua_gc call: the collector is stopped then.)
class CollectorPause {
 public:
  // Stops only a collector that was running. One the script had stopped itself is left so, and
  // resume does not start it.
  explicit CollectorPause(lua_State* L) : L_(L), paused_(lua_gc(L, LUA_GCISRUNNING) == 1) {
    if (paused_) lua_gc(L_, LUA_GCSTOP);
  }
  ~CollectorPause() { resume(); }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  void resume() {
    if (!paused_) return;
    paused_ = false;
    lua_gc(L_, LUA_GCRESTART);
  }

 private:
  lua_State* L_;
  bool paused_;
};

// Runs `build` with the map's data under its mutex when it is loaded, then `finish`
// with the mutex released.
template <class Build>
void withLoadedMap(lua_State* L, Resource* map, const MapBlobOptions& options, Build&& build) {
  const int top = lua_gettop(L);
  // Can raise, so it runs before the collector is stopped and the mutex is taken.
  luaL_checkstack(L, 32, "map blob");
  CollectorPause pause(L);  // declared first: it resumes after the lock is let go
  std::unique_lock lock(map->mutex);
  if (map->state != ResourceState::Loaded || map->loadedData == nullptr) return;
  MapBlobBuilder builder(L, *static_cast<const TileMap*>(map->loadedData), options);
  // A false answer means an index outside the map; nothing has been written to the blob yet.
  if (!build(builder, *static_cast<const TileMap*>(map->loadedData))) {
    lock.unlock();
    pause.resume();
    lua_settop(L, top);
    return;
  }
  lock.unlock();
  // From here a collection may run finalisers again, which is why it comes after the unlock and
  // not before.
  pause.resume();
  // Still needs the holder table, so the stack is cut back only afterwards.
  builder.finish(*map);
  lua_settop(L, top);
}

}  // namespace

void fillMapBlob(lua_State* L, Resource* map, const MapBlobOptions& options, int blob) {
  blob = lua_absindex(L, blob);
  withLoadedMap(L, map, options, [blob](MapBlobBuilder& builder, const TileMap&) {
    builder.fillMap(blob);
    return true;
  });
}

void fillMapLayerBlob(lua_State* L, Resource* map, uint32_t layer, const MapBlobOptions& options, int blob) {
  blob = lua_absindex(L, blob);
  withLoadedMap(L, map, options, [blob, layer](MapBlobBuilder& builder, const TileMap& data) {
    // Checked before the narrowing below: 65536 cast to uint16_t would otherwise name layer 0.
    if (layer >= data.layerCount) return false;
    builder.layerTable(uint16_t(layer), blob);
    builder.resolveObjectReferences();
    return true;
  });
}

void fillMapObjectBlob(lua_State* L, Resource* map, uint32_t object, const MapBlobOptions& options, int blob) {
  blob = lua_absindex(L, blob);
  withLoadedMap(L, map, options, [blob, object](MapBlobBuilder& builder, const TileMap& data) {
    if (object >= data.objectCount) return false;
    // Built directly, so the class, name and unmarked filters of objectList do not apply.
    builder.objectTable(object, blob);
    builder.resolveObjectReferences();
    return true;
  });
}

}  // namespace qv
