// The Map and Tileset decoders over outside bytes (the unpacked block of their files).
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "maps/map_file.h"
#include "maps/tileset.h"
#include "resources/resource_registry.h"

namespace {

// Builds a valid map block and a valid tileset block, lets the input patch or replace one of them,
// and runs the matching decoder. The map holds properties, images, objects, shapes and a tile
// grid, so that patches can land in many kinds of record. Whatever a decoder returns goes straight
// to its free function, and the resource registry is emptied after that.
std::string goodMap() {
  qv::MapSource map;
  map.tileWidth = map.tileHeight = 16;
  map.width = map.height = 2;
  map.className = "World";
  qv::MapSourceProperty name;
  name.name = "title";
  name.type = qv::MAP_PROPERTY_STRING;
  name.text = "first";
  qv::MapSourceProperty flag;
  flag.name = "dark";
  flag.type = qv::MAP_PROPERTY_BOOL;
  qv::MapSourceProperty ref;
  ref.name = "music";
  ref.type = qv::MAP_PROPERTY_RESOURCE;
  map.properties = {name, flag, ref};
  qv::MapSourceLayer layer;
  layer.name = "ground";
  // One image without a name and one with the namedImageGrid marker and a name, so both forms are
  // in the good block.
  layer.images.push_back({0, 0, 0, ""});
  layer.images.push_back({4, 4, qv::namedImageGrid, "sky.png"});
  qv::MapSourceObject object;
  object.name = "door";
  object.className = "Door";
  object.properties = {flag, name};
  // A polygon takes x, y pairs, here three points in six numbers, while the circle below has just
  // three numbers.
  object.shapes.push_back({qv::MAP_SHAPE_POLYGON, {0, 0, 16, 0, 16, 16}});
  object.shapes.push_back({qv::MAP_SHAPE_CIRCLE, {4, 8, 8}});
  layer.objects.push_back(object);
  layer.shapes.push_back({qv::MAP_SHAPE_CHAIN, {0, 0, 32, 0}});
  map.layers.push_back(layer);
  map.refs = {{"Audio", "theme.opus", true}};
  map.tilesets = {{4, "tiles"}};
  // The grid is 2 by 2, so it carries four cell values.
  map.grids.push_back({2, 2, 32, 32, 2, {1, 2, 0x8003, 4}});
  std::string bytes;
  qv::writeMapBlock(map, bytes);
  return bytes;
}

std::string goodTileset() {
  qv::TilesetSource tileset;
  tileset.collection = true;
  tileset.tiles = {{"a.png", 0, 16, 0, 16}, {"b.png", 2, 8, 1, 9}};
  return qv::writeTilesetBlock(tileset);
}

// Stands in for real image sizes: it reports 16 by 16 for whatever resource it is given and never
// looks at it.
bool imageSize(qv::Resource*, double& width, double& height) {
  width = height = 16;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  if (size == 0) return 0;
  static const std::string map = goodMap(), tileset = goodTileset();
  // The top bit picks the decoder and, for tilesets, 0x40 decides whether image sizes are
  // supplied: 0x40 reads a tileset with imageSize, 0x00 one without. This byte is not passed on,
  // so patching is controlled by the next one.
  const bool isMap = data[0] & 0x80;
  std::string file = qvfuzz::fileFromInput(isMap ? map : tileset, data + 1, size - 1);
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(file.data()), file.size(), false));
  if (isMap)
    qv::freeMap(qv::readMap(in, nullptr));
  else
    qv::freeTileset(qv::readTileset(in, nullptr, (data[0] & 0x40) ? imageSize : nullptr));
  qv::destroyResourceRegistry();  // the records the names made, so memory stays flat
  return 0;
}
