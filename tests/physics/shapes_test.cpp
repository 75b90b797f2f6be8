// Shape tables made into Chipmunk shapes, their Shape objects, attachment through the call
// queue and destruction.
#include <chipmunk/chipmunk_structs.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "physics/bodies.h"
#include "support/lua_overrun_guard.h"
#include "support/physics_test_state.h"

namespace {

using qvtest::describePoint;
using qvtest::describeShape;

class PhysicsShapes : public ::testing::Test {
 protected:
  // The shapes that addShapes makes of `tables` (Lua) on a new body, one per line.
  std::string made(const std::string& tables) {
    EXPECT_EQ(physics.run("owner = makeBody() made = addShapes(owner, " + tables + ")"), "");
    std::string out;
    const int count = static_cast<int>(physics.number("#made"));
    for (int i = 1; i <= count; ++i) {
      auto* shape = physics.native<cpShape>("made[" + std::to_string(i) + "]");
      if (shape == nullptr) return out + "?";
      out += describeShape(shape) + "\n";
    }
    return out;
  }

  qvtest::PhysicsTestState physics;
};

TEST_F(PhysicsShapes, ShapeTablesMakeTheirShapesWithTheKindsDefaults) {
  struct Case {
    const char* tables;
    const char* shapes;
  };
  const Case cases[] = {
      {"{SHAPE_CIRCLE}", "circle r=8 at 0,0\n"},
      {"{SHAPE_CIRCLE, 3, 1, 2}", "circle r=3 at 1,2\n"},
      {"{SHAPE_CIRCLE, 3, 1, 2, radius = 5}", "circle r=5 at 1,2\n"},
      {"{SHAPE_CIRCLE, -1}", "circle r=8 at 0,0\n"},
      {"{SHAPE_CIRCLE + 256, 2}", "circle r=2 at 0,0\n"},
      // A negative radius is refused for every kind (it gives a negative area and mass);
      // 0 is not.
      {"{SHAPE_CIRCLE, -5}", ""},
      {"{SHAPE_CIRCLE, 3, radius = -0.5}", ""},
      {"{SHAPE_CIRCLE, 0}", "circle r=0 at 0,0\n"},
      {"{SHAPE_EDGE, 0, 0, 10, 0, radius = -0.5}", ""},
      {"{SHAPE_CHAIN, 0, 0, 10, 0, 10, 10, radius = -2}", ""},
      {"{SHAPE_POLYGON, 0, 0, 2, 0, 2, 1, radius = -0.25}", ""},
      {"{SHAPE_BOX, 0, 0, 10, 5, radius = -3}", ""},
      {"{SHAPE_BOX, 0, 0, 10, 5, radius = 0}", "poly 10,0 10,5 0,5 0,0 r=0\n"},
      {"{SHAPE_EDGE, 0, 0, 10, 0}", "segment 0,0 10,0 r=0.5\n"},
      {"{SHAPE_EDGE, 0, 0, 10}", ""},
      {"{SHAPE_EDGE, 0, 0, 10, 0, radius = -1}", "segment 0,0 10,0 r=0.5\n"},
      {"{SHAPE_CHAIN, 0, 0, 10, 0, 10, 10, 99}", "segment 0,0 10,0 r=0.5\nsegment 10,0 10,10 r=0.5\n"},
      {"{SHAPE_CHAIN, 0, 0}", ""},
      {"{SHAPE_POLYGON, 0, 0, 1, 0}", ""},
      {"{SHAPE_BOX, 0, 0, 10, 5}", "poly 10,0 10,5 0,5 0,0 r=0\n"},
      {"{SHAPE_BOX, 0, 0, 10, 5, radius = 2}", "poly 10,0 10,5 0,5 0,0 r=2\n"},
      {"{SHAPE_POLYGON, 0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}", "poly 1,2 0,2 0,0 1,0 r=0\npoly 1,0 2,0 2,1 1,1 r=0\n"},
      {"{}", ""},
      {"{'circle'}", ""},
      {"{5, 1, 2}", ""},
      // A list: the valid tables' shapes in list order; the rest make nothing.
      {"{{SHAPE_CIRCLE, 1}, {}, 'text', {9, 1}, {SHAPE_EDGE, 0, 0, 1, 1}, {SHAPE_CIRCLE, 2}}",
       "circle r=1 at 0,0\nsegment 0,0 1,1 r=0.5\ncircle r=2 at 0,0\n"},
      // Every entry is read: the sequence in order first, then the other keys.
      {"{{SHAPE_CIRCLE, 1}, other = {SHAPE_CIRCLE, 7}, {SHAPE_CIRCLE, 2}}",
       "circle r=1 at 0,0\ncircle r=2 at 0,0\ncircle r=7 at 0,0\n"},
      {"{other = {SHAPE_CIRCLE, 7}}", "circle r=7 at 0,0\n"},
      {"{SHAPE_CIRCLE, 3, inner = {SHAPE_CIRCLE, 4}}", "circle r=4 at 0,0\ncircle r=3 at 0,0\n"},
      {"5", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(made(c.tables), c.shapes) << c.tables;
}

TEST_F(PhysicsShapes, ChainsKnowTheirNeighboursAcrossAClosingPoint) {
  struct Case {
    const char* table;
    const char* neighbours;  // previous/next of each segment
  };
  const Case cases[] = {
      {"{SHAPE_CHAIN, 0, 0, 10, 0}", "0,0 10,0\n"},
      {"{SHAPE_CHAIN, 0, 0, 10, 0, 10, 10}", "0,0 10,10\n0,0 10,10\n"},
      {"{SHAPE_CHAIN, 0, 0, 10, 0, 10, 10, 0, 0}", "10,10 10,10\n0,0 0,0\n10,0 10,0\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(physics.run(std::string("owner = makeBody() made = addShapes(owner, ") + c.table + ")"), "");
    std::string out;
    for (int i = 1; i <= physics.number("#made"); ++i) {
      auto* shape = physics.native<cpShape>("made[" + std::to_string(i) + "]");
      auto* segment = reinterpret_cast<cpSegmentShape*>(shape);
      out += describePoint(cpvadd(segment->a, segment->a_tangent)) + " " +
             describePoint(cpvadd(segment->b, segment->b_tangent)) + "\n";
    }
    EXPECT_EQ(out, c.neighbours) << c.table;
  }
}

TEST_F(PhysicsShapes, ShapeObjectsTakeDefaultsThenTheShell) {
  ASSERT_EQ(physics.run(R"(
    b = makeBody()
    plain = addShapes(b, {SHAPE_CIRCLE}, 'no shell')[1]
    shelled = addShapes(b, {{SHAPE_CIRCLE}, {SHAPE_BOX, 0, 0, 1, 1}}, {friction = 0.7, tag = 'mine'})
  )"), "");
  EXPECT_TRUE(physics.truth("plain.friction == 0.2 and plain.density == 1 and plain.bounce == 0"));
  EXPECT_TRUE(physics.truth("shelled[1].friction == 0.7 and shelled[2].friction == 0.7 and shelled[2].tag == 'mine'"));
  EXPECT_TRUE(physics.truth("shelled[1].density == 1 and not plain.isSensor"));
  EXPECT_EQ(physics.run("addShapes(b, {SHAPE_CIRCLE}, setmetatable({}, {}))"), "test:1: addShapes: invalid class shell");
  ASSERT_EQ(physics.run("plain.isSensor = 1 plain.surfaceVelocity = {1, 2} plain.bounce = 0.5"), "");
  EXPECT_TRUE(physics.truth("plain.isSensor and plain.surfaceVelocity.y == 2 and plain.bounce == 0.5"));
}

TEST_F(PhysicsShapes, AShapeOfNoAreaHasDensity0) {
  ASSERT_EQ(physics.run("b = active(makeBody()) flat = addShapes(b, {{SHAPE_EDGE, 0, 0, 10, 0, radius = 0}, {SHAPE_CIRCLE, 0}})"
                        " flat[1].density = 3 flat[2].mass = 2"), "");
  EXPECT_TRUE(physics.truth("flat[1].density == 0 and flat[2].density == 0 and flat[2].mass == 2"));
}

// A mass the script gave the body holds against the mass its shapes' densities give.
TEST_F(PhysicsShapes, ChangingAShapesMassKeepsTheBodysStoredMass) {
  const char* const changes[] = {"s.density = 3", "s.mass = 2", "s.density = 0"};
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    ASSERT_EQ(physics.run("b = active(makeBody{mass = 5, spinResist = 7}) s = addShapes(b, {SHAPE_CIRCLE, 2})[1]"), "");
    ASSERT_EQ(physics.run(change), "");
    EXPECT_TRUE(physics.truth("b.mass == 5 and b.spinResist == 7"));
    ASSERT_EQ(physics.run("inactive = makeBody{mass = 5} t = addShapes(inactive, {SHAPE_CIRCLE, 2})[1] " +
                          std::string(change).replace(0, 1, "t")),
              "");
    EXPECT_TRUE(physics.truth("inactive.mass == 5"));
  }
}

TEST_F(PhysicsShapes, ShapesJoinTheSpaceWithTheirBodyAndLeaveWhenDestroyed) {
  ASSERT_EQ(physics.lua.run("b = makeBody() s = addShapes(b, {SHAPE_CIRCLE, 1})[1]"), "");
  // Until the queue runs, the shape belongs to no body.
  EXPECT_TRUE(physics.truth("b.area == 0 and s.body == nil"));
  ASSERT_EQ(physics.run("active(b)"), "");
  EXPECT_TRUE(physics.truth("s.body == b"));
  EXPECT_NEAR(physics.number("b.area"), M_PI, 1e-12);
  ASSERT_EQ(physics.run("t = addShapes(b, {SHAPE_CIRCLE, 2})[1]"), "");  // joins an active body at once
  EXPECT_NEAR(physics.number("b.area"), 5 * M_PI, 1e-12);
  EXPECT_NEAR(physics.number("b.mass"), 5 * M_PI, 1e-12);

  physics.lua.clearLog();
  ASSERT_EQ(physics.run("destroyShape(s)"), "");
  EXPECT_TRUE(physics.truth("s._CLASSNM == nil and rawget(s, 'V_') == nil"));
  EXPECT_NEAR(physics.number("b.area"), 4 * M_PI, 1e-12);
  EXPECT_NEAR(physics.number("b.mass"), 4 * M_PI, 1e-12);
  EXPECT_EQ(physics.lua.log(), "");
  ASSERT_EQ(physics.run("destroyShape(s)"), "");  // a second destroy is one warning
  EXPECT_EQ(physics.lua.log(), "WARNING: received 'nil' but expected 'Shape' for argument 1\n");
  EXPECT_NEAR(physics.number("b.area"), 4 * M_PI, 1e-12);
}

TEST_F(PhysicsShapes, ABodyCollectedBeforeItsShapesAttachFreesThemToo) {
  ASSERT_EQ(physics.lua.run("s = addShapes(makeBody(), {SHAPE_CIRCLE})[1] collectgarbage() collectgarbage()"), "");
  EXPECT_TRUE(physics.truth("s._CLASSNM == nil"));
  physics.lua.clearLog();
  qv::flushCallQueue(physics.lua.L);  // the attach finds a freed shape: a warning, no freed body
  EXPECT_EQ(physics.lua.log(), "WARNING: received 'nil' but expected 'Shape' for argument 1\n");
}

// destroyShape queues itself with a copy of every argument it was given: called with
// more than Lua's promised room of spare slots, it must make room first.
TEST_F(PhysicsShapes, DestroyingWithManyArgumentsStaysInsideTheStack) {
  ASSERT_EQ(physics.run("b = makeBody() s = addShapes(b, {SHAPE_CIRCLE, 1})[1] active(b)"), "");
  lua_State* L = physics.lua.L;
  qvtest::LuaOverrunGuard guard(L);
  ASSERT_GT(guard.shrinkStack(), 0u);
  // The call as a script's would arrive: the function, its arguments and just over the
  // promised room above them, so the call itself does not grow the stack.
  constexpr int kArguments = 200;
  ASSERT_TRUE(lua_checkstack(L, 1 + kArguments + LUA_MINSTACK + 1));
  lua_getglobal(L, "destroyShape");
  lua_getglobal(L, "s");
  for (int i = 1; i < kArguments; ++i) lua_pushinteger(L, i);
  lua_call(L, kArguments, 0);
  EXPECT_FALSE(guard.overrun());
  qv::flushCallQueue(L);
  EXPECT_TRUE(physics.truth("s._CLASSNM == nil and b.area == 0"));
}

}  // namespace
