// Contact methods on Body objects: called for both bodies of a pair, in order, with a
// Contact from each side, and able to reject the collision.
#include <gtest/gtest.h>

#include "support/physics_test_state.h"

namespace {

class PhysicsContacts : public ::testing::Test {
 protected:
  PhysicsContacts() {
    // A ball (body A of the pair: Chipmunk puts the circle first) dropped on a static
    // segment (body B); calls(...) records one line per method call.
    EXPECT_EQ(physics.run(R"(
      log = {}
      function calls(text) log[#log + 1] = text end
      floor = active(makeBody{type = BODY_STATIC})
      floorShape = addShapes(floor, {SHAPE_EDGE, -50, 0, 50, 0}, {friction = 0.25, bounce = 0.2})[1]
      ball = active(makeBody{y = 3})
      ballShape = addShapes(ball, {SHAPE_CIRCLE, 2}, {friction = 1, bounce = 0.6})[1]
    )"), "");
  }
  std::string calls() {
    std::string out;
    for (int i = 1; i <= physics.number("#log"); ++i) {
      lua_getglobal(physics.lua.L, "log");
      lua_rawgeti(physics.lua.L, -1, i);
      if (!out.empty()) out += ' ';
      out += lua_tostring(physics.lua.L, -1);
      lua_pop(physics.lua.L, 2);
    }
    EXPECT_EQ(physics.run("log = {}"), "");
    return out;
  }
  qvtest::PhysicsTestState physics;
};

TEST_F(PhysicsContacts, BeginContactResultsAcceptOrRejectBothSidesAlwaysHeard) {
  struct Case {
    const char* ballResult;
    const char* floorResult;
    bool rejected;
  };
  const Case cases[] = {
      {"", "", false},       {"nil", "1", false},   {"1", "nil", false},  {"0", "", true},
      {"false", "", true},   {"true", "", true},    {"0", "1", true},     {"1", "0", true},
      {"0/0", "'2'", false}, {"'x'", "", true},
  };
  ASSERT_EQ(physics.run("ballShape.bounce = 0 floorShape.bounce = 0"), "");  // one touch each
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ballResult) + " / " + c.floorResult);
    ASSERT_EQ(physics.run(std::string("ball.BeginContact = function(self, other, contact) calls('ball') return ") +
                          c.ballResult + " end floor.BeginContact = function(self, other, contact) calls('floor') return " +
                          c.floorResult + " end ball.y = 3 ball.vy = 0"), "");
    physics.step(40);
    EXPECT_EQ(calls(), "ball floor");
    EXPECT_EQ(physics.truth("ball.y < 0"), c.rejected);
    ASSERT_EQ(physics.run("ball.BeginContact = nil floor.BeginContact = nil ball.y = 100 ball.vy = 0"), "");
    physics.step(2);  // apart again
  }
}

TEST_F(PhysicsContacts, AMethodStoredWithRawsetIsCalledToo) {
  ASSERT_EQ(physics.run("ballShape.bounce = 0 floorShape.bounce = 0"
                        " rawset(ball, 'BeginContact', function(self, other) calls(other == floor and 'raw' or '?') end)"
                        " rawset(floor, 'PostSolve', function() posts = (posts or 0) + 1 end)"), "");
  physics.step(40);
  EXPECT_EQ(calls(), "raw");
  EXPECT_TRUE(physics.truth("posts > 10"));
  ASSERT_EQ(physics.run("rawset(ball, 'BeginContact', nil) ball.y = 40"), "");
  physics.step(2);
  ASSERT_EQ(physics.run("ball.y = 3 ball.vy = 0"), "");
  physics.step(40);
  EXPECT_EQ(calls(), "");
}

TEST_F(PhysicsContacts, EnergyIsZeroUntilTheSolverHasRun) {
  ASSERT_EQ(physics.run(R"(
    function ball:BeginContact(other, contact) beginEnergy = contact.energy end
    function ball:PostSolve(other, contact) postEnergy = math.max(postEnergy or 0, contact.energy) end
  )"), "");
  physics.step(30);
  EXPECT_TRUE(physics.truth("beginEnergy == 0")) << physics.number("beginEnergy");
  EXPECT_TRUE(physics.truth("postEnergy > 0 and postEnergy < math.huge")) << physics.number("postEnergy");
}

TEST_F(PhysicsContacts, ContactsShowEachSideAndTheMixedSurface) {
  ASSERT_EQ(physics.run(R"(
    function ball:PreSolve(other, contact)
      seen = {friction = contact.friction, bounce = contact.bounce, self = contact.selfShape, other = contact.otherShape,
              ny = contact.normal.y, first = contact.isBeginning, otherBody = other, depth = contact.depth}
    end
    function ball:PostSolve(other, contact) ballImpulse = contact.impulse.y end
    function floor:PostSolve(other, contact)
      floorImpulse = contact.impulse.y floorNormal = contact.normal.y floorSelf = contact.selfShape
      kept = contact
    end
  )"), "");
  physics.step(30);
  EXPECT_TRUE(physics.truth("seen.friction == 0.5 and seen.bounce == 0.6"));  // sqrt(0.25 * 1), the larger
  EXPECT_TRUE(physics.truth("seen.self == ballShape and seen.other == floorShape and seen.otherBody == floor"));
  EXPECT_TRUE(physics.truth("seen.ny == 1 and floorNormal == -1 and floorSelf == floorShape"));
  EXPECT_TRUE(physics.truth("ballImpulse > 0 and floorImpulse == -ballImpulse and seen.depth >= 0"));
  EXPECT_TRUE(physics.truth("kept._CLASSNM == nil and kept.friction == nil"));  // gone with its callback

  // A PreSolve that changes the mix wins for that step.
  ASSERT_EQ(physics.run("function ball:PreSolve(other, contact) contact.bounce = -1 contact.friction = 0.1 seen = contact.friction end"), "");
  physics.step();
  EXPECT_TRUE(physics.truth("math.abs(seen - 0.1) < 1e-12"));
}

TEST_F(PhysicsContacts, ABoxOnTheFloorReportsTheMidpointOfItsTwoPoints) {
  ASSERT_EQ(physics.run(R"(
    box = active(makeBody{x = 10, y = 3}) addShapes(box, {SHAPE_BOX, -2, -2, 2, 2})
    function box:PostSolve(other, contact) px = contact.pos.x py = contact.pos.y end
  )"), "");
  physics.step(60);
  // The box is body B of its pair (Chipmunk puts the segment first): its own points lie on
  // its bottom edge, which rests on the segment's rounded top at y 0.5.
  EXPECT_NEAR(physics.number("px"), 10, 1e-3);
  EXPECT_NEAR(physics.number("py"), 0.5, 0.1);
}

TEST_F(PhysicsContacts, ErrorsAreWarningsAndTheEndOfAContactHasNoPoint) {
  ASSERT_EQ(physics.run("ballShape.bounce = 0 floorShape.bounce = 0 function ball:BeginContact() error('begin fails') end"
                        " function ball:EndContact(other, c) endPos = c.pos endDepth = c.depth ended = true end"), "");
  physics.lua.clearLog();
  physics.step(30);
  EXPECT_EQ(physics.lua.log(), "WARNING: test:1: begin fails\n");
  EXPECT_TRUE(physics.truth("ball.y > 1 and ball.y < 3"));  // the error accepted the contact
  ASSERT_EQ(physics.run("ball.y = 40"), "");
  physics.step();
  EXPECT_TRUE(physics.truth("ended and endPos == nil and endDepth == 0"));
  // Taking a body out of the space ends its contacts too.
  ASSERT_EQ(physics.run("ended = false ball.y = 3 ball.vy = 0"), "");
  physics.step(30);
  ASSERT_EQ(physics.run("detach(ball.blob, ball)"), "");
  EXPECT_TRUE(physics.truth("ended"));
}

}  // namespace
