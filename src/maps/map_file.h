#pragma once
// The Map file: the decoder that turns the unpacked block into a TileMap, and the
// writer the packer builds the block with. The decoder checks the stream's end and every
// offset, index and count against the block, so a damaged or crafted file is refused as
// a whole; it links what the map names only once the whole file has been read.

#include <cstdint>
#include <string>
#include <vector>

#include "maps/tile_map.h"

namespace qv {

class BinaryStream;

// Reads the map from the block. With a resource, every class Script, image, chunk image,
// ref and tileset is found or created and linked to it (tilesets hard); without one they
// are found or created only. Null when the file is damaged ("OOM" logged when memory
// ran out).
TileMap* readMap(BinaryStream& in, Resource* resource);
// Releases the allocation; nothing for null.
void freeMap(void* map);

// The writer's description of a map, in file order.
struct MapSourceProperty {
  std::string name;
  uint8_t type = MAP_PROPERTY_FLOAT;
  double number = 0;       // float
  bool boolean = false;    // bool
  std::string text;        // string
  uint8_t colour[4] = {};  // colour
  uint16_t ref = 0;        // resource: index into refs
  int32_t integer = 0;     // object index and every other type
};
using MapSourceProperties = std::vector<MapSourceProperty>;

struct MapSourceShape {
  uint8_t kind = MAP_SHAPE_POLYGON;
  std::vector<float> coordinates;  // a circle: r, x, y
};

struct MapSourceObject {
  std::string name, className;
  float x = 0, y = 0, width = 0, height = 0;  // the size is stored only with shapes
  MapSourceProperties properties;
  std::vector<MapSourceShape> shapes;
};

struct MapSourceImage {
  float x = 0, y = 0;
  uint16_t grid = namedImageGrid;
  std::string name;  // a named image's Image resource
};

struct MapSourceLayer {
  std::string name, className;
  MapSourceProperties properties;
  uint16_t spare = 0;
  float extra[2] = {0, 0};
  std::vector<MapSourceObject> objects;
  std::vector<MapSourceImage> images;
  std::vector<MapSourceShape> shapes;
};

struct MapSourceRef {
  std::string kind, name;
  bool dependency = false;
};

struct MapSourceTileset {
  uint32_t lastId = 0;
  std::string name;
};

struct MapSourceGrid {
  uint16_t columns = 0, rows = 0;
  uint32_t chunkWidth = 0, chunkHeight = 0;
  uint8_t cellWidth = 4;  // bytes per cell: 1, 2 (signed), 3 (most significant first) or 4
  std::vector<TileId> cells;
};

struct MapSource {
  uint16_t tileWidth = 0, tileHeight = 0;
  bool renderOrderX = true, renderOrderY = true;
  uint32_t width = 0, height = 0;
  std::string className;
  MapSourceProperties properties;
  std::vector<MapSourceLayer> layers;
  std::vector<MapSourceRef> refs;
  std::vector<MapSourceTileset> tilesets;
  std::vector<MapSourceGrid> grids;
};

// The block's bytes; false when a count does not fit the format (the 16-bit counts
// stop at 32767).
bool writeMapBlock(const MapSource& map, std::string& out);

}  // namespace qv
