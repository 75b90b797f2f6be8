// Map objects made into physics shapes on a body: the shapes of a layer or of one object,
// their properties through the Shape setters, names, indexes and shells.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "maps/lua_maps.h"
#include "maps/map_test_support.h"
#include "physics/bodies.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_loading.h"
#include "support/physics_test_state.h"

namespace {

// Layer 0: "c" a circle (8, 16, 32); "p" a polygon of 7 coordinates with the properties
// friction 0.7, tag "spiky" and a colour; "rail" a chain of 4 points; two objects named
// "twin" with a circle each; "bare" without shapes. Layer 1 has no objects.
qv::MapSource shapesMap() {
  qv::MapSource map;
  map.tileWidth = map.tileHeight = 16;
  qv::MapSourceLayer layer;
  qv::MapSourceObject c;
  c.name = "c";
  c.shapes.push_back({qv::MAP_SHAPE_CIRCLE, {8, 16, 32}});
  qv::MapSourceObject p;
  p.name = "p";
  p.shapes.push_back({qv::MAP_SHAPE_POLYGON, {0, 0, 10, 0, 10, 10, 99}});
  qv::MapSourceProperty friction = qvtest::mapProperty("friction", qv::MAP_PROPERTY_FLOAT);
  friction.number = 0.7f;
  qv::MapSourceProperty tag = qvtest::mapProperty("tag", qv::MAP_PROPERTY_STRING);
  tag.text = "spiky";
  qv::MapSourceProperty tint = qvtest::mapProperty("tint", qv::MAP_PROPERTY_COLOUR);
  tint.colour[0] = 255;
  tint.colour[3] = 128;
  p.properties = {friction, tag, tint};
  qv::MapSourceObject rail;
  rail.name = "rail";
  rail.shapes.push_back({qv::MAP_SHAPE_CHAIN, {0, 0, 10, 0, 10, 10, 20, 10}});
  qv::MapSourceObject twin;
  twin.name = "twin";
  twin.shapes.push_back({qv::MAP_SHAPE_CIRCLE, {2, 0, 0}});
  qv::MapSourceObject bare;
  bare.name = "bare";
  layer.objects = {c, p, rail, twin, twin, bare};
  map.layers = {layer, qv::MapSourceLayer{}};
  return map;
}

class MapShapesThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::writeMapFile(folder.path(), "shapes", shapesMap());
    ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
    qv::registerMapKinds();
    qv::startResourceLoaders(2);
    physics = std::make_unique<qvtest::PhysicsTestState>(qv::resourceHandleNatives(), [](lua_State* L) {
      qv::registerResourceGlobals(L);
      qv::registerMapApi(L);
    });
    qv::pushResourceHandle(L(), qv::findOrCreateResource("Map", "shapes"));
    lua_setglobal(L(), "map");
    ASSERT_TRUE(qvtest::settleResources());
    ASSERT_EQ(run("body = makeBody({type = BODY_STATIC}) blob = {} attach(blob, body) activateBlob(blob)"), "");
  }
  void TearDown() override {
    physics.reset();
    qv::stopResourceSystem();
    qv::unmountGameSources();
  }
  lua_State* L() { return physics->lua.L; }
  std::string run(const std::string& code) { return physics->run(code); }
  double number(const std::string& expression) {
    physics->lua.lastError.clear();
    const double value = physics->number(expression);
    EXPECT_EQ(physics->lua.lastError, "") << expression;
    return value;
  }
  // The Chipmunk shapes of the Shape objects in the list `list`, one description each.
  std::vector<std::string> shapesOf(const std::string& list) {
    std::vector<std::string> out;
    const int count = int(number("#" + list));
    for (int i = 1; i <= count; ++i) {
      cpShape* shape = physics->native<cpShape>(list + "[" + std::to_string(i) + "]");
      out.push_back(shape ? qvtest::describeShape(shape) : "none");
    }
    return out;
  }
  qv::BodyRecord* body() { return physics->native<qv::BodyRecord>("body"); }

  qvtest::TempFolder folder;
  std::unique_ptr<qvtest::PhysicsTestState> physics;
};

TEST_F(MapShapesThreaded, ALayersObjectsBecomeCirclesRawPolygonsAndChainsOnTheBody) {
  ASSERT_EQ(run("list = addMapLayerShapes(body, map, 0)"), "");
  EXPECT_EQ(shapesOf("list"), (std::vector<std::string>{
                                  "circle r=8 at 16,32",
                                  "poly 0,0 10,0 10,10 r=0",  // 7 coordinates: the first 6
                                  "segment 0,0 10,0 r=0.5",
                                  "segment 10,0 10,10 r=0.5",
                                  "segment 10,10 20,10 r=0.5",
                                  "circle r=2 at 0,0",
                                  "circle r=2 at 0,0",
                              }));
  // Attached by the queued call: the body holds them, in the space with it.
  EXPECT_EQ(body()->shapes.size(), 7u);
  EXPECT_NE(cpShapeGetSpace(body()->shapes[0]), nullptr);
  // Defaults, then the object's properties through the Shape setters.
  EXPECT_NEAR(number("list[1].friction"), 0.2, 1e-9);
  EXPECT_NEAR(number("list[2].friction"), 0.7, 1e-6);
  EXPECT_NEAR(cpShapeGetFriction(body()->shapes[1]), 0.7, 1e-6);
  EXPECT_EQ(number("list[2].tag == 'spiky' and list[2].tint[4] or 0"), 128);
  EXPECT_EQ(number("list[1].tag == nil and 1 or 0"), 1);
}

TEST_F(MapShapesThreaded, NamesIndexesShellsAndTheBodyMethods) {
  // Both objects named "twin", numbered on in one list; the shell goes to each.
  ASSERT_EQ(run("twins = addMapLayerShapes(body, map, 0, {mark = 1}, 'twin')"), "");
  EXPECT_EQ(shapesOf("twins").size(), 2u);
  EXPECT_EQ(number("twins[1].mark + twins[2].mark"), 2);
  // One object over all the map's objects, through the Body method.
  ASSERT_EQ(run("one = body:AddMapObjectShapes(map, 0) rail = body:AddMapLayerShapes(map, 0, 5, 'rail')"), "");
  EXPECT_EQ(shapesOf("one"), (std::vector<std::string>{"circle r=8 at 16,32"}));
  EXPECT_EQ(shapesOf("rail").size(), 3u);  // a shell that is not a table copies nothing
  struct Case {
    const char* call;
  } nothing[] = {{"addMapLayerShapes(body, map, -1)"},   {"addMapLayerShapes(body, map, 2)"},
                 {"addMapLayerShapes(body, map, 1)"},    {"addMapObjectShapes(body, map, 5)"},
                 {"addMapObjectShapes(body, map, 6)"},   {"addMapLayerShapes(body, map, 0, nil, 'nobody')"}};
  for (const Case& c : nothing)
    EXPECT_EQ(number("select('#', " + std::string(c.call) + ") == 0 and 1 or 0"), 1) << c.call;
  EXPECT_EQ(run("addMapLayerShapes(body, map, 0, setmetatable({}, {}))"), "test:1: addMapLayerShapes: invalid class shell");
  EXPECT_EQ(run("addMapLayerShapes({}, map, 0)"), "test:1: addMapLayerShapes: received 'nil' but expected 'Body' for argument 1");
  EXPECT_EQ(run("addMapLayerShapes(body, body, 0)"), "test:1: addMapLayerShapes: received 'table' but expected 'Map' for argument 2");
  // Nothing was left locked by the refusals.
  ASSERT_EQ(run("again = addMapObjectShapes(body, map, 0)"), "");
  EXPECT_EQ(shapesOf("again").size(), 1u);
}

}  // namespace
