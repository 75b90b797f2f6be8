#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "io/io_test_support.h"
#include "maps/map_file.h"
#include "maps/tile_map.h"
#include "resources/resource_registry.h"

namespace {

// A map of one layer "L" holding one classed object with a circle and two bool
// properties, two refs, three tilesets and two grids: a 16-bit one (0x7FFF, 0x8000) and
// a 24-bit one (01 02 03). Written by hand, field by field, so that reader and writer
// cannot share a mistake.
const std::string fixtureHex =
    // counts: layers 1, objects 1, images 0, shapes 1, tilesets 3, grids 2, blob 35,
    // cells 3, coordinates 3, refs 2, property slots 4
    "0100 01000000 0000 01000000 0300 0200 23000000 03000000 03000000 0200 04000000"
    // tile 16 x 16; render order x 1, y 0 (one bit byte); width 5, height 3
    "1000 1000 01 05000000 03000000"
    // blob: "" | types 01 01 | "L" | "Enemy" | "b1" | "b2" | "Image" | "a.png" | "b.png"
    "00 0101 4c00 456e656d7900 623100 623200 496d61676500 612e706e6700 622e706e6700"
    // coordinates 8, 16, 32
    "00000041 00008041 00000042"
    // map class: none; map properties: none
    "00000000 0000"
    // shapes: a circle (no count)
    "01"
    // layer: name "L", no class, 1 object, 0 images, no properties, spare, 0 shapes, two floats
    "03000000 00000000 01000000 0000 0000 0000 00000000 00000000 00000000"
    // object: no name, class "Enemy", x 1, y 2, 1 shape, width 4, height 5;
    // properties: 2, types at 1, "b1" = true (a byte of its own), "b2" = false (another)
    "00000000 05000000 0000803f 00000040 0100 00008040 0000a040"
    "0200 01000000 0b000000 01 0e000000 00"
    // refs: Image "a.png", Image "b.png"; dependency bits 0 and 1 share one byte
    "11000000 17000000 11000000 1d000000 02"
    // tilesets: last ids 10, 20, 35 named "t1", "t2", "t3"
    "0a000000 027431 14000000 027432 23000000 027433"
    // grid 0: 2 x 1, chunk 32 x 16, 16-bit cells 0x7FFF 0x8000
    "0200 0100 20000000 10000000 02 ff7f 0080"
    // grid 1: 1 x 1, chunk 16 x 16, a 24-bit cell 01 02 03
    "0100 0100 10000000 10000000 03 010203";

qv::MapSource fixtureSource() {
  qv::MapSource map;
  map.tileWidth = map.tileHeight = 16;
  map.renderOrderX = true;
  map.renderOrderY = false;
  map.width = 5;
  map.height = 3;
  qv::MapSourceLayer layer;
  layer.name = "L";
  qv::MapSourceObject object;
  object.className = "Enemy";
  object.x = 1;
  object.y = 2;
  object.width = 4;
  object.height = 5;
  object.shapes.push_back({qv::MAP_SHAPE_CIRCLE, {8, 16, 32}});
  qv::MapSourceProperty b1, b2;
  b1.name = "b1";
  b1.type = b2.type = qv::MAP_PROPERTY_BOOL;
  b1.boolean = true;
  b2.name = "b2";
  object.properties = {b1, b2};
  layer.objects.push_back(object);
  map.layers.push_back(layer);
  map.refs = {{"Image", "a.png", false}, {"Image", "b.png", true}};
  map.tilesets = {{10, "t1"}, {20, "t2"}, {35, "t3"}};
  map.grids.push_back({2, 1, 32, 16, 2, {0x7FFF, 0xFFFF8000}});
  map.grids.push_back({1, 1, 16, 16, 3, {0x010203}});
  return map;
}

struct MapDeleter {
  void operator()(qv::TileMap* map) const { qv::freeMap(map); }
};
using MapPtr = std::unique_ptr<qv::TileMap, MapDeleter>;

MapPtr read(const std::string& bytes) {
  qvtest::MemoryInput input(bytes);
  return MapPtr(qv::readMap(input.in, nullptr));
}

TEST(MapFile, TheHandWrittenFixtureReadsFieldByFieldAndTheWriterMakesTheSameBytes) {
  const std::string bytes = qvtest::hexBytes(fixtureHex);
  std::string written;
  ASSERT_TRUE(qv::writeMapBlock(fixtureSource(), written));
  EXPECT_EQ(qvtest::toHex(written), qvtest::toHex(bytes));

  MapPtr map = read(bytes);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->tileWidth, 16);
  EXPECT_TRUE(map->renderOrderX);
  EXPECT_FALSE(map->renderOrderY);
  EXPECT_EQ(map->width, 5u);
  EXPECT_EQ(map->height, 3u);
  EXPECT_STREQ(map->className, "");
  ASSERT_EQ(map->layerCount, 1);
  EXPECT_STREQ(map->layers[0].name, "L");
  EXPECT_EQ(map->layers[0].objectCount, 1u);

  const qv::MapObject& object = map->objects[0];
  EXPECT_STREQ(object.className, "Enemy");
  EXPECT_EQ(object.x, 1);
  EXPECT_EQ(object.height, 5);
  ASSERT_EQ(object.shapeCount, 1);
  const qv::MapShape& circle = map->shapes[object.firstShape];
  EXPECT_EQ(circle.kind, qv::MAP_SHAPE_CIRCLE);
  ASSERT_EQ(circle.count, 3);
  EXPECT_EQ(circle.coordinates[0], 8);
  EXPECT_EQ(circle.coordinates[2], 32);
  ASSERT_EQ(object.properties.count, 2);
  EXPECT_STREQ(object.properties.names[1].name, "b2");
  EXPECT_EQ(object.properties.values[0].boolean, 1);
  EXPECT_EQ(object.properties.values[1].boolean, 0);

  ASSERT_EQ(map->refCount, 2);
  EXPECT_FALSE(map->refs[0].dependency);
  EXPECT_TRUE(map->refs[1].dependency);
  EXPECT_EQ(map->refs[1].resource->canonicalName, "b.png");
  EXPECT_EQ(map->refs[1].resource->kind, "Image");

  ASSERT_EQ(map->tilesetCount, 3);
  const uint32_t ranges[3][2] = {{1, 10}, {11, 20}, {21, 35}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(map->tilesets[i].firstId, ranges[i][0]);
    EXPECT_EQ(map->tilesets[i].lastId, ranges[i][1]);
  }
  EXPECT_EQ(map->tilesets[2].tileset->canonicalName, "t3");

  ASSERT_EQ(map->gridCount, 2);
  EXPECT_EQ(map->grids[0].chunkWidth, 32u);
  EXPECT_EQ(map->grids[0].cells[0], 0x7FFFu);      // stays 32767
  EXPECT_EQ(map->grids[0].cells[1], 0xFFFF8000u);  // sign-extended: the flip bits set
  EXPECT_EQ(map->grids[1].cells[0], 0x010203u);    // most significant byte first
}

// Every damaged form of the fixture is refused as a whole; AddressSanitizer watches that
// the decoder never reads or writes outside its allocation.
TEST(MapFile, EveryCutAndEveryBadOffsetIndexOrCountIsRefused) {
  const std::string bytes = qvtest::hexBytes(fixtureHex);
  for (size_t length = 0; length < bytes.size(); ++length)
    EXPECT_EQ(read(bytes.substr(0, length)), nullptr) << "cut at " << length;

  auto patched = [&](size_t at, const std::string& hex) {
    std::string copy = bytes;
    const std::string patch = qvtest::hexBytes(hex);
    copy.replace(at, patch.size(), patch);
    return copy;
  };
  // Byte positions in the fixture: counts 0-33, header 34-46, blob 47-81, coordinates
  // 82-93, map class 94, map properties 98, shapes 100, layer 101, object 131.
  struct Case {
    const char* what;
    size_t at;
    std::string hex;
  } cases[] = {
      {"a layer name offset past the blob", 101, "24000000"},
      {"a negative class offset", 105, "ffffffff"},
      {"more objects in the layer than the map has", 109, "02000000"},
      {"an object with more shapes than the map has", 147, "0200"},
      {"property types running past the blob", 159, "22000000"},
      {"a bool property whose type byte says resource, index 0x0100", 48, "04"},
      {"more layers than 32767", 0, "0080"},
      {"object and shape counts the file cannot hold", 2, "ffffff7f"},
      {"a blob larger than the file", 16, "ffffff00"},
      {"cells beyond the cell count", bytes.size() - 33, "0300"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(patched(c.at, c.hex)), nullptr) << c.what;
  EXPECT_NE(read(patched(159, "01000000")), nullptr);  // the patch helper itself changes nothing else
}

TEST(MapFile, PropertiesOfEveryTypeAndResourceRefsReadBack) {
  qv::MapSource source = fixtureSource();
  auto property = [](const char* name, uint8_t type) {
    qv::MapSourceProperty p;
    p.name = name;
    p.type = type;
    return p;
  };
  qv::MapSourceProperty f = property("f", qv::MAP_PROPERTY_FLOAT), s = property("s", qv::MAP_PROPERTY_STRING),
                        c = property("c", qv::MAP_PROPERTY_COLOUR), r = property("r", qv::MAP_PROPERTY_RESOURCE),
                        o = property("o", qv::MAP_PROPERTY_OBJECT), i = property("i", 9);
  f.number = 2.5;
  s.text = "hello";
  std::memcpy(c.colour, "\x01\x02\x03\xff", 4);
  r.ref = 1;
  o.integer = 0;
  i.integer = -2;
  source.properties = {f, s, c, r, o, i};
  source.className = "World";
  std::string bytes;
  ASSERT_TRUE(qv::writeMapBlock(source, bytes));
  MapPtr map = read(bytes);
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(map->className, "World");
  const qv::MapPropertyList& list = map->properties;
  ASSERT_EQ(list.count, 6);
  EXPECT_EQ(list.values[0].number, 2.5);
  EXPECT_STREQ(list.values[1].string, "hello");
  EXPECT_EQ(list.values[2].colour[3], 0xFF);
  EXPECT_EQ(list.values[3].ref, &map->refs[1]);
  EXPECT_EQ(list.values[5].integer, -2);
  EXPECT_EQ(list.types[4], qv::MAP_PROPERTY_OBJECT);
  // The same list with a ref index the map lacks is refused.
  source.properties[3].ref = 2;
  ASSERT_TRUE(qv::writeMapBlock(source, bytes));
  EXPECT_EQ(read(bytes), nullptr);
}

}  // namespace
