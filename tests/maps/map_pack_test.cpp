#include <chipmunk/chipmunk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "maps/map_kinds.h"
#include "maps/map_shapes.h"
#include "maps/tile_map.h"
#include "maps/tileset.h"
#include "physics/decomposition.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "support/engine_run.h"
#include "support/engine_space.h"
#include "support/outline_geometry.h"
#include "support/pack_run.h"
#include "support/png_file.h"

namespace {

using qvtest::distanceToOutline;
using qvtest::insideOutline;
namespace fs = std::filesystem;

const char* gameHead = R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s",
  "kinds": {"Script": {"resources": [{"name": "s", "external": true}, {"name": "player", "source": "class.lua"},
    {"name": "Crowd", "source": "class.lua"}, {"name": "start", "source": "class.lua"}, {"name": "Crate", "source": "class.lua"}]},
  "Map": {"folder": "maps", "resources": )";

// A map written as Tiled writes it, with what the meadow lacks: CSV cells in the
// left-up render order, a mirrored tile, an embedded image collection after a gap of
// ids, every property type and unset values, the four outline kinds, a turned
// rectangle, a group with an offset and an image layer.
const char* handMap = R"({"type": "map", "orientation": "orthogonal", "renderorder": "left-up",
 "width": 3, "height": 2, "tilewidth": 16, "tileheight": 16, "infinite": false,
 "properties": [
   {"name": "title", "type": "string", "value": "hand"},
   {"name": "gravity", "type": "float", "value": 9.5},
   {"name": "dark", "type": "bool", "value": true},
   {"name": "sky", "type": "color", "value": "#80102030"},
   {"name": "lives", "type": "int", "value": -3},
   {"name": "music", "type": "file", "value": "../sounds/theme.opus"},
   {"name": "hero", "type": "object", "value": 7},
   {"name": "ground", "type": "color", "value": "#102030"},
   {"name": "noOne", "type": "object", "value": 0},
   {"name": "noFile", "type": "file", "value": ""},
   {"name": "noColour", "type": "color", "value": ""}],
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

// The images the test maps name, packed as the game's Image resources; sky.png is the
// image layer's, whose height places it. The hand map's music comes from another
// archive: the game lists it as external. The classes the maps give have their Scripts.
const char* imageResources = R"([{"name": "grass.png", "source": "art/tile.png"}, {"name": "barrel.png", "source": "art/tile.png"},
  {"name": "crate.png", "source": "art/tile.png"}, {"name": "meadow.png", "source": "art/tile.png"},
  {"name": "big.png", "source": "art/tile.png"}, {"name": "sky.png", "source": "art/sky.png"}])";

// A small map around the given layers, with one image tileset of 8 tiles (or `tilesets`).
std::string tinyMap(const std::string& layers, const std::string& tilesets = "", const std::string& more = "") {
  const std::string grass = R"({"firstgid": 1, "name": "grass", "image": "grass.png", "imagewidth": 64, "imageheight": 32,
    "tilewidth": 16, "tileheight": 16, "columns": 4, "tilecount": 8})";
  return R"({"orientation": "orthogonal", "width": 2, "height": 2, "tilewidth": 16, "tileheight": 16, )" + more +
         R"("tilesets": [)" + (tilesets.empty() ? grass : tilesets) + R"(], "layers": )" + layers + "}";
}

// The corners of a polygon piece of a packed map.
std::vector<cpVect> pieceCorners(const qv::MapShape& piece) {
  std::vector<cpVect> corners;
  for (uint16_t k = 0; k + 1 < piece.count; k += 2) corners.push_back(cpv(piece.coordinates[k], piece.coordinates[k + 1]));
  return corners;
}

// Whether the object's pieces cover just its outline (Tiled's space, in a map 32 pixels
// high): a point of a grid over its box is in some piece exactly when it is inside the
// outline. The pieces may overlap.
void expectPiecesCoverTheOutline(const qv::TileMap* map, const qv::MapObject& object, const std::vector<cpVect>& tiled) {
  std::vector<cpVect> outline;
  cpBB box = cpBBNew(INFINITY, INFINITY, -INFINITY, -INFINITY);
  for (const cpVect& p : tiled) {
    outline.push_back(cpv(p.x, 32 - p.y));
    box = cpBBExpand(box, outline.back());
  }
  int wrong = 0;
  for (double x = box.l - 2.25; x < box.r + 2; x += 0.5)
    for (double y = box.b - 2.25; y < box.t + 2; y += 0.5) {
      bool covered = false;
      for (uint16_t i = 0; i < object.shapeCount && !covered; ++i)
        covered = insideOutline(pieceCorners(map->shapes[object.firstShape + i]), cpv(x, y));
      if (covered != insideOutline(outline, cpv(x, y)) && ++wrong <= 5)
        ADD_FAILURE() << x << ", " << y << (covered ? " is in a piece, outside the outline" : " is in no piece");
    }
  EXPECT_EQ(wrong, 0);
}

// A space as the engine's: gravity 1/6 of a pixel a step squared, stepped a unit at a
// time, with its collision bias.
class MapPackThreaded : public ::testing::Test {
 protected:
  qvtest::PackResult pack(const std::string& resources) {
    qvtest::writeFile(folder.path() / "src/game.json",
                      std::string(gameHead) + resources + R"(}, "Image": {"resources": )" + imageResources +
                          R"(}, "Audio": {"resources": [{"name": "theme.opus", "external": true}]}}})");
    qvtest::writeFile(folder.path() / "src/class.lua", "function Self:Setup() end\n");
    qvtest::writeFile(folder.path() / "src/hand.tmj", handMap);
    qvtest::writePng(folder.path() / "src/art/tile.png", 1, 1, {1, 2, 3, 255});
    qvtest::writePng(folder.path() / "src/art/sky.png", 8, 6, std::vector<uint8_t>(8 * 6 * 4, 200));
    for (const char* name : {"meadow.tmj", "meadow_tiles.tsj"})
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

TEST_F(MapPackThreaded, ACompressedMapWithAnExternalTilesetBecomesLayersGridsObjectsAndItsTileset) {
  const qvtest::PackResult packed = pack(R"([{"name": "meadow", "source": "meadow.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"meadow"});
  const qv::TileMap* meadow = map("meadow");
  ASSERT_NE(meadow, nullptr);
  EXPECT_EQ(meadow->width, 4u);
  EXPECT_EQ(meadow->height, 3u);
  EXPECT_EQ(meadow->tileWidth, 16);
  ASSERT_EQ(meadow->layerCount, 3);
  EXPECT_STREQ(meadow->layers[1].name, "Fringe");
  ASSERT_EQ(meadow->gridCount, 2);
  // right-down: Tiled's own order. The zlib layer, then the gzip one.
  const uint32_t ground[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0x80000001, 0x40000002, 0xC0000003, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(meadow->grids[0].cells[i], ground[i]) << i;
  EXPECT_EQ(meadow->grids[1].cells[5], 8u);
  EXPECT_EQ(meadow->grids[1].cells[11], 7u);
  EXPECT_EQ(meadow->grids[1].chunkWidth, 4u * 16);
  // The grid images are the map's chunk images, by their bottom-left corner.
  ASSERT_EQ(meadow->layers[0].imageCount, 1);
  EXPECT_EQ(meadow->images[0].image, qv::findOrCreateResource("Image", "meadow{\"chunk\":\"0\"}"));
  EXPECT_EQ(meadow->images[0].x, 0);
  EXPECT_EQ(meadow->images[0].y, 0);

  const qv::MapLayer& objects = meadow->layers[2];
  ASSERT_EQ(objects.objectCount, 2u);
  const qv::MapObject& start = meadow->objects[objects.firstObject];
  EXPECT_STREQ(start.name, "Start");
  EXPECT_STREQ(start.className, "start");
  EXPECT_EQ(start.x, 20.5);
  EXPECT_EQ(start.y, 48 - 30.25);  // y up from the map's bottom
  EXPECT_EQ(start.shapeCount, 0);
  const qv::MapObject& exit = meadow->objects[objects.firstObject + 1];
  EXPECT_EQ(exit.properties.count, 1);
  ASSERT_EQ(exit.shapeCount, 1);
  const qv::MapShape& box = meadow->shapes[exit.firstShape];
  EXPECT_EQ(box.kind, qv::MAP_SHAPE_POLYGON);
  ASSERT_EQ(box.count, 8);
  double area = 0;
  for (int i = 0; i < 4; ++i) {
    const double* a = box.coordinates + 2 * i;
    const double* b = box.coordinates + 2 * ((i + 1) % 4);
    area += a[0] * b[1] - b[0] * a[1];
  }
  EXPECT_EQ(area / 2, 16.0 * 8);  // counter-clockwise, 16 x 8
  ASSERT_EQ(meadow->tilesetCount, 1);
  EXPECT_EQ(meadow->tilesets[0].lastId, 8u);

  const qv::TilesetData* tiles = tileset("meadow_tiles");
  ASSERT_NE(tiles, nullptr);
  EXPECT_FALSE(tiles->collection);
  EXPECT_EQ(tiles->columns, 4u);
  EXPECT_EQ(tiles->rows, 2u);
  EXPECT_EQ(tiles->tiles[0].image->canonicalName, "meadow.png");
}

TEST_F(MapPackThreaded, AHandWrittenMapKeepsOrderFlipsPropertiesAndOutlines) {
  const qvtest::PackResult packed = pack(R"([{"name": "hand", "source": "hand.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  // The negative int packs, and is named with what the game reads: its only warning.
  EXPECT_NE(packed.output.find("qvpack: WARNING: " + (folder.path() / "src/game.json").string() +
                               ": kinds.Map.resources[0].source: hand.tmj: properties[4].value: the int property 'lives' "
                               "is -3, which the game reads as 4294967293 (its low 32 bits, unsigned): turn it back in "
                               "the script (if v >= 0x80000000 then v = v - 0x100000000 end), or make it a float "
                               "property.\n"),
            std::string::npos)
      << packed.output;
  EXPECT_EQ(packed.output.find("WARNING"), packed.output.rfind("WARNING")) << packed.output;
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
  ASSERT_EQ(properties.count, 8) << "unset values leave their properties out";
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
  const uint8_t ground[4] = {0x10, 0x20, 0x30, 0xFF};  // #RRGGBB is opaque
  EXPECT_EQ(std::memcmp(properties.values[7].colour, ground, 4), 0);
  EXPECT_STREQ(properties.names[7].name, "ground");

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
  EXPECT_EQ(sky2.y, 32 - 3 - 6) << "by its bottom-left corner, as chunk images";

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

TEST_F(MapPackThreaded, WhatTheEngineCannotShowOrReadIsRefusedWithItsPlace) {
  auto variant = [](const std::string& from, const std::string& to) {
    std::string text = handMap;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  auto objects = [](const std::string& list) { return tinyMap(R"([{"type": "objectgroup", "objects": )" + list + "}]"); };
  auto tiles = [](const std::string& layer) {
    return tinyMap(R"([{"type": "tilelayer", "width": 2, "height": 2, "data": [1, 2, 3, 4])" + layer + "}]");
  };
  auto grassWith = [](const std::string& more) {
    return tinyMap("[]", R"({"firstgid": 1, "name": "grass", "image": "grass.png", "tilewidth": 16, "tileheight": 16,
      "columns": 4, "tilecount": 8, )" + more + "}");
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
      // Mistyped values: each named where it stands, none left to abort the packer.
      {variant("\"value\": \"hand\"", "\"value\": {}"), "bad.tmj: properties[0].value: expected a string"},
      {variant("\"value\": 9.5", "\"value\": \"x\""), "bad.tmj: properties[1].value: expected a number"},
      {variant("\"value\": true}", "\"value\": \"yes\"}"), "bad.tmj: properties[2].value: expected true or false"},
      {variant("\"value\": -3", "\"value\": 1.5"), "bad.tmj: properties[4].value: expected a whole number"},
      {variant("\"value\": 7}", "\"value\": \"abc\"}"), "bad.tmj: properties[6].value: expected a number"},
      {tinyMap("[5]"), "bad.tmj: layers[0]: expected an object"},
      {tinyMap("[]", "", R"("properties": [5], )"), "bad.tmj: properties[0]: expected an object"},
      {objects("[5]"), "bad.tmj: layers[0].objects[0]: expected an object"},
      {objects("5"), "bad.tmj: layers[0].objects: expected a list"},
      {objects(R"([{"id": 1, "x": 0, "y": 0, "polygon": [5, 6, 7]}])"), "bad.tmj: layers[0].objects[0].polygon[0]: expected an object"},
      {objects(R"([{"id": 1, "x": "left", "y": 0}])"), "bad.tmj: layers[0].objects[0].x: expected a number"},
      {objects(R"([{"id": 1, "x": 0, "y": 0, "polygon": [{"x": 0, "y": 0}, {"x": 10, "y": 10}, {"x": 10, "y": 0},
                                                         {"x": 0, "y": 10}]}])"),
       "bad.tmj: layers[0].objects[0].polygon: a polygon whose edges cross cannot be a physics shape"},
      // Two squares that share a corner, as Tiled lets one draw them: the point is named.
      {objects(R"([{"id": 1, "x": 0, "y": 0, "polygon": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 10},
         {"x": 20, "y": 10}, {"x": 20, "y": 20}, {"x": 10, "y": 20}, {"x": 10, "y": 10}, {"x": 0, "y": 10}]}])"),
       "bad.tmj: layers[0].objects[0].polygon: the polygon touches itself at (10, 10), which no physics shape can: "
       "split the outline there into two polygons, or move that point"},
      {grassWith(R"("tiles": 5)"), "bad.tmj: tilesets[0].tiles: expected a list"},
      {grassWith(R"("imagewidth": "x")"), "bad.tmj: tilesets[0].imagewidth: expected a number"},
      {tiles(R"(, "visible": "no")"), "bad.tmj: layers[0].visible: expected true or false"},
      // What would draw otherwise than Tiled draws it, by the feature's name.
      {tinyMap(R"([{"type": "tilelayer", "width": 2, "height": 2, "data": [1, 536870914, 0, 0]}])"),
       "bad.tmj: layers[0].data: tiles turned a quarter (rotated, or flipped diagonally) cannot be carried: the first is at column 1, row 0"},
      {tiles(R"(, "opacity": 0.5)"), "bad.tmj: layers[0].opacity: translucent layers cannot be carried"},
      {tiles(R"(, "tintcolor": "#ff0000")"), "bad.tmj: layers[0].tintcolor: tinted layers cannot be carried"},
      {tiles(R"(, "parallaxx": 0.5)"), "bad.tmj: layers[0].parallaxx: parallax layers cannot be carried"},
      {tinyMap(R"([{"type": "group", "opacity": 0.25, "layers": []}])"), "bad.tmj: layers[0].opacity: translucent layers"},
      {tinyMap(R"([{"type": "imagelayer", "image": "art/sky.png", "repeatx": true}])"), "bad.tmj: layers[0].repeatx: repeated image layers"},
      {objects(R"([{"id": 1, "gid": 1, "x": 0, "y": 16, "width": 16, "height": 16}])"), "bad.tmj: layers[0].objects[0].gid: tile objects cannot be carried"},
      {objects(R"([{"id": 1, "x": 0, "y": 0, "text": {"text": "hi"}}])"), "bad.tmj: layers[0].objects[0].text: text objects cannot be carried"},
      {objects(R"([{"id": 1, "template": "crate.tx", "x": 0, "y": 0}])"), "bad.tmj: layers[0].objects[0].template: templates saved as .tx cannot be read: export the map with --detach-templates"},
      {grassWith(R"("tiles": [{"id": 0, "animation": [{"tileid": 1, "duration": 100}]}])"), "bad.tmj: tilesets[0].tiles[0].animation: tile animations cannot be carried"},
      {grassWith(R"("tiles": [{"id": 0, "objectgroup": {"type": "objectgroup", "objects": []}}])"), "bad.tmj: tilesets[0].tiles[0].objectgroup: per-tile collision shapes cannot be carried"},
      {grassWith(R"("tiles": [{"id": 0, "properties": [{"name": "solid", "type": "bool", "value": true}]}])"), "bad.tmj: tilesets[0].tiles[0].properties: tile properties cannot be carried"},
      {grassWith(R"("properties": [{"name": "kind", "type": "string", "value": "grass"}])"), "bad.tmj: tilesets[0].properties: tileset properties cannot be carried"},
      // Both cures: an image without alpha gets a channel; one that has it, the field cleared.
      {grassWith(R"("transparentcolor": "#ff00ff")"),
       "bad.tmj: tilesets[0].transparentcolor: a transparent colour cannot be carried: make that colour transparent in "
       "the image itself (give it an alpha channel); when the image has one already, clear the tileset's Transparent "
       "Color in Tiled"},
      {tinyMap("[]", R"({"firstgid": 1, "name": "x", "image": "art/missing.png", "tilewidth": 16, "tileheight": 16, "columns": 1, "tilecount": 1})"),
       "bad.tmj: tilesets[0].image: the image missing.png is not one of the game's images"},
      {tinyMap("[]", R"({"firstgid": 1, "source": "grass.tsx"})"),
       "bad.tmj: tilesets[0].source: the tileset grass.tsx is not saved as JSON: export the map with its tilesets "
       "embedded (tiled --embed-tilesets --export-map json bad.tmx bad.tmj)"},
      // A class names the Script its blobs are made of, as a file property names its resource.
      {variant("\"type\": \"player\"", "\"type\": \"nobody\""),
       "bad.tmj: layers[1].layers[0].objects[0].type: the class names Script 'nobody': no Script of that name is packed"},
      {objects(R"([{"id": 1, "class": "Nobody", "x": 0, "y": 0}])"),
       "bad.tmj: layers[0].objects[0].class: the class names Script 'Nobody'"},
      {tinyMap(R"([{"type": "objectgroup", "class": "Nobody", "objects": []}])"),
       "bad.tmj: layers[0].class: the class names Script 'Nobody'"},
      {tinyMap("[]", "", R"("class": "Nobody", )"), "bad.tmj: class: the class names Script 'Nobody'"},
      {tinyMap(R"([{"type": "tilelayer", "width": 2, "height": 1, "data": [1, 2]}])",
               R"({"firstgid": 1, "name": "a", "image": "grass.png", "tilewidth": 16, "tileheight": 16, "columns": 1, "tilecount": 1},
                  {"firstgid": 2, "name": "b", "image": "grass.png", "tilewidth": 16, "tileheight": 16, "columns": 1, "tilecount": 1,
                   "tileoffset": {"x": 0, "y": 4}})"),
       "bad.tmj: layers[0].data: tiles of tilesets with different tile offsets in one layer cannot be carried"},
  };
  for (const Case& c : cases) {
    qvtest::writeFile(folder.path() / "src/bad.tmj", c.map);
    const qvtest::PackResult packed = pack(R"([{"name": "bad", "source": "bad.tmj"}])");
    EXPECT_EQ(packed.exitCode, 1) << c.message;
    EXPECT_NE(packed.output.find(c.message), std::string::npos) << packed.output;
  }
}

// Features Tiled draws that the engine's map can hold: each comes through so the map
// draws as Tiled draws it.
TEST_F(MapPackThreaded, OffsetsHiddenLayersTemplatesWideLayersAndHighIdsAreCarried) {
  const std::string grassOffset = R"({"firstgid": 1, "name": "grass", "image": "grass.png", "tilewidth": 16, "tileheight": 16,
    "columns": 4, "tilecount": 8, "tileoffset": {"x": 4, "y": 32}})";
  qvtest::writeFile(folder.path() / "src/offset.tmj",
                    tinyMap(R"([{"type": "tilelayer", "width": 2, "height": 2, "offsetx": 10, "data": [1, 2, 0, 3]}])", grassOffset));
  qvtest::writeFile(folder.path() / "src/hidden.tmj", tinyMap(R"([
    {"type": "tilelayer", "name": "secret", "visible": false, "width": 2, "height": 2, "data": [1, 1, 1, 1]},
    {"type": "group", "visible": false, "layers": [{"type": "imagelayer", "name": "backdrop", "image": "art/sky.png"}]},
    {"type": "tilelayer", "name": "shown", "width": 2, "height": 2, "data": [2, 2, 2, 2]}])"));
  qvtest::writeFile(folder.path() / "src/things/crate.tj", R"({"type": "template", "object": {"name": "crate", "type": "Crate",
    "width": 8, "height": 8, "properties": [{"name": "hp", "type": "int", "value": 3}, {"name": "wood", "type": "bool", "value": true}]}})");
  qvtest::writeFile(folder.path() / "src/template.tmj", tinyMap(R"([{"type": "objectgroup", "objects": [
    {"id": 1, "template": "things/crate.tj", "x": 5, "y": 6, "properties": [{"name": "hp", "type": "int", "value": 9}]}]}])"));
  // 1100 columns of 16 pixels: wider than one chunk image (16384) can be.
  std::string wideCells;
  for (int c = 0; c < 1100; ++c) wideCells += std::string(c ? "," : "") + (c == 0 || c == 1099 ? "1" : c == 1024 ? "2" : "0");
  qvtest::writeFile(folder.path() / "src/wide.tmj",
                    R"({"orientation": "orthogonal", "width": 1100, "height": 1, "tilewidth": 16, "tileheight": 16,
    "tilesets": [{"firstgid": 1, "name": "grass", "image": "grass.png", "tilewidth": 16, "tileheight": 16, "columns": 4, "tilecount": 8}],
    "layers": [{"type": "tilelayer", "width": 1100, "height": 1, "data": [)" + wideCells + "]}]}");
  std::string hugeCells;
  for (int c = 0; c < 1000 * 1000; ++c) hugeCells += c ? ",1" : "1";
  for (const auto& [name, tile] : {std::pair<std::string, int>{"huge", 16}, {"fine", 1}})
    qvtest::writeFile(folder.path() / ("src/" + name + ".tmj"),
                      R"({"orientation": "orthogonal", "width": 1000, "height": 1000, "tilewidth": )" + std::to_string(tile) +
                          R"(, "tileheight": )" + std::to_string(tile) + R"(,
    "tilesets": [{"firstgid": 1, "name": "grass", "image": "grass.png", "tilewidth": 16, "tileheight": 16, "columns": 4, "tilecount": 8}],
    "layers": [{"type": "tilelayer", "width": 1000, "height": 1000, "data": [)" + hugeCells + "]}]}");
  qvtest::writeFile(folder.path() / "src/many.tmj",
                    tinyMap(R"([{"type": "tilelayer", "width": 2, "height": 2, "data": [32768, 65535, 1, 0]}])",
                            R"({"firstgid": 1, "name": "many", "image": "big.png", "tilewidth": 16, "tileheight": 16,
                                "columns": 256, "tilecount": 65536})"));
  // A collection whose tile 1 to 4 were deleted, as the last tileset: tile 5 keeps its id.
  qvtest::writeFile(folder.path() / "src/gap.tmj",
                    tinyMap(R"([{"type": "tilelayer", "width": 2, "height": 2, "data": [1, 14, 0, 9]}])",
                            R"({"firstgid": 1, "name": "grass", "image": "grass.png", "tilewidth": 16, "tileheight": 16,
                                "columns": 4, "tilecount": 8},
                               {"firstgid": 9, "name": "gapped", "columns": 0, "tilecount": 2, "tilewidth": 32, "tileheight": 32,
                                "tiles": [{"id": 0, "image": "barrel.png", "imagewidth": 24, "imageheight": 40},
                                          {"id": 5, "image": "crate.png", "imagewidth": 32, "imageheight": 32}]})"));
  // An ellipse that is no circle, turned a quarter about its position.
  qvtest::writeFile(folder.path() / "src/oval.tmj", tinyMap(R"([{"type": "objectgroup", "objects": [
    {"id": 1, "name": "oval", "x": 4, "y": 6, "width": 40, "height": 20, "rotation": 90, "ellipse": true}]}])"));
  const qvtest::PackResult packed = pack(R"([{"name": "offset", "source": "offset.tmj"}, {"name": "hidden", "source": "hidden.tmj"},
    {"name": "template", "source": "template.tmj"}, {"name": "wide", "source": "wide.tmj"}, {"name": "many", "source": "many.tmj"},
    {"name": "gap", "source": "gap.tmj"}, {"name": "oval", "source": "oval.tmj"}, {"name": "huge", "source": "huge.tmj"},
    {"name": "fine", "source": "fine.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  // 16,000 pixels a side at 16 bytes a pixel: packed, with the warning and the ways out.
  EXPECT_NE(packed.output.find("qvpack: WARNING: " + (folder.path() / "src/game.json").string() +
                               ": kinds.Map.resources[7].source: huge.tmj: its 64 chunk images take 3907 MB of video "
                               "memory (16 bytes a pixel), more than 1 GB; the game's start waits while they render. "
                               "Split it into several smaller maps, or give it fewer tile layers: each tile layer "
                               "renders images as large as the map.\n"),
            std::string::npos)
      << packed.output;
  EXPECT_EQ(packed.output.find("fine.tmj"), std::string::npos) << "16 MB of chunks: no warning";
  load({"offset", "hidden", "template", "wide", "many", "gap", "oval", "huge", "fine"});

  // The tileset's offset (y down in Tiled) moves the chunk with the layer's own offset.
  const qv::TileMap* offset = map("offset");
  ASSERT_NE(offset, nullptr);
  ASSERT_EQ(offset->layers[0].imageCount, 1);
  EXPECT_EQ(offset->images[0].x, 10 + 4);
  EXPECT_EQ(offset->images[0].y, -32);

  // Hidden layers keep their names and draw nothing: no grid, no image.
  const qv::TileMap* hidden = map("hidden");
  ASSERT_NE(hidden, nullptr);
  ASSERT_EQ(hidden->layerCount, 3);
  EXPECT_STREQ(hidden->layers[0].name, "secret");
  EXPECT_EQ(hidden->layers[0].imageCount, 0);
  EXPECT_STREQ(hidden->layers[1].name, "backdrop");
  EXPECT_EQ(hidden->layers[1].imageCount, 0) << "hidden by its group";
  ASSERT_EQ(hidden->gridCount, 1);
  EXPECT_EQ(hidden->grids[0].cells[0], 2u);
  EXPECT_EQ(hidden->layers[2].imageCount, 1);

  // The template gives name, class, size and properties; the object's own win.
  const qv::TileMap* fromTemplate = map("template");
  ASSERT_NE(fromTemplate, nullptr);
  ASSERT_EQ(fromTemplate->layers[0].objectCount, 1u);
  const qv::MapObject& crate = fromTemplate->objects[0];
  EXPECT_STREQ(crate.name, "crate");
  EXPECT_STREQ(crate.className, "Crate");
  EXPECT_EQ(crate.x, 5);
  EXPECT_EQ(crate.width, 8);
  EXPECT_EQ(crate.shapeCount, 1);
  ASSERT_EQ(crate.properties.count, 2);
  EXPECT_STREQ(crate.properties.names[0].name, "hp");
  EXPECT_EQ(crate.properties.values[0].integer, 9);
  EXPECT_STREQ(crate.properties.names[1].name, "wood");

  // Chunk images side by side, each of 2048 pixels (128 tiles) at most, the last one
  // holding what is left.
  const qv::TileMap* wide = map("wide");
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(wide->gridCount, 9);
  ASSERT_EQ(wide->layers[0].imageCount, 9);
  EXPECT_EQ(wide->grids[0].chunkWidth, 2048u);
  EXPECT_EQ(wide->grids[0].columns, 128);
  EXPECT_EQ(wide->grids[8].chunkWidth, (1100u - 1024) * 16);
  EXPECT_EQ(wide->grids[0].cells[0], 1u);
  EXPECT_EQ(wide->grids[8].cells[0], 2u);
  EXPECT_EQ(wide->grids[8].cells[1100 - 1024 - 1], 1u);
  EXPECT_EQ(wide->images[8].x, 16384);
  EXPECT_EQ(wide->images[8].y, 0);
  EXPECT_EQ(wide->images[1].x, 2048);

  // A layer of 1,000 x 1,000 tiles of 16 pixels (16,000 pixels a side, within the largest
  // image, but 4 GB as one chunk canvas) becomes pieces no device refuses, which cover it
  // exactly; 1-pixel tiles are cut by their count.
  for (const char* name : {"huge", "fine"}) {
    SCOPED_TRACE(name);
    const qv::TileMap* big = map(name);
    ASSERT_NE(big, nullptr);
    const uint32_t tile = big->tileWidth;
    uint64_t width = 0, height = 0, cells = 0;
    ASSERT_EQ(big->imageCount, big->gridCount);
    for (uint16_t i = 0; i < big->imageCount; ++i) {
      const qv::TileGrid& piece = big->grids[big->images[i].grid];
      EXPECT_LE(piece.chunkWidth, 2048u);
      EXPECT_LE(piece.chunkHeight, 2048u);
      EXPECT_LE(piece.columns, 256);
      EXPECT_LE(piece.rows, 256);
      // The 16-pixel tiles of "fine" pass its 1-pixel grid: the pieces along the layer's
      // right and top edges have their margin there; inside, the next piece draws them on.
      const uint32_t margin = tile == 1 ? 15 : 0;
      const bool right = big->images[i].x + piece.columns * tile == 1000.0 * tile;
      const bool top = big->images[i].y + piece.rows * tile == 1000.0 * tile;
      EXPECT_EQ(piece.chunkWidth, piece.columns * tile + (right ? margin : 0));
      EXPECT_EQ(piece.chunkHeight, piece.rows * tile + (top ? margin : 0));
      if (big->images[i].y == 0) width += piece.columns * tile;
      if (big->images[i].x == 0) height += piece.rows * tile;
      cells += uint64_t(piece.columns) * piece.rows;
    }
    EXPECT_EQ(width, 1000u * tile);
    EXPECT_EQ(height, 1000u * tile);
    EXPECT_EQ(cells, 1000u * 1000u);
  }
  EXPECT_EQ(map("huge")->gridCount, 8 * 8);
  EXPECT_EQ(map("fine")->gridCount, 4 * 4);

  // Ids from 0x8000 read back unsigned (a two-byte cell would turn them into flags).
  const qv::TileMap* many = map("many");
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->grids[0].cells[0], 0x8000u);
  EXPECT_EQ(many->grids[0].cells[1], 0xFFFFu);
  EXPECT_EQ(many->grids[0].cells[2], 1u);

  // The collection's ids run to its largest tile id, which Tiled draws.
  const qv::TileMap* gap = map("gap");
  ASSERT_NE(gap, nullptr);
  ASSERT_EQ(gap->tilesetCount, 2);
  EXPECT_EQ(gap->tilesets[1].lastId, 14u);
  EXPECT_EQ(gap->grids[0].cells[1], 14u);
  const qv::TilesetData* gapped = tileset("gapped");
  ASSERT_NE(gapped, nullptr);
  ASSERT_EQ(gapped->tiles.size(), 6u);
  EXPECT_EQ(gapped->tiles[5].image->canonicalName, "crate.png");

  // The ellipse becomes a counter-clockwise polygon on it, no edge straying half a pixel:
  // its centre (4 + 10, 6 + 20) in Tiled's space, 20 across and 40 high once turned.
  const qv::TileMap* oval = map("oval");
  ASSERT_NE(oval, nullptr);
  ASSERT_EQ(oval->objectCount, 1u);
  ASSERT_EQ(oval->objects[0].shapeCount, 1);
  const qv::MapShape& outline = oval->shapes[oval->objects[0].firstShape];
  EXPECT_EQ(outline.kind, qv::MAP_SHAPE_POLYGON);
  const int points = outline.count / 2;
  ASSERT_GE(points, 12);
  const double cx = 4 - 10, cy = 32 - (6 + 20);  // turned clockwise in Tiled's y-down space
  double area = 0;
  for (int i = 0; i < points; ++i) {
    const double* p = outline.coordinates + 2 * i;
    const double* q = outline.coordinates + 2 * ((i + 1) % points);
    area += p[0] * q[1] - q[0] * p[1];
    const double dx = (p[0] - cx) / 10, dy = (p[1] - cy) / 20;
    EXPECT_NEAR(dx * dx + dy * dy, 1, 1e-4) << "a point on the ellipse";
    // The edge's middle lies inside by less than half a pixel.
    const double mx = (p[0] + q[0]) / 2 - cx, my = (p[1] + q[1]) / 2 - cy;
    const double scale = std::sqrt((mx / 10) * (mx / 10) + (my / 20) * (my / 20));
    EXPECT_LT(std::hypot(mx, my) * (1 / scale - 1), 0.5);
  }
  EXPECT_NEAR(area / 2, M_PI * 10 * 20, M_PI * 10 * 20 * 0.05);
}

// An L-shaped polygon, as Tiled draws it (y down): an upright arm x 0..10 and a foot
// along the bottom x 0..30, y 20..30, the notch x 10..30, y 0..20 open. The engine makes
// each polygon as one Chipmunk polygon without decomposition: the map keeps the convex
// pieces that cover the L, and rays meet its real outline.
TEST_F(MapPackThreaded, AConcavePolygonBecomesConvexPiecesThatRaysMeetAtItsOutline) {
  qvtest::writeFile(folder.path() / "src/ell.tmj", tinyMap(R"([{"type": "objectgroup", "objects": [
    {"id": 1, "name": "ell", "x": 0, "y": 0, "polygon": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 20},
     {"x": 30, "y": 20}, {"x": 30, "y": 30}, {"x": 0, "y": 30}]}]}])"));
  const qvtest::PackResult packed = pack(R"([{"name": "ell", "source": "ell.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"ell"});
  const qv::TileMap* ell = map("ell");
  ASSERT_NE(ell, nullptr);
  ASSERT_EQ(ell->objectCount, 1u);
  const qv::MapObject& object = ell->objects[0];
  ASSERT_GE(object.shapeCount, 2);

  cpSpace* space = cpSpaceNew();
  cpBody* body = cpSpaceGetStaticBody(space);
  std::vector<cpShape*> made;
  for (uint16_t i = 0; i < object.shapeCount; ++i) {
    const qv::MapShape& piece = ell->shapes[object.firstShape + i];
    ASSERT_EQ(piece.kind, qv::MAP_SHAPE_POLYGON);
    const std::vector<cpVect> corners = pieceCorners(piece);
    // Convex and counter-clockwise, as Chipmunk's raw polygons must be.
    for (size_t k = 0; k < corners.size(); ++k) {
      const cpVect a = corners[k], b = corners[(k + 1) % corners.size()], c = corners[(k + 2) % corners.size()];
      EXPECT_GE((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0) << "piece " << i;
    }
    made.push_back(cpSpaceAddShape(space, cpPolyShapeNewRaw(body, int(corners.size()), corners.data(), 0)));
  }
  expectPiecesCoverTheOutline(ell, object, {cpv(0, 0), cpv(10, 0), cpv(10, 20), cpv(30, 20), cpv(30, 30), cpv(0, 30)});

  // The map is 32 pixels high: Tiled's y is 32 - y here.
  struct Ray {
    cpVect from, to;
    bool hits;
    cpVect at;
  } rays[] = {
      {cpv(20, 100), cpv(20, -100), true, cpv(20, 12)},    // down through the notch onto the foot
      {cpv(100, 20), cpv(-100, 20), true, cpv(10, 20)},    // level with the notch: the arm's side
      {cpv(100, 5), cpv(-100, 5), true, cpv(30, 5)},       // level with the foot: its end
      {cpv(-100, 28), cpv(100, 28), true, cpv(0, 28)},     // from the left onto the arm
      {cpv(12, 30), cpv(28, 14), false, cpv(0, 0)},        // inside the notch alone
      {cpv(40, 100), cpv(40, -100), false, cpv(0, 0)},     // past the foot's end
  };
  for (const Ray& ray : rays) {
    SCOPED_TRACE(std::to_string(ray.from.x) + "," + std::to_string(ray.from.y));
    cpSegmentQueryInfo info{};
    const bool hit = cpSpaceSegmentQueryFirst(space, ray.from, ray.to, 0, CP_SHAPE_FILTER_ALL, &info) != nullptr;
    EXPECT_EQ(hit, ray.hits);
    if (hit && ray.hits) {
      EXPECT_NEAR(info.point.x, ray.at.x, 1e-3);
      EXPECT_NEAR(info.point.y, ray.at.y, 1e-3);
    }
  }
  for (cpShape* shape : made) {
    cpSpaceRemoveShape(space, shape);
    cpShapeFree(shape);
  }
  cpSpaceFree(space);
}

// A layer of 130 x 260 tiles on a grid of 16 x 8 pixels, with a tile of 40 x 24 (a tree
// over two cells and three rows) in the last column of the upper-left piece and another
// in the layer's top row: pieces are placed by their tile columns in tile widths and their
// rows in tile heights, sized so that the tree fits within 2048 pixels. The tree in the
// top row passes the layer's top edge: its piece has a margin of 16 pixels there. The
// other passes into the piece to its right, which draws that part of it: no margin.
TEST_F(MapPackThreaded, PiecesOfOblongTilesSitAtTheirCellsSizedForTheLargestTile) {
  std::string cells;
  for (int i = 0; i < 130 * 260; ++i) cells += std::string(i ? "," : "") + (i == 130 * 3 + 125 || i == 10 ? "9" : i % 7 ? "0" : "1");
  qvtest::writeFile(folder.path() / "src/oblong.tmj",
                    R"({"orientation": "orthogonal", "width": 130, "height": 260, "tilewidth": 16, "tileheight": 8,
    "tilesets": [{"firstgid": 1, "name": "grass", "image": "grass.png", "tilewidth": 16, "tileheight": 8, "columns": 4, "tilecount": 8},
      {"firstgid": 9, "name": "trees", "columns": 0, "tilecount": 1, "tilewidth": 40, "tileheight": 24,
       "tiles": [{"id": 0, "image": "barrel.png", "imagewidth": 40, "imageheight": 24}]}],
    "layers": [{"type": "tilelayer", "width": 130, "height": 260, "data": [)" + cells + "]}]}");
  const qvtest::PackResult packed = pack(R"([{"name": "oblong", "source": "oblong.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"oblong"});
  const qv::TileMap* oblong = map("oblong");
  ASSERT_NE(oblong, nullptr);
  // (2048 - 24) / 16 = 126 columns, (2048 - 16) / 8 = 254 rows a piece; Tiled's rows from
  // the top, so the first row of pieces is the upper one.
  struct Piece {
    double x, y;
    uint32_t columns, rows, width, height;
  } pieces[] = {{0, 6 * 8, 126, 254, 126 * 16, 254 * 8 + 16},
                {126 * 16, 6 * 8, 4, 254, 4 * 16, 254 * 8},
                {0, 0, 126, 6, 126 * 16, 6 * 8},
                {126 * 16, 0, 4, 6, 4 * 16, 6 * 8}};
  ASSERT_EQ(oblong->imageCount, std::size(pieces));
  for (size_t i = 0; i < std::size(pieces); ++i) {
    SCOPED_TRACE(i);
    const qv::MapImage& image = oblong->images[i];
    const qv::TileGrid& grid = oblong->grids[image.grid];
    EXPECT_EQ(image.x, pieces[i].x);
    EXPECT_EQ(image.y, pieces[i].y);
    EXPECT_EQ(grid.columns, pieces[i].columns);
    EXPECT_EQ(grid.rows, pieces[i].rows);
    EXPECT_EQ(grid.chunkWidth, pieces[i].width);
    EXPECT_EQ(grid.chunkHeight, pieces[i].height);
  }
  // The tree (Tiled's column 125, row 3) is the upper-left piece's last column, its
  // rows counted from the bottom (right-down order: stored top row first).
  EXPECT_EQ(oblong->grids[0].cells[3 * 126 + 125], 9u);
}

// An L whose foot is 2 pixels thick: the cut leaves the foot as a piece of its own that a
// fast body passes through, and qvpack says so, naming the object and where the piece
// is, in Tiled's coordinates; the map still packs. So is the cap of a T drawn 3 pixels
// thick. The thick L says nothing.
TEST_F(MapPackThreaded, AThinPieceOfAConcavePolygonIsWarnedAboutByItsObject) {
  qvtest::writeFile(folder.path() / "src/thin.tmj", tinyMap(R"([{"type": "objectgroup", "objects": [
    {"id": 1, "name": "thick", "x": 0, "y": 0, "polygon": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 20},
     {"x": 30, "y": 20}, {"x": 30, "y": 30}, {"x": 0, "y": 30}]},
    {"id": 2, "name": "shelf", "x": 100, "y": 0, "polygon": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 28},
     {"x": 30, "y": 28}, {"x": 30, "y": 30}, {"x": 0, "y": 30}]},
    {"id": 3, "name": "cap", "x": 200, "y": 0, "polygon": [{"x": 0, "y": 0}, {"x": 60, "y": 0}, {"x": 60, "y": 3},
     {"x": 40, "y": 3}, {"x": 40, "y": 30}, {"x": 20, "y": 30}, {"x": 20, "y": 3}, {"x": 0, "y": 3}]}]}])"));
  const qvtest::PackResult packed = pack(R"([{"name": "thin", "source": "thin.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_NE(packed.output.find("qvpack: WARNING: " + (folder.path() / "src/game.json").string() +
                               ": kinds.Map.resources[0].source: thin.tmj: layers[0].objects[1].polygon: the polygon "
                               "'shelf' is cut into convex pieces for physics, and the one around (116, 29) is 2.0 "
                               "pixels thick: a body moving more than its half size plus 1.0 pixels a step passes "
                               "through it. Move the corners that make it further apart, or draw that part as an object "
                               "of its own.\n"),
            std::string::npos)
      << packed.output;
  // A T whose cap is 3 pixels thick: the cap is a piece of its own, as thin as it is drawn.
  EXPECT_NE(packed.output.find("layers[0].objects[2].polygon: the polygon 'cap' is cut into convex pieces for physics, "
                               "and the one around (230, 2) is 3.0 pixels thick"),
            std::string::npos)
      << packed.output;
  size_t warnings = 0;
  for (size_t at = packed.output.find("WARNING"); at != std::string::npos; at = packed.output.find("WARNING", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << "none of the thick L: " << packed.output;
}

// Outlines as Tiled and other tools write them: a doubled point (a double click), a ring
// closed by repeating its first point, points every grid step along straight edges, the
// same turned, a point off its edge by rounding only, and an L with the first three. What they add is dropped before the outline is
// judged and cut: each packs, a convex one as one piece of its real corners alone, an L
// as two pieces that cover it.
TEST_F(MapPackThreaded, DoubledClosingAndCollinearPointsAreDroppedBeforeAnOutlineIsCut) {
  struct Row {
    const char* name;
    const char* points;
    double rotation;
    int pieces;  // at most
    std::vector<cpVect> corners;  // the outline's real corners (Tiled's space)
    double area;  // of the one piece
  } rows[] = {
      {"doubled", R"({"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 10}, {"x": 0, "y": 10})", 0, 1,
       {cpv(0, 0), cpv(10, 0), cpv(10, 10), cpv(0, 10)}, 100},
      {"closed", R"({"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 10}, {"x": 0, "y": 10}, {"x": 0, "y": 0})", 0, 1,
       {cpv(0, 0), cpv(10, 0), cpv(10, 10), cpv(0, 10)}, 100},
      {"gridded", R"({"x": 0, "y": 0}, {"x": 2, "y": 0}, {"x": 4, "y": 0}, {"x": 6, "y": 0}, {"x": 8, "y": 0},
        {"x": 10, "y": 0}, {"x": 10, "y": 5}, {"x": 10, "y": 10}, {"x": 5, "y": 10}, {"x": 0, "y": 10})", 0, 1,
       {cpv(0, 0), cpv(10, 0), cpv(10, 10), cpv(0, 10)}, 100},
      {"turned", R"({"x": 0, "y": 0}, {"x": 2, "y": 0}, {"x": 4, "y": 0}, {"x": 6, "y": 0}, {"x": 8, "y": 0},
        {"x": 10, "y": 0}, {"x": 10, "y": 10}, {"x": 0, "y": 10})", 30, 1, {}, 100},
      // A slanted top with a point at its third, resized by 2% in Tiled: 3.06 x 1.02 is off
      // the line from 0, 0 to 9.18, 3.06 by rounding alone (the turn there is 1e-15, not 0).
      {"resized", R"({"x": 0, "y": 0}, {"x": 3.06, "y": 1.02}, {"x": 9.18, "y": 3.06}, {"x": 9.18, "y": 10.2},
        {"x": 0, "y": 10.2})", 0, 1, {}, 9.18 * 10.2 - 9.18 * 3.06 / 2},
      {"ell", R"({"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 10}, {"x": 10, "y": 20}, {"x": 10, "y": 20},
        {"x": 20, "y": 20}, {"x": 30, "y": 20}, {"x": 30, "y": 30}, {"x": 15, "y": 30}, {"x": 0, "y": 30},
        {"x": 0, "y": 15}, {"x": 0, "y": 0})", 0, 2,
       {cpv(0, 0), cpv(10, 0), cpv(10, 20), cpv(30, 20), cpv(30, 30), cpv(0, 30)}, 500},
      // Its reflex corner is plain here, so the doubled point shows as edges that meet.
      {"ellDoubledFoot", R"({"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 20}, {"x": 30, "y": 20},
        {"x": 30, "y": 30}, {"x": 30, "y": 30}, {"x": 0, "y": 30})", 0, 2,
       {cpv(0, 0), cpv(10, 0), cpv(10, 20), cpv(30, 20), cpv(30, 30), cpv(0, 30)}, 500},
  };
  std::string objects;
  int id = 1;
  for (const Row& row : rows)
    objects += std::string(objects.empty() ? "" : ", ") + R"({"id": )" + std::to_string(id++) + R"(, "name": ")" + row.name +
               R"(", "x": 0, "y": 0, "rotation": )" + std::to_string(row.rotation) + R"(, "polygon": [)" + row.points + "]}";
  qvtest::writeFile(folder.path() / "src/outlines.tmj", tinyMap(R"([{"type": "objectgroup", "objects": [)" + objects + "]}]"));
  const qvtest::PackResult packed = pack(R"([{"name": "outlines", "source": "outlines.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"outlines"});
  const qv::TileMap* outlines = map("outlines");
  ASSERT_NE(outlines, nullptr);
  ASSERT_EQ(outlines->objectCount, std::size(rows));
  for (size_t r = 0; r < std::size(rows); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    const qv::MapObject& object = outlines->objects[r];
    EXPECT_GE(object.shapeCount, 1);
    EXPECT_LE(object.shapeCount, row.pieces);
    if (row.pieces > 1) {
      expectPiecesCoverTheOutline(outlines, object, row.corners);
      continue;
    }
    const qv::MapShape& piece = outlines->shapes[object.firstShape];
    ASSERT_EQ(piece.kind, qv::MAP_SHAPE_POLYGON);
    const std::vector<cpVect> corners = pieceCorners(piece);
    EXPECT_EQ(corners.size(), 4u);
    double area = 0;
    for (size_t k = 0; k < corners.size(); ++k) {
      const cpVect p = corners[k], q = corners[(k + 1) % corners.size()];
      area += (p.x * q.y - q.x * p.y) / 2;
      // The map is 32 pixels high: Tiled's y is 32 - y here.
      if (row.corners.empty()) continue;
      bool known = false;
      for (const cpVect& corner : row.corners) known = known || (p.x == corner.x && 32 - p.y == corner.y);
      EXPECT_TRUE(known) << "the corner " << p.x << ", " << 32 - p.y;
    }
    EXPECT_NEAR(area, row.area, 1e-3);
  }
}

// A floor 400 x 40 snapped to Tiled's 16-pixel grid (a point every cell along its top)
// and concave (an arch under it), beside the same floor as one rectangle: a frictionless
// box pushed along either slides on to its far part, at the speed it was given.
TEST_F(MapPackThreaded, ABoxSlidesAlongAGridSnappedFloorAsAlongARectangle) {
  std::string top;
  for (int x = 0; x <= 400; x += 16) top += R"({"x": )" + std::to_string(x) + R"(, "y": 0}, )";
  qvtest::writeFile(folder.path() / "src/floors.tmj", tinyMap(R"([{"type": "objectgroup", "objects": [
    {"id": 1, "name": "snapped", "x": 0, "y": 0, "polygon": [)" + top + R"({"x": 400, "y": 40}, {"x": 240, "y": 40},
      {"x": 240, "y": 20}, {"x": 160, "y": 20}, {"x": 160, "y": 40}, {"x": 0, "y": 40}]},
    {"id": 2, "name": "slab", "x": 0, "y": 0, "width": 400, "height": 40}]}])"));
  const qvtest::PackResult packed = pack(R"([{"name": "floors", "source": "floors.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"floors"});
  qv::Resource* record = qv::findOrCreateResource("Map", "floors");
  for (uint32_t object : {0u, 1u}) {
    SCOPED_TRACE(object == 0 ? "snapped" : "slab");
    cpSpace* space = qvtest::newEngineSpace();
    std::vector<qv::MapObjectShapes> floor;
    ASSERT_TRUE(qv::makeMapObjectShapes(record, object, cpSpaceGetStaticBody(space), floor));
    ASSERT_EQ(floor.size(), 1u);
    for (cpShape* shape : floor[0].shapes) {
      cpShapeSetFriction(shape, 0);
      cpSpaceAddShape(space, shape);
    }
    // The floor's top is at y 32 (the map is 32 pixels high); the box rests on it.
    cpBody* box = cpSpaceAddBody(space, cpBodyNew(1, cpMomentForBox(1, 8, 8)));
    cpBodySetPosition(box, cpv(12, 32 + 4));
    cpShape* boxShape = cpSpaceAddShape(space, cpBoxShapeNew(box, 8, 8, 0));
    cpShapeSetFriction(boxShape, 0);
    for (int i = 0; i < 60; ++i) cpSpaceStep(space, 1);
    cpBodySetVelocity(box, cpv(1, cpBodyGetVelocity(box).y));
    // 300 steps at a pixel a step: from x 12 to 312, past every grid point but the last.
    for (int i = 0; i < 300; ++i) cpSpaceStep(space, 1);
    EXPECT_NEAR(cpBodyGetPosition(box).x, 312, 4);
    EXPECT_NEAR(cpBodyGetVelocity(box).x, 1, 0.02);
    EXPECT_NEAR(cpBodyGetPosition(box).y, 36, 1) << "on the floor";
    cpSpaceRemoveShape(space, boxShape);
    cpShapeFree(boxShape);
    cpSpaceRemoveBody(space, box);
    cpBodyFree(box);
    for (cpShape* shape : floor[0].shapes) {
      cpSpaceRemoveShape(space, shape);
      cpShapeFree(shape);
    }
    cpSpaceFree(space);
  }
}


// A platformer's ground as one Tiled polygon on a 16-pixel grid, 3008 pixels long and 40
// deep (Tiled's y down from its top at 0): a flat run, a hill, a valley whose floor dips
// the whole strip, steps, a ramp back down, and the flat again. The outline as Tiled
// draws it.
std::vector<cpVect> platformGround() {
  return {{0, 0},       {320, 0},     {480, -64},   {640, 0},     {960, 0},     {1008, 32},   {1104, 32},
                   {1152, 0},    {1440, 0},    {1440, -16},  {1536, -16},  {1536, -32},  {1632, -32},  {1632, -48},
                   {1760, -48},  {2240, 0},    {3008, 0},    {3008, 40},   {1152, 40},   {1104, 72},   {1008, 72},
                   {960, 40},    {0, 40}};
}

// Balls of radius 6 dropped onto the concave ground at 12 to 24 pixels a step (a fall of
// 430 to 1730 pixels at the default gravity), at 101 places along it and at different
// heights, so that they meet the top at every depth a step can take them: each comes to
// rest on the surface, as it does on a convex outline, whether qvpack cut the ground or
// the engine. Pieces of the cut that were thin under the top, or whose nearest edge under
// the top was an inner one, pushed a body sinking into them down and out through the
// ground's inside.
TEST_F(MapPackThreaded, BallsDroppedFastOntoAConcaveGroundRestOnItsSurface) {
  const std::vector<cpVect> ground = platformGround();
  std::string points;
  for (const cpVect& p : ground)
    points += std::string(points.empty() ? "" : ", ") + R"({"x": )" + std::to_string(int(p.x)) + R"(, "y": )" +
              std::to_string(int(p.y)) + "}";
  qvtest::writeFile(folder.path() / "src/ground.tmj", tinyMap(R"([{"type": "objectgroup", "objects": [
    {"id": 1, "name": "ground", "x": 0, "y": 0, "polygon": [)" + points + "]}]}]"));
  const qvtest::PackResult packed = pack(R"([{"name": "ground", "source": "ground.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_EQ(packed.output.find("WARNING"), std::string::npos) << packed.output;
  load({"ground"});
  qv::Resource* record = qv::findOrCreateResource("Map", "ground");
  // The map is 32 pixels high: the engine's y is 32 - Tiled's.
  std::vector<cpVect> outline;
  for (const cpVect& p : ground) outline.push_back(cpv(p.x, 32 - p.y));
  constexpr double radius = 6;
  // The ground as qvpack cuts it, and as the engine cuts the same outline given as a
  // script's SHAPE_POLYGON.
  for (const bool engineCut : {false, true})
  for (double speed : {12.0, 16.0, 20.0, 24.0}) {
    SCOPED_TRACE(std::string(engineCut ? "the engine's cut" : "qvpack's cut") + " at " + std::to_string(int(speed)) +
                 " pixels a step");
    cpSpace* space = qvtest::newEngineSpace();
    std::vector<qv::MapObjectShapes> made(1);
    if (engineCut) {
      qv::decomposePolygon(cpSpaceGetStaticBody(space), uint32_t(outline.size()), outline.data(), 0, made[0].shapes);
    } else {
      made.clear();
      ASSERT_TRUE(qv::makeMapObjectShapes(record, 0, cpSpaceGetStaticBody(space), made));
    }
    ASSERT_EQ(made.size(), 1u);
    ASSERT_GT(made[0].shapes.size(), 1u);
    for (cpShape* shape : made[0].shapes) {
      cpShapeSetFriction(shape, 1);
      cpSpaceAddShape(space, shape);
    }
    std::vector<cpBody*> balls;
    std::vector<cpShape*> ballShapes;
    for (int i = 0; i < 101; ++i) {
      const double x = 20 + i * 29.6;
      // Neither turning nor sliding (friction 1 on slopes below 45 degrees), so that it
      // rests where it lands.
      cpBody* ball = cpSpaceAddBody(space, cpBodyNew(1, INFINITY));
      // From 100 pixels over the highest point, and a different part of a step lower for
      // each ball: the last step before the surface ends at every depth under it.
      cpBodySetPosition(ball, cpv(x, 32 + 64 + 100 - std::fmod(i * 7.3, speed)));
      cpBodySetVelocity(ball, cpv(0, -speed));
      cpShape* shape = cpSpaceAddShape(space, cpCircleShapeNew(ball, radius, cpvzero));
      cpShapeSetFilter(shape, cpShapeFilterNew(1, CP_ALL_CATEGORIES, CP_ALL_CATEGORIES));  // balls pass each other
      cpShapeSetFriction(shape, 1);
      balls.push_back(ball);
      ballShapes.push_back(shape);
    }
    for (int step = 0; step < 60; ++step) cpSpaceStep(space, 1);
    int sunk = 0;
    for (size_t i = 0; i < balls.size(); ++i) {
      const cpVect at = cpBodyGetPosition(balls[i]);
      const double distance = distanceToOutline(outline, at);
      const bool resting = !insideOutline(outline, at) && distance > radius - 1.5 && distance < radius + 1.5;
      if (!resting) ++sunk;
      EXPECT_TRUE(resting) << "ball " << i << " dropped at x " << 20 + i * 29.6 << " ends at " << at.x << ", " << at.y
                           << (insideOutline(outline, at) ? " inside" : " outside") << ", " << distance
                           << " from the outline";
    }
    EXPECT_EQ(sunk, 0);
    for (size_t i = 0; i < balls.size(); ++i) {
      cpSpaceRemoveShape(space, ballShapes[i]);
      cpShapeFree(ballShapes[i]);
      cpSpaceRemoveBody(space, balls[i]);
      cpBodyFree(balls[i]);
    }
    for (cpShape* shape : made[0].shapes) {
      cpSpaceRemoveShape(space, shape);
      cpShapeFree(shape);
    }
    cpSpaceFree(space);
  }
}

// Ground whose underside turns inward, as one Tiled polygon each (y up here, the top at
// 100; Tiled's y is 100 - y): a T, an island with a stepped bottom, one with a notch, a
// cave mouth, a ledge, a platform with a step under it, an arch of two depths, a valley
// whose floor dips the bottom, a hill, the grid-snapped floor over an arch, and a
// rectangle.
struct GroundRow {
  const char* name;
  std::vector<cpVect> outline;
  bool flat;  // the top is one straight edge
};
std::vector<GroundRow> inwardGround() {
  return {
      {"rectangle", {{0, 0}, {400, 0}, {400, 100}, {0, 100}}, true},
      {"T", {{380, 0}, {420, 0}, {420, 80}, {600, 80}, {600, 100}, {200, 100}, {200, 80}, {380, 80}}, true},
      {"island", {{100, 60}, {180, 60}, {180, 40}, {300, 40}, {300, 20}, {320, 20}, {320, 50}, {420, 50}, {420, 70},
                  {500, 70}, {500, 100}, {100, 100}}, true},
      {"notched", {{100, 46}, {180, 46}, {180, 80}, {220, 80}, {220, 46}, {300, 46}, {300, 100}, {100, 100}}, true},
      {"cave", {{0, 0}, {400, 0}, {400, 40}, {300, 40}, {300, 70}, {400, 70}, {400, 100}, {0, 100}}, true},
      {"ledge", {{0, 0}, {400, 0}, {400, 60}, {500, 60}, {500, 100}, {0, 100}}, true},
      {"step", {{0, 60}, {200, 60}, {200, 80}, {400, 80}, {400, 100}, {0, 100}}, true},
      {"arch", {{0, 0}, {100, 0}, {100, 60}, {200, 60}, {200, 80}, {300, 80}, {300, 0}, {400, 0}, {400, 100}, {0, 100}}, true},
      {"valley", {{0, 60}, {200, 60}, {280, 30}, {360, 30}, {440, 60}, {640, 60}, {640, 100}, {440, 100}, {360, 70},
                  {280, 70}, {200, 100}, {0, 100}}, false},
      {"hill", {{0, 60}, {640, 60}, {640, 100}, {440, 100}, {360, 130}, {280, 100}, {0, 100}}, false},
      {"snapped", {{0, 60}, {160, 60}, {160, 80}, {240, 80}, {240, 60}, {400, 60}, {400, 100}, {384, 100}, {368, 100},
                   {352, 100}, {336, 100}, {320, 100}, {304, 100}, {288, 100}, {272, 100}, {256, 100}, {240, 100},
                   {224, 100}, {208, 100}, {192, 100}, {176, 100}, {160, 100}, {144, 100}, {128, 100}, {112, 100},
                   {96, 100}, {80, 100}, {64, 100}, {48, 100}, {32, 100}, {16, 100}, {0, 100}}, true},
  };
}

// How deep the ground is at x: from the highest edge over x down to the next one.
double groundDepthAt(const std::vector<cpVect>& outline, double x) {
  std::vector<double> edges;
  for (size_t i = 0; i < outline.size(); ++i) {
    const cpVect a = outline[i], b = outline[(i + 1) % outline.size()];
    if (std::min(a.x, b.x) <= x && x < std::max(a.x, b.x)) edges.push_back(a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x));
  }
  std::sort(edges.begin(), edges.end(), std::greater<>());
  return edges.size() < 2 ? 0 : edges[0] - edges[1];
}

// The highest point of an outline's edges at x.
double topOf(const std::vector<cpVect>& outline, double x) {
  double top = -INFINITY;
  for (size_t i = 0; i < outline.size(); ++i) {
    const cpVect a = outline[i], b = outline[(i + 1) % outline.size()];
    if (std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x))
      top = std::max(top, a.x == b.x ? std::max(a.y, b.y) : a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x));
  }
  return top;
}

// A 12 x 12 box on the ground from one end toward the other, placed on it or dropped
// onto it from 40 pixels: with friction 0.8, driven as a player is (a force that brings
// it to the wanted speed at the next step), or frictionless and pushed once. How far it
// got, and its least speed and greatest fall or rise on the way.
struct Walk {
  double reached, slowest, bounce;
};
Walk walkAcross(cpSpace* space, double from, double to, double top, double speed, bool dropped, bool driven) {
  cpBody* box = cpSpaceAddBody(space, cpBodyNew(1, cpMomentForBox(1, 12, 12)));
  cpBodySetPosition(box, cpv(from, top + 6 + (dropped ? 40 : 0.05)));
  cpShape* shape = cpSpaceAddShape(space, cpBoxShapeNew(box, 12, 12, 0));
  cpShapeSetFriction(shape, driven ? 0.8 : 0);
  for (int i = 0; i < 40; ++i) cpSpaceStep(space, 1);
  const double way = to > from ? 1 : -1;
  if (!driven) cpBodySetVelocity(box, cpv(way * speed, cpBodyGetVelocity(box).y));
  Walk walk{0, INFINITY, 0};
  const int steps = int(std::abs(to - from) / speed * 1.5) + 100;
  for (int i = 0; i < steps && walk.reached < std::abs(to - from); ++i) {
    if (driven) cpBodyApplyForceAtWorldPoint(box, cpv((way * speed - cpBodyGetVelocity(box).x) * 1, 0), cpBodyGetPosition(box));
    cpSpaceStep(space, 1);
    walk.reached = (cpBodyGetPosition(box).x - from) * way;
    if (i < 5) continue;
    walk.slowest = std::min(walk.slowest, cpBodyGetVelocity(box).x * way);
    walk.bounce = std::max(walk.bounce, std::abs(cpBodyGetVelocity(box).y));
  }
  cpSpaceRemoveShape(space, shape);
  cpShapeFree(shape);
  cpSpaceRemoveBody(space, box);
  cpBodyFree(box);
  return walk;
}

// Each ground of the table packed and made as the engine makes it. No corner of a piece
// lies inside an edge of the outline that a body walks along (one that faces up); a box
// walks each top end to end both ways, placed on it and landed on it, as a player is
// driven, and a frictionless box slides across a flat top at 1 to 8 pixels a step
// without losing speed or jumping, as on a rectangle. Balls and boxes dropped along the
// top at up to the fast-body rule's limit for the piece they land on (half their size
// plus half its depth there) come to rest on the top.
TEST_F(MapPackThreaded, GroundWhoseUndersideTurnsInwardIsWalkedAndHeldAsARectangleIs) {
  const std::vector<GroundRow> rows = inwardGround();
  std::string objects;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string points;
    for (const cpVect& p : rows[r].outline)
      points += std::string(points.empty() ? "" : ", ") + R"({"x": )" + std::to_string(int(p.x)) + R"(, "y": )" +
                std::to_string(int(100 - p.y)) + "}";
    objects += std::string(r ? ", " : "") + R"({"id": )" + std::to_string(r + 1) + R"(, "name": ")" + rows[r].name +
               R"(", "x": 0, "y": 0, "polygon": [)" + points + "]}";
  }
  qvtest::writeFile(folder.path() / "src/grounds.tmj", tinyMap(R"([{"type": "objectgroup", "objects": [)" + objects + "]}]"));
  const qvtest::PackResult packed = pack(R"([{"name": "grounds", "source": "grounds.tmj"}])");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  load({"grounds"});
  qv::Resource* record = qv::findOrCreateResource("Map", "grounds");
  const qv::TileMap* grounds = map("grounds");
  ASSERT_NE(grounds, nullptr);
  for (size_t r = 0; r < rows.size(); ++r) {
    const GroundRow& row = rows[r];
    SCOPED_TRACE(row.name);
    // The map is 32 pixels high: the engine's y is 32 - Tiled's, so y - 68 here.
    std::vector<cpVect> outline;
    for (const cpVect& p : row.outline) outline.push_back(cpv(p.x, p.y - 68));
    const qv::MapObject& object = grounds->objects[r];
    expectPiecesCoverTheOutline(grounds, object, [&] {
      std::vector<cpVect> tiled;
      for (const cpVect& p : row.outline) tiled.push_back(cpv(p.x, 100 - p.y));
      return tiled;
    }());
    std::vector<std::vector<cpVect>> pieces;
    for (uint16_t i = 0; i < object.shapeCount; ++i) pieces.push_back(pieceCorners(grounds->shapes[object.firstShape + i]));
    for (const std::vector<cpVect>& piece : pieces)
      for (const cpVect& c : piece)
        for (size_t i = 0; i < outline.size(); ++i) {
          const cpVect a = outline[i], b = outline[(i + 1) % outline.size()];
          if (b.x >= a.x || cpveql(c, a) || cpveql(c, b)) continue;  // only tops (edges running left)
          const double along = cpvdot(cpvsub(c, a), cpvsub(b, a)) / cpvlengthsq(cpvsub(b, a));
          const double off = std::abs(cpvcross(cpvsub(b, a), cpvsub(c, a))) / cpvlength(cpvsub(b, a));
          EXPECT_FALSE(along > 0 && along < 1 && off < 1) << "a piece's corner " << c.x << ", " << c.y + 68
                                                            << " lies on the top";
        }
    // The ground with the engine's friction for shapes; each body walks or drops alone.
    cpSpace* space = qvtest::newEngineSpace();
    std::vector<qv::MapObjectShapes> made;
    ASSERT_TRUE(qv::makeMapObjectShapes(record, uint32_t(r), cpSpaceGetStaticBody(space), made));
    ASSERT_EQ(made.size(), 1u);
    const std::vector<cpShape*>& ground = made[0].shapes;
    for (cpShape* shape : ground) {
      cpShapeSetFriction(shape, 0.2);
      cpSpaceAddShape(space, shape);
    }
    double left = INFINITY, right = -INFINITY;
    for (const cpVect& p : outline) left = std::min(left, p.x), right = std::max(right, p.x);
    for (const int way : {1, -1}) {
      const double from = way > 0 ? left + 8 : right - 8, to = way > 0 ? right - 8 : left + 8;
      for (const double speed : {2.0, 4.0})
        for (const bool dropped : {false, true}) {
          const Walk walk = walkAcross(space, from, to, topOf(outline, from), speed, dropped, true);
          EXPECT_GE(walk.reached, std::abs(to - from)) << "walking " << (way > 0 ? "right" : "left") << " at " << speed
                                                       << (dropped ? " after a drop" : "") << ": stops at "
                                                       << from + way * walk.reached;
        }
      if (!row.flat) continue;
      for (const double speed : {1.0, 2.0, 4.0, 8.0}) {
        const Walk walk = walkAcross(space, from, to, topOf(outline, from), speed, false, false);
        EXPECT_GE(walk.reached, std::abs(to - from)) << "sliding " << (way > 0 ? "right" : "left") << " at " << speed;
        EXPECT_GE(walk.slowest, 0.9 * speed) << "sliding " << (way > 0 ? "right" : "left") << " at " << speed;
        EXPECT_LE(walk.bounce, 0.5) << "sliding " << (way > 0 ? "right" : "left") << " at " << speed;
      }
    }
    // Drops, away from the ends of the top, where a body may slide off as it does off a
    // rectangle.
    int sunk = 0, dropped = 0;
    for (double x = left + 10; x <= right - 10; x += (right - left) / 41) {
      const double top = topOf(outline, x);
      // The ground's depth under the body: from the top down to the first edge under it.
      double depth = INFINITY;
      for (const double under : {x - 6, x, x + 6}) depth = std::min(depth, groundDepthAt(outline, under));
      const double limit = 6 + depth / 2 - 0.5;
      std::vector<double> speeds;
      for (double speed = 4; speed < limit; speed += 4) speeds.push_back(speed);
      speeds.push_back(limit);
      for (const double speed : speeds) {
        if (topOf(outline, x - speed - 8) < top - speed - 8 || topOf(outline, x + speed + 8) < top - speed - 8 ||
            x - speed - 8 < left || x + speed + 8 > right)
          continue;
        for (const bool ball : {true, false}) {
          cpBody* body = cpSpaceAddBody(space, cpBodyNew(1, INFINITY));
          // A different part of a step over the top for each drop, so that the last step
          // before it ends at every depth.
          cpBodySetPosition(body, cpv(x, top + 6 + std::fmod(x * 7.3, speed)));
          cpBodySetVelocity(body, cpv(0, -speed));
          cpShape* shape = cpSpaceAddShape(space, ball ? cpCircleShapeNew(body, 6, cpvzero) : cpBoxShapeNew(body, 12, 12, 0));
          cpShapeSetFriction(shape, 1);
          for (int i = 0; i < 60; ++i) cpSpaceStep(space, 1);
          const cpVect at = cpBodyGetPosition(body);
          ++dropped;
          // A box that does not turn stands on a slope by a corner, higher than on a flat.
          const double distance = distanceToOutline(outline, at);
          if (insideOutline(outline, at) || distance < 4.5 || distance > (ball ? 7.5 : 6 * std::sqrt(2.0) + 1.5)) {
            ++sunk;
            ADD_FAILURE() << (ball ? "a ball" : "a box") << " dropped at x " << x << ", " << speed
                          << " pixels a step, onto ground " << depth << " deep, ends " << at.y - topOf(outline, at.x) - 6
                          << " from resting on the top";
          }
          cpSpaceRemoveShape(space, shape);
          cpShapeFree(shape);
          cpSpaceRemoveBody(space, body);
          cpBodyFree(body);
        }
      }
    }
    EXPECT_GT(dropped, 20);
    EXPECT_EQ(sunk, 0);
    for (cpShape* shape : ground) {
      cpSpaceRemoveShape(space, shape);
      cpShapeFree(shape);
    }
    cpSpaceFree(space);
  }
}

}  // namespace
