#pragma once
// The loaded data of a "Map" resource: one allocation holding the header and every array
// sized from the file's counts. Strings point into the string blob, which is part of the
// allocation and always ends in a zero byte. Never changed after loading; readers on the
// game thread hold the Map resource's own mutex while they read it.

#include <cstdint>

namespace qv {

struct Resource;

// The type byte of a property value.
enum MapPropertyType : uint8_t {
  MAP_PROPERTY_FLOAT = 0,
  MAP_PROPERTY_BOOL = 1,
  MAP_PROPERTY_STRING = 2,
  MAP_PROPERTY_COLOUR = 3,
  MAP_PROPERTY_RESOURCE = 4,
  MAP_PROPERTY_OBJECT = 5,  // an object index; every type from 5 on is an int32
};

struct MapResourceRef {
  Resource* resource = nullptr;
  bool dependency = false;  // linked to the map, so handles to it are counted
};

// One 8-byte slot: a property's name, or its value by its type byte.
union MapPropertySlot {
  const char* name;
  double number;
  uint8_t boolean;
  const char* string;
  uint8_t colour[4];  // r, g, b, a
  const MapResourceRef* ref;
  int32_t integer;
};
static_assert(sizeof(MapPropertySlot) == 8);

struct MapPropertyList {
  const uint8_t* types = nullptr;  // one per property, in the blob
  const MapPropertySlot* names = nullptr;
  const MapPropertySlot* values = nullptr;
  uint16_t count = 0;
};

enum MapShapeKind : uint8_t { MAP_SHAPE_CIRCLE = 1, MAP_SHAPE_POLYGON = 2, MAP_SHAPE_CHAIN = 3 };

struct MapShape {
  uint8_t kind = 0;
  uint16_t count = 0;  // coordinates
  const double* coordinates = nullptr;
};

struct MapLayer {
  MapPropertyList properties;
  const char* name = "";
  const char* className = "";
  uint32_t firstObject = 0, objectCount = 0;
  uint16_t firstImage = 0, imageCount = 0;
  uint16_t spare = 0;
  uint32_t firstShape = 0, shapeCount = 0;
  double extra[2] = {0, 0};  // stored, no reader
};

struct MapObject {
  const char* name = "";
  const char* className = "";
  double x = 0, y = 0;
  double width = 0, height = 0;  // 0 when the object has no shapes
  MapPropertyList properties;
  uint16_t shapeCount = 0;
  uint32_t firstShape = 0;
};

inline constexpr uint16_t namedImageGrid = 0xFFFF;

struct MapImage {
  Resource* image = nullptr;  // none for a grid image of a map that renders no chunks
  double x = 0, y = 0;
  uint16_t grid = namedImageGrid;  // namedImageGrid: a named image; else the grid it shows
};

struct MapTilesetEntry {
  uint32_t firstId = 0, lastId = 0;  // inclusive
  Resource* tileset = nullptr;
};

// A tile id: the low 28 bits name the tile (0: none), the high four are flip flags.
using TileId = uint32_t;
inline constexpr TileId tileIdMask = 0x0FFFFFFF;
inline constexpr TileId tileFlipX = 0x80000000;
inline constexpr TileId tileFlipY = 0x40000000;
inline constexpr TileId tileHalfTurn = 0x20000000;
inline constexpr TileId tileFlagBits = 0xF0000000;

struct TileGrid {
  uint32_t columns = 0, rows = 0;
  uint32_t chunkWidth = 0, chunkHeight = 0;  // pixels of the pre-rendered chunk canvas
  const TileId* cells = nullptr;             // columns x rows, in the map's render order
};

struct TileMap {
  MapLayer* layers = nullptr;
  MapObject* objects = nullptr;
  MapImage* images = nullptr;
  MapShape* shapes = nullptr;  // the layers' shapes first, then the objects'
  MapTilesetEntry* tilesets = nullptr;
  TileGrid* grids = nullptr;
  const char* blob = nullptr;
  uint32_t blobSize = 0;
  TileId* cells = nullptr;
  double* coordinates = nullptr;
  MapResourceRef* refs = nullptr;
  MapPropertySlot* slots = nullptr;
  MapPropertyList properties;
  uint32_t width = 0, height = 0;
  uint32_t objectCount = 0;
  uint32_t shapeCount = 0;
  const char* className = "";
  uint16_t tileWidth = 0, tileHeight = 0;
  uint16_t layerCount = 0, imageCount = 0, tilesetCount = 0, gridCount = 0, refCount = 0;
  bool renderOrderX = true, renderOrderY = true;
};

}  // namespace qv
