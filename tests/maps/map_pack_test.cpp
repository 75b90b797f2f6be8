#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "maps/map_kinds.h"
#include "maps/tile_map.h"
#include "maps/tileset.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

const char* gameHead = R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s",
  "kinds": {"Map": {"folder": "maps", "resources": )";

// A map written as Tiled writes it, with what the island lacks: CSV cells in the
// left-up render order, a mirrored tile, an embedded image collection after a gap of
// ids, every property type, the four outline kinds, a turned rectangle, a group with an
// offset and an image layer.
const char* handMap = R"({"type": "map", "orientation": "orthogonal", "renderorder": "left-up",
 "width": 3, "height": 2, "tilewidth": 16, "tileheight": 16, "infinite": false,
 "properties": [
   {"name": "title", "type": "string", "value": "hand"},
   {"name": "gravity", "type": "float", "value": 9.5},
   {"name": "dark", "type": "bool", "value": true},
   {"name": "sky", "type": "color", "value": "#80102030"},
   {"name": "lives", "type": "int", "value": -3},
   {"name": "music", "type": "file", "value": "../sounds/theme.opus"},
   {"name": "hero", "type": "object", "value": 7}],
 "tilesets": [
   {"firstgid": 1, "name": "grass", "image": "grass.png", "imagewidth": 64, "imageheight": 32,
    "tilewidth": 16, "tileheight": 16, "columns": 4, "tilecount": 8, "spacing": 0, "margin": 0},
   {"firstgid": 20, "name": "props", "columns": 0, "tilecount": 2, "tilewidth": 24, "tileheight": 40,
    "tiles": [{"id": 0, "image": "props/barrel.png", "imagewidth": 24, "imageheight": 40},
              {"id": 1, "image": "props/crate.png", "imagewidth": 32, "imageheight": 32}]}],
 "layers": [
   {"type": "tilelayer", "name": "ground", "width": 3, "height": 2, "x": 0, "y": 0,
    "data": [1, 2, 3, 2147483652, 5, 21]},
   {"type": "group", "name": "things", "offsetx": 10, "offsety": 4, "layers": [
     {"type": "objectgroup", "name": "actors", "class": "Crowd", "objects": [
       {"id": 7, "name": "hero", "type": "player", "x": 8, "y": 8, "width": 0, "height": 0, "point": true},
       {"id": 8, "name": "pond", "x": 0, "y": 0, "width": 10, "height": 10, "ellipse": true},
       {"id": 9, "name": "roof", "x": 0, "y": 0, "polygon": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 0, "y": 10}],
        "properties": [{"name": "friction", "type": "float", "value": 0.7}]},
       {"id": 10, "name": "rail", "x": 0, "y": 0, "polyline": [{"x": 0, "y": 0}, {"x": 5, "y": 0}, {"x": 5, "y": 5}]},
       {"id": 11, "name": "gate", "x": 20, "y": 0, "width": 4, "height": 2, "rotation": 90}]}]},
   {"type": "imagelayer", "name": "backdrop", "image": "art/sky.png", "offsetx": 2, "offsety": 3}]})";

class MapPackThreaded : public ::testing::Test {
 protected:
  qvtest::PackResult pack(const std::string& resources) {
    qvtest::writeFile(folder.path() / "src/game.json", std::string(gameHead) + resources + "}}}");
    qvtest::writeFile(folder.path() / "src/hand.tmj", handMap);
    for (const char* name : {"island.tmj", "beach_tileset.tsj"})
      fs::copy_file(qvtest::sourceRoot() / "tests/maps/tiled" / name, folder.path() / "src" / name,
                    fs::copy_options::overwrite_existing);
    return qvtest::runPack({"game", (folder.path() / "src").string(), (folder.path() / "out").string()});
  }
  // Loads the named maps (and with them their tilesets) from the packed archive.
  void load(const std::vector<std::string>& names) {
    ASSERT_TRUE(qv::mountGameSource((folder.path() / "out/arch.qva").string()));
    qv::registerMapKinds();
    qv::setResourceKindFolder("Map", "maps/");
    qv::setResourceKindFolder("Tileset", "maps/");
    qv::startResourceLoaders(2);
    for (const std::string& name : names) qv::takeResourceReference(qv::findOrCreateResource("Map", name));
    ASSERT_TRUE(qvtest::settleResources());
  }
  void TearDown() override {
    qv::stopResourceSystem();
    qv::unmountGameSources();
  }
  const qv::TileMap* map(const std::string& name) {
    return static_cast<const qv::TileMap*>(qv::findOrCreateResource("Map", name)->loadedData);
  }
  const qv::TilesetData* tileset(const std::string& name) {
    return static_cast<const qv::TilesetData*>(qv::findOrCreateResource("Tileset", name)->loadedData);
  }
  qvtest::TempFolder folder;
};

TEST_F(MapPackThreaded, TiledsIslandSampleBecomesLayersGridsObjectsAndItsTileset) {
  const qvtest::PackResult packed = pack(R"([{"name": "island", "source": "island.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  // Four of its ground tiles are turned a quarter, which the engine cannot draw.
  EXPECT_NE(packed.output.find("layers[0]: 4 tiles turned a quarter are drawn unturned"), std::string::npos) << packed.output;
  load({"island"});
  const qv::TileMap* island = map("island");
  ASSERT_NE(island, nullptr);
  EXPECT_EQ(island->width, 58u);
  EXPECT_EQ(island->height, 47u);
  EXPECT_EQ(island->tileWidth, 16);
  ASSERT_EQ(island->layerCount, 4);
  EXPECT_STREQ(island->layers[1].name, "Fringe");
  ASSERT_EQ(island->gridCount, 3);
  // right-down: Tiled's own order; values decoded independently from the sample's zlib data.
  EXPECT_EQ(island->grids[0].cells[0], 149u);
  EXPECT_EQ(island->grids[0].cells[1066], 0x40000173u);  // V and D in Tiled: the mirror kept
  EXPECT_EQ(island->grids[1].cells[628], 554u);
  EXPECT_EQ(island->grids[1].chunkWidth, 58u * 16);
  // The grid images are the map's chunk images.
  ASSERT_EQ(island->layers[0].imageCount, 1);
  EXPECT_EQ(island->images[0].image, qv::findOrCreateResource("Image", "island{\"chunk\":\"0\"}"));

  const qv::MapLayer& objects = island->layers[3];
  ASSERT_EQ(objects.objectCount, 3u);
  const qv::MapObject& start = island->objects[objects.firstObject];
  EXPECT_STREQ(start.name, "Starting Point");
  EXPECT_STREQ(start.className, "start");
  EXPECT_NEAR(start.x, 794.667, 1e-3);
  EXPECT_NEAR(start.y, 47 * 16 - 471.667, 1e-3);  // y up from the map's bottom
  EXPECT_EQ(start.shapeCount, 0);
  const qv::MapObject& exit = island->objects[objects.firstObject + 1];
  ASSERT_EQ(exit.shapeCount, 1);
  const qv::MapShape& box = island->shapes[exit.firstShape];
  EXPECT_EQ(box.kind, qv::MAP_SHAPE_POLYGON);
  ASSERT_EQ(box.count, 8);
  double area = 0;
  for (int i = 0; i < 4; ++i) {
    const double* a = box.coordinates + 2 * i;
    const double* b = box.coordinates + 2 * ((i + 1) % 4);
    area += a[0] * b[1] - b[0] * a[1];
  }
  EXPECT_EQ(area / 2, 48.0 * 48);  // counter-clockwise, 48 x 48
  ASSERT_EQ(island->tilesetCount, 1);
  EXPECT_EQ(island->tilesets[0].lastId, 936u);

  const qv::TilesetData* beach = tileset("beach_tileset");
  ASSERT_NE(beach, nullptr);
  EXPECT_FALSE(beach->collection);
  EXPECT_EQ(beach->columns, 36u);
  EXPECT_EQ(beach->rows, 26u);
  EXPECT_EQ(beach->tiles[0].image->canonicalName, "beach_tileset.png");
}

TEST_F(MapPackThreaded, AHandWrittenMapKeepsOrderFlipsPropertiesAndOutlines) {
  const qvtest::PackResult packed = pack(R"([{"name": "hand", "source": "hand.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"hand"});
  const qv::TileMap* hand = map("hand");
  ASSERT_NE(hand, nullptr);
  EXPECT_FALSE(hand->renderOrderX);
  EXPECT_TRUE(hand->renderOrderY);
  // left-up: the first stored cell is the bottom row's right end.
  const qv::TileGrid& grid = hand->grids[0];
  const uint32_t expected[6] = {21, 5, 0x80000004, 3, 2, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(grid.cells[i], expected[i]) << i;
  ASSERT_EQ(hand->tilesetCount, 2);
  EXPECT_EQ(hand->tilesets[0].lastId, 19u);  // the gap before the next firstgid is its
  EXPECT_EQ(hand->tilesets[1].lastId, 21u);

  const qv::MapPropertyList& properties = hand->properties;
  ASSERT_EQ(properties.count, 7);
  EXPECT_STREQ(properties.values[0].string, "hand");
  EXPECT_EQ(properties.values[1].number, 9.5);
  EXPECT_EQ(properties.values[2].boolean, 1);
  const uint8_t sky[4] = {0x10, 0x20, 0x30, 0x80};
  EXPECT_EQ(std::memcmp(properties.values[3].colour, sky, 4), 0);
  EXPECT_EQ(properties.values[4].integer, -3);
  EXPECT_EQ(properties.values[5].ref->resource->kind, "Audio");
  EXPECT_EQ(properties.values[5].ref->resource->canonicalName, "theme.opus");
  EXPECT_EQ(properties.types[6], qv::MAP_PROPERTY_OBJECT);
  EXPECT_EQ(properties.values[6].integer, 0);  // the hero is the map's first object

  // The group is flattened: its object layer comes next, offset by (10, 4).
  ASSERT_EQ(hand->layerCount, 3);
  const qv::MapLayer& actors = hand->layers[1];
  EXPECT_STREQ(actors.className, "Crowd");
  ASSERT_EQ(actors.objectCount, 5u);
  const qv::MapObject* objects = hand->objects + actors.firstObject;
  EXPECT_STREQ(objects[0].className, "player");
  EXPECT_EQ(objects[0].x, 18);
  EXPECT_EQ(objects[0].y, 32 - 12);
  const qv::MapShape& pond = hand->shapes[objects[1].firstShape];
  EXPECT_EQ(pond.kind, qv::MAP_SHAPE_CIRCLE);
  EXPECT_EQ(pond.coordinates[0], 5);
  EXPECT_EQ(pond.coordinates[1], 15);
  EXPECT_EQ(pond.coordinates[2], 32 - 9);
  const qv::MapShape& roof = hand->shapes[objects[2].firstShape];
  ASSERT_EQ(roof.count, 6);  // Tiled's clockwise triangle, turned counter-clockwise
  const double* r = roof.coordinates;
  EXPECT_GT((r[2] - r[0]) * (r[5] - r[1]) - (r[3] - r[1]) * (r[4] - r[0]), 0);
  EXPECT_EQ(objects[2].properties.count, 1);
  const qv::MapShape& rail = hand->shapes[objects[3].firstShape];
  EXPECT_EQ(rail.kind, qv::MAP_SHAPE_CHAIN);
  ASSERT_EQ(rail.count, 6);
  EXPECT_EQ(rail.coordinates[5], 32 - 9);  // (15, 9) in Tiled's space, y turned up
  // Turned a quarter clockwise about its position (30, 4): its far corner goes to (28, 8).
  const qv::MapShape& gate = hand->shapes[objects[4].firstShape];
  ASSERT_EQ(gate.count, 8);
  bool farCorner = false;
  for (int i = 0; i < 4; ++i)
    farCorner |= std::abs(gate.coordinates[2 * i] - 28) < 1e-4 && std::abs(gate.coordinates[2 * i + 1] - (32 - 8)) < 1e-4;
  EXPECT_TRUE(farCorner);

  const qv::MapLayer& backdrop = hand->layers[2];
  ASSERT_EQ(backdrop.imageCount, 1);
  const qv::MapImage& sky2 = hand->images[backdrop.firstImage];
  EXPECT_EQ(sky2.image->canonicalName, "sky.png");
  EXPECT_EQ(sky2.x, 2);
  EXPECT_EQ(sky2.y, 32 - 3);

  const qv::TilesetData* props = tileset("props");
  ASSERT_NE(props, nullptr);
  EXPECT_TRUE(props->collection);
  ASSERT_EQ(props->tiles.size(), 2u);
  EXPECT_EQ(props->tiles[1].image->canonicalName, "crate.png");
  EXPECT_EQ(props->tiles[1].x2, 32);
  const qv::TilesetData* grass = tileset("grass");
  ASSERT_NE(grass, nullptr);
  EXPECT_EQ(grass->rows, 2u);
}

TEST_F(MapPackThreaded, WhatTheEngineCannotShowIsRefusedWithItsPlace) {
  auto variant = [](const std::string& from, const std::string& to) {
    std::string text = handMap;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string map, message;
  } cases[] = {
      {variant("\"orthogonal\"", "\"isometric\""), "bad.tmj: orientation: only orthogonal maps are supported"},
      {variant("\"infinite\": false", "\"infinite\": true"), "bad.tmj: infinite: infinite maps are not supported"},
      {variant("21]}", "22]}"), "bad.tmj: layers[0].data: tile id 22 is in no tileset"},
      {variant("\"value\": 7}", "\"value\": 70}"), "bad.tmj: properties[6].value: names no object of the map"},
      {variant("\"type\": \"int\"", "\"type\": \"class\""), "bad.tmj: properties[4].type: properties of type 'class' are not supported"},
      {variant("\"data\": [1, 2, 3, 2147483652, 5, 21]", "\"encoding\": \"base64\", \"compression\": \"zstd\", \"data\": \"AAAA\""),
       "bad.tmj: layers[0].compression: zstd is not supported"},
  };
  for (const Case& c : cases) {
    qvtest::writeFile(folder.path() / "src/bad.tmj", c.map);
    const qvtest::PackResult packed = pack(R"([{"name": "bad", "source": "bad.tmj"}])");
    EXPECT_EQ(packed.exitCode, 1);
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << packed.output;
  }
}

}  // namespace
