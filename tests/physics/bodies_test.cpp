// The space, its step and bodies, driven through the Lua API on a state of their own; the
// space is stepped by hand as the update hook steps it.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/bodies.h"
#include "physics/physics_space.h"
#include "support/physics_test_state.h"

namespace {

class PhysicsBodies : public ::testing::Test {
 protected:
  qvtest::PhysicsTestState physics;
};

TEST_F(PhysicsBodies, TheSpaceStartsWithTheEngineSettingsAndItsBanner) {
  EXPECT_EQ(physics.number("getGravity().x"), 0);
  EXPECT_EQ(physics.number("getGravity().y"), -1.0 / 6.0);
  EXPECT_EQ(cpSpaceGetCollisionBias(qv::physicsState.physicsSpace), 0.800000011920929);
  EXPECT_NE(physics.lua.log().find("Physics module powered by Chipmunk 7.0.3\n"), std::string::npos)
      << physics.lua.log();
  EXPECT_EQ(physics.number("BODY_STATIC * 100 + BODY_KINEMATIC * 10 + BODY_DYNAMIC"), 210);
  EXPECT_EQ(physics.number("SHAPE_CIRCLE + SHAPE_CHAIN * 10 + SHAPE_EDGE * 100 + SHAPE_POLYGON * 1e3 + SHAPE_BOX * 1e4"),
            43210);
}

TEST_F(PhysicsBodies, ABodyFallsFreelyFromRestAsTheStepIntegrates) {
  // Chipmunk moves a body by its velocity before gravity changes the velocity: after n
  // steps of dt, v = n g dt and y = g dt^2 n (n - 1) / 2.
  struct Case {
    const char* settings;
    double g, dt;
  };
  const Case cases[] = {{"", -1.0 / 6.0, 1.0}, {"setGravity(0, -2) setPhysicsSpeed(0.5)", -2.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_EQ(physics.run(std::string(c.settings) + " b = active(makeBody{y = 100}) addShapes(b, {SHAPE_CIRCLE})"), "");
    const int n = 12;
    physics.step(n);
    EXPECT_NEAR(physics.number("b.vy"), n * c.g * c.dt, 1e-9);
    EXPECT_NEAR(physics.number("b.y"), 100 + c.g * c.dt * c.dt * n * (n - 1) / 2, 1e-9);
    EXPECT_EQ(physics.number("b.x"), 0);
    ASSERT_EQ(physics.run("setGravity(0, -1/6) setPhysicsSpeed(1) detach(b.blob, b)"), "");
  }
}

TEST_F(PhysicsBodies, BodiesEnterAndLeaveTheSpaceWithTheirBlobs) {
  ASSERT_EQ(physics.run(R"(
    b = makeBody()
    fresh = {b.isActive, b.area, b.blob, b.mass, b.type}
    blob = {}
    attach(blob, b)
  )"), "");
  EXPECT_TRUE(physics.truth("fresh[1] == false and fresh[2] == 0 and fresh[3] == nil"));
  EXPECT_TRUE(physics.truth("fresh[4] == 0 and fresh[5] == BODY_DYNAMIC and math.type(fresh[5]) == 'float'"));
  EXPECT_FALSE(physics.truth("b.isActive"));  // attached to an inactive blob

  ASSERT_EQ(physics.run("addShapes(b, {SHAPE_CIRCLE, 2}) activateBlob(blob)"), "");
  EXPECT_TRUE(physics.truth("b.isActive and b.blob == blob"));
  EXPECT_NEAR(physics.number("b.area"), M_PI * 4, 1e-9);
  EXPECT_NEAR(physics.number("b.mass"), M_PI * 4, 1e-9);  // density 1

  // A second activation path for the same body adds it once.
  qv::BodyRecord* record = physics.native<qv::BodyRecord>("b");
  ASSERT_NE(record, nullptr);
  lua_getglobal(physics.lua.L, "b");
  lua_getglobal(physics.lua.L, "blob");
  qv::addBlobPhysics(physics.lua.L, -2, -1);
  lua_pop(physics.lua.L, 2);
  EXPECT_EQ(cpSpaceContainsBody(qv::physicsState.physicsSpace, record->chipmunkBody), cpTrue);

  ASSERT_EQ(physics.run("deactivateBlob(blob)"), "");
  EXPECT_TRUE(physics.truth("not b.isActive and b.blob == nil and b.area == 0"));
  ASSERT_EQ(physics.run("activateBlob(blob)"), "");
  ASSERT_EQ(physics.run("detach(blob, b)"), "");
  EXPECT_FALSE(physics.truth("b.isActive"));
  // Attached to a blob that is active already: in at once with the flush.
  ASSERT_EQ(physics.run("attach(blob, b)"), "");
  EXPECT_TRUE(physics.truth("b.isActive"));
  // setActiveBlobs replacing the list takes the bodies of the old blobs out.
  ASSERT_EQ(physics.run("setActiveBlobs({})"), "");
  EXPECT_FALSE(physics.truth("b.isActive"));
}

TEST_F(PhysicsBodies, ShellsAndSettersRecordMovesAndKeepTheStoredMass) {
  ASSERT_EQ(physics.run("b = makeBody{x = 10, y = 20, type = BODY_STATIC, custom = 'kept'}"), "");
  EXPECT_EQ(qv::physicsState.MovedBodies.size(), 2u);
  EXPECT_TRUE(physics.truth("b.x == 10 and b.y == 20 and b.type == BODY_STATIC and b.custom == 'kept'"));
  ASSERT_EQ(physics.run("b.x = 11 b.x = 12"), "");
  EXPECT_EQ(qv::physicsState.MovedBodies.size(), 4u);
  physics.step();
  EXPECT_TRUE(qv::physicsState.MovedBodies.empty());
  EXPECT_EQ(physics.run("makeBody(setmetatable({}, {}))"), "test:1: makeBody: invalid class shell");
  EXPECT_TRUE(physics.truth("makeBody(5).type == BODY_DYNAMIC"));

  // A mass set before activation holds against what the shapes' densities give; 0 stops it.
  ASSERT_EQ(physics.run("m = makeBody{mass = 5} addShapes(m, {SHAPE_CIRCLE, 10}) active(m)"), "");
  EXPECT_EQ(physics.number("m.mass"), 5);
  ASSERT_EQ(physics.run("m.mass = 0"), "");
  EXPECT_EQ(physics.number("m.mass"), 0);  // stored as it stands, though no step moves it now
  physics.step(3);
  EXPECT_TRUE(physics.truth("m.mass == 0 and m.y == 0 and m.vy == 0"));
  ASSERT_EQ(physics.run("detach(m.blob, m) active(m)"), "");
  EXPECT_NEAR(physics.number("m.mass"), M_PI * 100, 1e-9);
  ASSERT_EQ(physics.run("m.spinResist = 7"), "");
  EXPECT_EQ(physics.number("m.spinResist"), 7);
  ASSERT_EQ(physics.run("m.spinResist = 0"), "");  // back to the shapes' moment
  EXPECT_NEAR(physics.number("m.spinResist"), M_PI * 100 * 100 / 2, 1e-6);
}

TEST_F(PhysicsBodies, TypeChangesKeepAKinematicBodyMoving) {
  ASSERT_EQ(physics.run(R"(
    k = active(makeBody{vx = 3, vy = 4, spin = 2}) addShapes(k, {SHAPE_CIRCLE})
    s = active(makeBody{vx = 3, vy = 4, spin = 2}) addShapes(s, {SHAPE_CIRCLE})
  )"), "");
  ASSERT_EQ(physics.run("k.type = BODY_KINEMATIC s.type = BODY_STATIC"), "");
  EXPECT_TRUE(physics.truth("k.type == BODY_KINEMATIC and k.vx == 3 and k.vy == 4 and k.spin == 2"));
  EXPECT_TRUE(physics.truth("s.type == BODY_STATIC and s.vx == 0 and s.vy == 0 and s.spin == 0"));
  ASSERT_EQ(physics.run("s.type = 7 s.type = 0/0"), "");  // no such type: refused
  EXPECT_TRUE(physics.truth("s.type == BODY_STATIC"));
}

TEST_F(PhysicsBodies, AMovedStaticBodyCollidesWhereItNowIs) {
  // A floor moved under a resting ball before the step: the ball falls onto its new place.
  ASSERT_EQ(physics.run(R"(
    floor = active(makeBody{type = BODY_STATIC})
    addShapes(floor, {SHAPE_BOX, -100, -1, 100, 0})
    ball = active(makeBody{y = 50}) addShapes(ball, {SHAPE_CIRCLE, 1})
  )"), "");
  ASSERT_EQ(physics.run("floor.y = 40"), "");
  physics.step(120);
  EXPECT_GT(physics.number("ball.y"), 40.5);
  EXPECT_LT(physics.number("ball.y"), 41.5);
}

// A plank turned upright before the step: the ball above its old place falls past it.
// Laid down again, a ray finds it where it now lies, not where it stood.
TEST_F(PhysicsBodies, ATurnedStaticBodyCollidesAndIsFoundWhereItNowIs) {
  ASSERT_EQ(physics.run(R"(
    plank = active(makeBody{type = BODY_STATIC})
    addShapes(plank, {SHAPE_BOX, -50, -1, 50, 0})
    ball = active(makeBody{x = 30, y = 1.5}) addShapes(ball, {SHAPE_CIRCLE, 1})
  )"), "");
  ASSERT_EQ(physics.run("plank.angle = math.pi / 2"), "");
  physics.step(120);
  EXPECT_LT(physics.number("ball.y"), -100);
  ASSERT_EQ(physics.run("plank.angle = 0"), "");
  EXPECT_TRUE(physics.truth("raycast({10, -0.5}, {40, -0.5}, 0, FILTER_ALL)"));
  EXPECT_FALSE(physics.truth("raycast({-5, 20}, {5, 20}, 0, FILTER_ALL)"));
}

TEST_F(PhysicsBodies, ForcesAndCoordinateConversions) {
  ASSERT_EQ(physics.run("setGravity(0, 0) b = active(makeBody{x = 10, y = 5, angle = math.pi / 2})"
                        " addShapes(b, {SHAPE_BOX, -1, -1, 1, 1})"), "");
  EXPECT_NEAR(physics.number("localToWorld(b, {1, 0}).x"), 10, 1e-12);
  EXPECT_NEAR(physics.number("localToWorld(b, {1, 0}).y"), 6, 1e-12);
  EXPECT_NEAR(physics.number("b:ToLocal({10, 6}).x"), 1, 1e-12);
  EXPECT_NEAR(physics.number("worldToLocal(b, 'no vector').y"), 10, 1e-12);  // (0, 0) in the world
  ASSERT_EQ(physics.run("applyForceToCenter(b, {4, 0})"), "");
  physics.step();
  EXPECT_NEAR(physics.number("b.vx"), 4 / 4.0, 1e-12);  // mass 4 (density 1)
  EXPECT_EQ(physics.number("b.spin"), 0);
  ASSERT_EQ(physics.run("b:ApplyForce({0, 4}, {11, 5})"), "");  // off-centre: it turns
  physics.step();
  EXPECT_GT(physics.number("b.spin"), 0);
  EXPECT_EQ(physics.run("applyForce({}, {1, 1})"), "test:1: applyForce: received 'nil' but expected 'Body' for argument 1");
}

TEST_F(PhysicsBodies, CollectingABodyFreesItAndNullsItsHandle) {
  ASSERT_EQ(physics.run(R"(
    b = makeBody() shapes = addShapes(b, {{SHAPE_CIRCLE}, {SHAPE_EDGE, 0, 0, 1, 0}})
    raw = b.V_ shape = shapes[1]
    b.x = 3
  )"), "");
  EXPECT_EQ(qv::physicsState.MovedBodies.size(), 1u);
  ASSERT_EQ(physics.run("b = nil shapes = nil collectgarbage() collectgarbage()"), "");
  EXPECT_TRUE(qv::physicsState.MovedBodies.empty());
  EXPECT_TRUE(physics.truth("shape._CLASSNM == nil and rawget(shape, 'V_') == nil and shape.friction == nil"));
  // A script that kept the raw handle gets an argument error, not a freed body.
  EXPECT_EQ(physics.run("addShapes({V_ = raw}, {SHAPE_CIRCLE})"),
            "test:1: addShapes: received 'nil' but expected 'Body' for argument 1");
}

}  // namespace
