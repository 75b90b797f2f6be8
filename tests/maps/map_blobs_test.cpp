#include <gtest/gtest.h>

#include "maps/lua_maps.h"
#include "maps/map_test_support.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/lua_script_kind.h"
#include "resources/resource_loading.h"
#include "resources/script_file.h"
#include "resources/script_kind.h"
#include "script/blobs.h"
#include "script/call_queue.h"
#include "script/lua_blobs.h"
#include "script/lua_state.h"
#include "support/log_capture.h"

namespace {

// Map blobs of a map loaded from a folder game source, with class Scripts whose Setup
// records the order the blobs were made in; the test thread plays the game thread.
class MapBlobsThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::resetScriptHookState();
    qvtest::writeMapFile(folder.path(), "world", qvtest::worldMap());
    for (const char* script : {"World", "Crowd", "Door"})
      writeScript(script, "function Self:Setup() made[#made + 1] = self.class end");
    ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
    qv::registerScriptKind();
    qv::registerMapKinds();
    qv::startResourceLoaders(2);
    L = qv::createLuaState();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    qv::registerResourceGlobals(L);
    qv::registerScriptKindGlobals(L);
    qv::registerBlobApi(L);
    qv::registerMapApi(L);
    for (const char* name : {"world", "world{\"renderChunks\":false}", "nowhere"}) {
      qv::pushResourceHandle(L, qv::findOrCreateResource("Map", name));
      lua_setglobal(L, name[5] == '{' ? "plain" : name);
    }
    ASSERT_TRUE(qvtest::settleResources());
    ASSERT_EQ(run("made = {}"), "");
  }
  void TearDown() override {
    qv::forgetActiveBlobList();
    qv::closeLuaState();
    qv::stopResourceSystem();
    qv::unmountGameSources();
    qv::resetScriptHookState();
  }
  void writeScript(const std::string& name, const std::string& chunk) {
    auto* writer = new qv::MemoryWriter;
    qv::BinaryStream out(writer);
    ASSERT_TRUE(qv::writeScriptFile(out, {}, chunk));
    qvtest::writeFile(folder.path() / qv::hashResourceKey(std::string(qv::scriptKeyPrefix) + name), writer->text());
  }
  std::string run(const std::string& code) {
    // Named as a game script is, so errors begin with "test:<line>:".
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", nullptr) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return error;
    }
    return "";
  }
  // The value of a Lua expression as text.
  std::string value(const std::string& expression) {
    std::string code = "return tostring(" + expression + ")";
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return "error: " + error;
    }
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
  }
  void expectAll(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [expression, expected] : cases) EXPECT_EQ(value(expression), expected) << expression;
  }

  qvtest::TempFolder folder;
  lua_State* L = nullptr;
};

TEST_F(MapBlobsThreaded, DefaultsBuildLayersObjectsLookupsAndFixedKeysOverProperties) {
  qvtest::LogCapture log;
  ASSERT_EQ(run("b = makeMapBlob(world)"), "");
  expectAll({
      {"b.width", "40.0"},  // the fixed key wins over the property "width"
      {"b.height", "23.0"},
      {"b.numLayers", "4"},
      {"b.class", "World"},
      {"b.title", "level one"},
      {"#b.layers", "3"},  // the unnamed, class-less layer is left out
      {"b.layers[1].name", "actors"},
      {"b.layers[1].class", "Crowd"},
      {"b.layers[1].id", "0"},
      {"b.layers[1].speed", "2"},
      {"b.layers[1].numObjects", "3"},
      {"#b.layers[1].objects", "2"},  // the unnamed, class-less object is left out
      {"b.layers[1].door.class", "Door"},
      {"b.layers[1].door.x", "16.0"},
      {"b.layers[1].door.width", "16.0"},
      {"b.layers[1].door.shapeData", "nil"},
      {"b.layers[1].hero.class", "nil"},
      {"b.hero == b.layers[1].hero", "true"},          // an object reference
      {"b.layers[1].hero.target == b.layers[1].door", "true"},
      {"b.objectFromID[0] == b.layers[1].door", "true"},
      {"b.objectFromID[2]", "nil"},
      {"b.a == b.layers[3]", "true"},                  // the second layer named "a" wins
      {"b.layers[2].id", "1"},
      {"#b.layers[2].images", "2"},
      {"b.layers[2].images[1].numCols", "2"},
      {"type(b.layers[2].images[1].tileView)", "table"},
      {"b.layers[2].images[2].x", "5.0"},
      {"b.layers[2].images[2].numCols", "nil"},
      {"type(b.layers[2].images[2].image)", "userdata"},
      {"isFile(b.pic)", "true"},    // a ref the map does not link: a File handle
      {"isFile(b.music)", "false"}, // a linked one: a counted handle
      {"b.layerIDFromName", "nil"},
      {"table.concat(made, ',')", "Door,Crowd,World"},  // objects, their layer, the map last
      {"type(b._RSRFNM)", "userdata"},  // the map's own script blob
      // A class that names no Script makes no blob of nothing, and says so.
      {"b.a.class", "Phantom"},
      {"b.a._RSRFNM", "nil"},
  });
  EXPECT_NE(log.text().find("test:1: makeMapBlob: the class 'Phantom' of the Map 'world' names no Script"), std::string::npos)
      << log.text();
}

TEST_F(MapBlobsThreaded, OptionsChooseWhatGoesIn) {
  // Only the map's own keys and properties; the object reference names an object left out.
  ASSERT_EQ(run("b = makeMapBlob(world, {unspecified = false})"), "");
  ASSERT_EQ(run("keys = {} for k in pairs(b) do keys[#keys + 1] = tostring(k) end table.sort(keys)"), "");
  EXPECT_EQ(value("table.concat(keys, ',')"), "class,height,music,numLayers,objectFromID,pic,title,width");
  EXPECT_EQ(value("#made"), "0");

  ASSERT_EQ(run("b = makeMapBlob(world, {layers = false, classToScript = false, objectShapeData = true, objectID = true})"), "");
  expectAll({{"#b.objects", "2"},
             {"b.door == b.objects[1]", "true"},
             {"b.objects[2].id", "1"},
             {"b.door.shapeData[1][1]", "0"},  // SHAPE_CIRCLE, then r, x, y
             {"b.door.shapeData[1][2]", "8.0"},
             {"#b.hero.shapeData[1]", "8"},    // SHAPE_POLYGON and its 7 coordinates
             {"b.hero.shapeData[1][1]", "3"},
             {"b.layers", "nil"},
             {"#made", "0"}});

  ASSERT_EQ(run("b = makeMapBlob(world, {withUnmarked = true, layerIDFromName = true, objectIDFromName = true,"
                " layerShapeData = true, classObjects = false, layersByName = false})"),
            "");
  expectAll({{"#b.layers", "4"},
             {"#b.layers[1].objects", "2"},  // hero and the unnamed one; the classed door is out
             {"b.layers[1].door", "nil"},
             {"b.hero == b.layers[1].hero", "true"},
             {"b.a", "nil"},
             {"b.layerIDFromName.a", "2"},
             {"b.layerIDFromName.actors", "0"},
             {"b.objectIDFromName.ghost", "3"},
             {"b.layers[3].shapeData[1][1]", "1"},  // SHAPE_CHAIN
             {"b.layers[4].ghost.name", "ghost"}});
}

TEST_F(MapBlobsThreaded, ChunklessMapsUnloadedMapsAndBadArguments) {
  // With renderChunks off the grid image has no Image, which ends the layer's list.
  ASSERT_EQ(run("b = makeMapBlob(plain, {classToScript = false})"), "");
  EXPECT_EQ(value("#b.layers[2].images"), "0");
  ASSERT_EQ(run("mine = {kept = 1} b = makeMapBlob(nowhere, nil, mine)"), "");
  EXPECT_EQ(value("b == mine and b.kept == 1 and next(b, 'kept') == nil"), "true");
  EXPECT_EQ(run("makeMapBlob(world, {}, 5)"), "test:1: makeMapBlob: invalid blob");
  EXPECT_EQ(run("makeMapBlob(world, 5)"), "test:1: makeMapBlob: invalid options");
  EXPECT_EQ(run("makeMapBlob('world')"), "test:1: makeMapBlob: received 'string' but expected 'Map' for argument 1");
}

TEST_F(MapBlobsThreaded, ActivatedScriptBlobsAndSingleLayerAndObjectBlobs) {
  ASSERT_EQ(run("b = makeMapBlob(world, {activateScripts = true})"), "");
  EXPECT_EQ(value("isBlobActive(b)"), "false");  // queued for the blob phase
  qv::flushCallQueue(L);
  expectAll({{"isBlobActive(b)", "true"}, {"isBlobActive(b.layers[1])", "true"}, {"isBlobActive(b.layers[1].door)", "true"}});

  ASSERT_EQ(run("made = {} l = makeMapLayerBlob(world, 0) o = makeMapObjectBlob(world, 1, {objectID = true})"), "");
  expectAll({{"l.name", "actors"},
             {"#l.objects", "2"},
             {"l.hero.target == l.door", "true"},
             {"type(l._RSRFNM)", "userdata"},
             {"o.name", "hero"},
             {"o.id", "1"},
             {"o.x", "48.0"},
             {"o.target", "nil"},  // its target was not made in this call
             {"table.concat(made, ',')", "Door,Crowd"}});
  ASSERT_EQ(run("e = {} r = makeMapLayerBlob(world, 4, nil, e) s = makeMapObjectBlob(world, -1, nil, e)"), "");
  EXPECT_EQ(value("r == e and s == e and next(e) == nil"), "true");
}

}  // namespace
