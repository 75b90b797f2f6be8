#include <chipmunk/chipmunk_structs.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "core/frame_hooks.h"
#include "maps/lua_maps.h"
#include "maps/map_test_support.h"
#include "physics/bodies.h"
#include "physics/lua_physics.h"
#include "physics/physics_space.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_loading.h"
#include "script/blobs.h"
#include "script/call_queue.h"
#include "script/handles.h"
#include "script/lua_blobs.h"
#include "script/lua_state.h"

namespace {

std::string fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
std::string point(cpVect v) { return fixed(v.x) + "," + fixed(v.y); }

std::string describe(cpShape* shape) {
  switch (shape->klass->type) {
    case CP_CIRCLE_SHAPE:
      return "circle r=" + fixed(cpCircleShapeGetRadius(shape)) + " at " + point(cpCircleShapeGetOffset(shape));
    case CP_SEGMENT_SHAPE:
      return "segment " + point(cpSegmentShapeGetA(shape)) + " " + point(cpSegmentShapeGetB(shape)) +
             " r=" + fixed(cpSegmentShapeGetRadius(shape));
    default: {
      std::string out = "poly";
      for (int i = 0; i < cpPolyShapeGetCount(shape); ++i) out += " " + point(cpPolyShapeGetVert(shape, i));
      return out;
    }
  }
}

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
    L = qv::createLuaState();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    qv::registerResourceGlobals(L);
    qv::registerBlobApi(L);
    qv::registerMapApi(L);  // before the Body class, whose methods name these globals
    qv::registerPhysicsApi(L);
    qv::pushResourceHandle(L, qv::findOrCreateResource("Map", "shapes"));
    lua_setglobal(L, "map");
    ASSERT_TRUE(qvtest::settleResources());
    ASSERT_EQ(run("body = makeBody({type = BODY_STATIC}) blob = {} attach(blob, body) activateBlob(blob)"), "");
  }
  void TearDown() override {
    qv::deactivateAllBlobs(L);
    qv::flushCallQueue(L);
    qv::forgetActiveBlobList();
    qv::closeLuaState();
    qv::freePhysicsSpace();
    qv::clearFrameHooks();
    qv::stopResourceSystem();
    qv::unmountGameSources();
  }
  std::string run(const std::string& code) {
    std::string error;
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      error = lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    qv::flushCallQueue(L);
    return error;
  }
  double number(const std::string& expression) {
    const std::string code = "return " + expression;
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_pop(L, 1);
      return -1;
    }
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }
  // The Chipmunk shapes of the Shape objects in the list `list`, one description each.
  std::vector<std::string> shapesOf(const std::string& list) {
    std::vector<std::string> out;
    const int count = int(number("#" + list));
    for (int i = 1; i <= count; ++i) {
      const std::string code = "return " + list + "[" + std::to_string(i) + "].V_";
      luaL_loadstring(L, code.c_str());
      lua_pcall(L, 0, 1, 0);
      qv::ObjectHandle* handle = qv::toHandle(L, -1);
      out.push_back(handle ? describe(static_cast<cpShape*>(handle->pointer)) : "none");
      lua_pop(L, 1);
    }
    return out;
  }
  qv::BodyRecord* body() {
    luaL_loadstring(L, "return body.V_");
    lua_pcall(L, 0, 1, 0);
    auto* record = static_cast<qv::BodyRecord*>(qv::toHandle(L, -1)->pointer);
    lua_pop(L, 1);
    return record;
  }

  qvtest::TempFolder folder;
  lua_State* L = nullptr;
};

TEST_F(MapShapesThreaded, ALayersObjectsBecomeCirclesRawPolygonsAndChainsOnTheBody) {
  ASSERT_EQ(run("list = addMapLayerShapes(body, map, 0)"), "");
  EXPECT_EQ(shapesOf("list"), (std::vector<std::string>{
                                  "circle r=8 at 16,32",
                                  "poly 0,0 10,0 10,10",  // 7 coordinates: the first 6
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
  EXPECT_EQ(run("addMapLayerShapes(body, map, 0, setmetatable({}, {}))"), "invalid class shell");
  EXPECT_EQ(run("addMapLayerShapes({}, map, 0)"), "received 'nil' but expected 'Body' for argument -1");
  EXPECT_EQ(run("addMapLayerShapes(body, body, 0)"), "received 'table' but expected 'Map' for argument 2");
  // Nothing was left locked by the refusals.
  ASSERT_EQ(run("again = addMapObjectShapes(body, map, 0)"), "");
  EXPECT_EQ(shapesOf("again").size(), 1u);
}

}  // namespace
