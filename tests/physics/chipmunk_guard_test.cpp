// The guard layer in front of Chipmunk's debug build. Each death test shows that the
// unguarded call ends the process, so the guard stays honest should Chipmunk change;
// the Lua cases below hand the same values to the engine and the process lives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <string>

#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/physics_space.h"
#include "support/physics_test_state.h"

namespace {

constexpr double kNaN = NAN;

// A space with gravity and one dynamic ball resting on a static floor.
struct RawSpace {
  RawSpace() {
    space = cpSpaceNew();
    cpSpaceSetGravity(space, cpv(0, -1));
    floor = cpSpaceAddBody(space, cpBodyNewStatic());
    cpSpaceAddShape(space, cpSegmentShapeNew(floor, cpv(-100, 0), cpv(100, 0), 1));
    ball = cpSpaceAddBody(space, cpBodyNew(1, 1));
    ballShape = cpSpaceAddShape(space, cpCircleShapeNew(ball, 5, cpvzero));
    cpBodySetPosition(ball, cpv(0, 5.5));
  }
  cpSpace* space;
  cpBody* floor;
  cpBody* ball;
  cpShape* ballShape;
};

struct LockedCall {
  std::function<void()> call;
};
// Runs `what` while the space is locked, as a query callback does.
void whileLocked(cpSpace* space, std::function<void()> what) {
  LockedCall locked{std::move(what)};
  cpSpaceSegmentQuery(
      space, cpv(-10, 5), cpv(10, 5), 0, CP_SHAPE_FILTER_ALL,
      [](cpShape*, cpVect, cpVect, cpFloat, void* data) {
        auto* call = static_cast<LockedCall*>(data);
        if (call->call) std::exchange(call->call, nullptr)();
      },
      &locked);
}

struct Abort {
  const char* name;
  std::function<void()> unguarded;
};

TEST(ChipmunkGuardDeathTest, TheUnguardedCallsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Abort cases[] = {
      {"NaN position", [] { cpBodySetPosition(RawSpace().ball, cpv(kNaN, 0)); }},
      {"infinite velocity", [] { cpBodySetVelocity(RawSpace().ball, cpv(INFINITY, 0)); }},
      {"NaN angle", [] { cpBodySetAngle(RawSpace().ball, kNaN); }},
      {"NaN spin", [] { cpBodySetAngularVelocity(RawSpace().ball, kNaN); }},
      {"negative friction", [] { cpShapeSetFriction(RawSpace().ballShape, -1); }},
      {"negative elasticity", [] { cpShapeSetElasticity(RawSpace().ballShape, -1); }},
      {"mass on a static body", [] { cpBodySetMass(RawSpace().floor, 5); }},
      {"infinite mass", [] { cpBodySetMass(RawSpace().ball, INFINITY); }},
      {"negative moment", [] { cpBodySetMoment(RawSpace().ball, -1); }},
      {"stepping a dynamic body of zero mass", [] {
         RawSpace raw;
         cpSpaceAddBody(raw.space, cpBodyNew(0, 0));
         cpSpaceStep(raw.space, 1);
       }},
      {"NaN gravity", [] {
         RawSpace raw;
         cpSpaceSetGravity(raw.space, cpv(0, kNaN));
         cpSpaceStep(raw.space, 1);
       }},
      {"a type change while locked", [] {
         RawSpace raw;
         whileLocked(raw.space, [&] { cpBodySetType(raw.ball, CP_BODY_TYPE_STATIC); });
       }},
      {"adding a body while locked", [] {
         RawSpace raw;
         whileLocked(raw.space, [&] { cpSpaceAddBody(raw.space, cpBodyNew(1, 1)); });
       }},
      {"removing a shape while locked", [] {
         RawSpace raw;
         whileLocked(raw.space, [&] { cpSpaceRemoveShape(raw.space, raw.ballShape); });
       }},
      {"reindexing while locked", [] {
         RawSpace raw;
         whileLocked(raw.space, [&] { cpSpaceReindexShapesForBody(raw.space, raw.floor); });
       }},
      {"sleep without sleeping enabled", [] { cpBodySleep(RawSpace().ball); }},
      {"a link between two static bodies", [] {
         RawSpace raw;
         cpBody* other = cpSpaceAddBody(raw.space, cpBodyNewStatic());
         cpSpaceAddConstraint(raw.space, cpPinJointNew(raw.floor, other, cpvzero, cpvzero));
         cpSpaceStep(raw.space, 1);
       }},
      {"a rotary spring between a body of infinite moment and a static one", [] {
         RawSpace raw;
         cpBodySetMoment(raw.ball, INFINITY);
         cpSpaceAddConstraint(raw.space, cpDampedRotarySpringNew(raw.ball, raw.floor, 0, 1, 0));
         cpSpaceStep(raw.space, 1);
       }},
      {"a circle too large for its mass sums", [] {
         RawSpace raw;
         cpShapeSetDensity(cpSpaceAddShape(raw.space, cpCircleShapeNew(raw.ball, 1e200, cpvzero)), 1);
       }},
      {"a polygon of no area with density", [] {
         RawSpace raw;
         const cpVect flat[3] = {cpv(0, 0), cpv(1, 0), cpv(2, 0)};
         cpShapeSetDensity(cpSpaceAddShape(raw.space, cpPolyShapeNewRaw(raw.ball, 3, flat, 1)), 1);
       }},
      {"a body of zero mass touching the floor", [] {
         RawSpace raw;
         cpShapeSetDensity(raw.ballShape, 0);
         cpBodySetVelocityUpdateFunc(raw.ball, [](cpBody*, cpVect, cpFloat, cpFloat) {});
         cpSpaceStep(raw.space, 1);
         cpSpaceStep(raw.space, 1);
       }},
      {"a negative maximum force", [] {
         RawSpace raw;
         cpConstraintSetMaxForce(cpPinJointNew(raw.ball, raw.floor, cpvzero, cpvzero), -1);
       }},
      {"a negative maximum bias", [] {
         RawSpace raw;
         cpConstraintSetMaxBias(cpPinJointNew(raw.ball, raw.floor, cpvzero, cpvzero), -1);
       }},
      {"a negative error bias", [] {
         RawSpace raw;
         cpConstraintSetErrorBias(cpPinJointNew(raw.ball, raw.floor, cpvzero, cpvzero), -1);
       }},
      {"a contact point read where the arbiter has none", [] {
         RawSpace raw;
         cpCollisionHandler* handler = cpSpaceAddDefaultCollisionHandler(raw.space);
         handler->separateFunc = [](cpArbiter* arbiter, cpSpace*, cpDataPointer) { cpArbiterGetPointA(arbiter, 0); };
         cpSpaceStep(raw.space, 1);
         cpBodySetPosition(raw.ball, cpv(0, 50));
         cpSpaceStep(raw.space, 1);
       }},
      {"a pivot link to a body far too small for its anchor", [] {
         RawSpace raw;
         cpBody* tiny = cpSpaceAddBody(raw.space, cpBodyNew(1e-9, 1e-27));
         cpSpaceAddConstraint(raw.space, cpPivotJointNew2(tiny, raw.floor, cpv(10, 10), cpvzero));
         cpSpaceStep(raw.space, 1);
       }},
      {"a pivot link to a body of huge mass", [] {
         RawSpace raw;
         cpBodySetMass(raw.ball, 1e300);
         cpSpaceAddConstraint(raw.space, cpPivotJointNew2(raw.ball, raw.floor, cpvzero, cpvzero));
         cpSpaceStep(raw.space, 1);
       }},
      {"a speed that carries a body past the finite range", [] {
         RawSpace raw;
         cpBodySetVelocity(raw.ball, cpv(1e308, 0));
         cpSpaceStep(raw.space, 1e10);
       }},
  };
  for (const Abort& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.unguarded(), "Aborting due to Chipmunk error");
  }
}

// The same values through the engine's API: each is refused or made harmless, the space
// goes on stepping, and the values that were there before stay.
TEST(ChipmunkGuard, ScriptValuesThatWouldAbortChipmunkAreRefused) {
  qvtest::PhysicsTestState physics;
  ASSERT_EQ(physics.run(R"(
    floor = active(makeBody{type = BODY_STATIC}) addShapes(floor, {SHAPE_EDGE, -100, 0, 100, 0})
    function ball() local b = active(makeBody{y = 5.5}) addShapes(b, {SHAPE_CIRCLE, 5}) return b end
    b = ball()
    s = addShapes(b, {SHAPE_CIRCLE, 1})[1]
  )"), "");
  physics.step(2);
  struct Case {
    const char* script;
    const char* holds;  // still true afterwards
  };
  const Case cases[] = {
      {"function b:EndContact(o, c) p = c.pos d = c.depth end b.y = 50", "p == nil and d == 0"},
      {"b.y = 5.5 b.vy = 0", "b.y < 6"},
      {"b.x = 0/0 b.y = math.huge", "b.x == 0 and b.y < 6"},
      {"b.vx = math.huge b.vy = -math.huge", "b.vx == 0"},
      {"b.angle = 0/0 b.spin = math.huge", "b.angle == 0 and b.spin == 0"},
      {"s.friction = -1 s.bounce = -0.5 s.friction = 0/0", "s.friction == 0.2 and s.bounce == 0"},
      {"s.density = 1e300 s.mass = 0/0 s.surfaceVelocity = {0/0, 1}", "s.density == 1 and s.surfaceVelocity.x == 0"},
      {"floor.mass = 5 floor.spinResist = 5", "floor.mass == math.huge"},
      {"b.mass = math.huge b.mass = -1 b.spinResist = -1 b.spinResist = 0/0", "b.mass > 0 and b.spinResist > 0"},
      {"e = active(makeBody()) z = active(makeBody()) addShapes(z, {SHAPE_CIRCLE, 2}, {density = 0})",
       "e.isActive and z.mass == 0"},
      {"setGravity(0/0, 0) setPhysicsSpeed(0/0) setPhysicsSpeed(math.huge)", "getGravity().y == -1/6"},
      {"b.isAwake = false", "b.isAwake"},
      {"addShapes(b, {{SHAPE_CIRCLE, 1e200}, {SHAPE_CIRCLE, 1, 0/0}, {SHAPE_EDGE, 0, 0, math.huge, 0},"
       " {SHAPE_POLYGON, 0, 0, 1, 0, 2, 0, radius = 1}, {SHAPE_BOX, 0, 0, 1, 1, radius = 0/0}})",
       "#addShapes(b, {SHAPE_CIRCLE, 1e200}) == 0"},
      {"f = ball() for i = 1, 3 do applyForce(f, {1e308, 0}, {0, 0}) end applyForce(f, {0/0, 0}, {0, 0})", "true"},
      {"g = ball() g.vx = 1e308 setPhysicsSpeed(1e10)", "true"},
      {"k1 = active(makeBody{type = BODY_STATIC}) k2 = ball() linkBodyDistance(k1, k2, LINK_RANGE, {min = 1, max = 1})",
       "true"},
      {"k2.type = BODY_STATIC", "k2.type == BODY_STATIC"},
      {"h = ball() h.mass = 1e300 linkBodyDistance(h, floor, LINK_RANGE)", "h.mass < 1e300"},
      {"r = ball() r.spinResist = math.huge linkBodyAngle(r, floor, LINK_SPRING, {stiffness = 1})"
       " linkBodySpin(r, floor, LINK_RATIO, {ratio = 1})",
       "r.spinResist == math.huge and #getLinks(r) == 0"},
      {"t = active(makeBody()) addShapes(t, {SHAPE_CIRCLE, 1e-9})"
       " linkBodyDistance(t, floor, LINK_SLIDER, {sliderA = {1e4, 0}, sliderB = {-1e4, 0}})", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_EQ(physics.run(c.script), "");
    physics.step(3);
    EXPECT_TRUE(physics.truth(c.holds));
    ASSERT_EQ(physics.run("setPhysicsSpeed(1)"), "");
  }
  physics.step(30);
  // Lifted clear of the floor and of each other, the free bodies fall as gravity alone
  // makes them: none was left with a mass, moment or motion that stops it.
  ASSERT_EQ(physics.run(R"(
    falling = {b, f, g, r}
    for i, body in ipairs(falling) do body.x, body.y, body.vx, body.vy, body.spin = 100 * i, 1000, 0, 0, 0 end
  )"), "");
  physics.step(12);
  EXPECT_TRUE(physics.truth(R"((function()
    for i, body in ipairs(falling) do
      if math.abs(body.vy + 2) > 1e-9 or body.vx ~= 0 or body.x ~= 100 * i then return false end
    end
    return true
  end)())"));
}

TEST(ChipmunkGuard, ChangesAskedForWhileTheSpaceIsLockedWaitForTheLock) {
  qvtest::PhysicsTestState physics;
  ASSERT_EQ(physics.run(R"(
    b = active(makeBody{y = 0}) addShapes(b, {SHAPE_CIRCLE, 5})
    other = makeBody() blob = {} attach(blob, other)
  )"), "");
  physics.lua.clearLog();
  // What a query callback of a late call phase runs at once, while Chipmunk holds the
  // space locked: a type change, an activation, a removal and a destroy.
  whileLocked(qv::physicsState.physicsSpace, [&] {
    EXPECT_TRUE(qv::physicsSpaceLocked());
    lua_State* L = physics.lua.L;
    luaL_dostring(L, "b.type = BODY_STATIC");
    lua_getglobal(L, "other");
    lua_getglobal(L, "blob");
    qv::addBlobPhysics(L, -2, -1);
    lua_pop(L, 2);
    EXPECT_FALSE(physics.truth("other.isActive"));
    EXPECT_TRUE(physics.truth("b.type == BODY_DYNAMIC"));
  });
  // The query here is Chipmunk's own; the engine's step and queries run the list after it.
  EXPECT_TRUE(physics.truth("b.type == BODY_DYNAMIC and not other.isActive"));
  qv::runDeferredChanges(physics.lua.L);
  EXPECT_TRUE(physics.truth("b.type == BODY_STATIC and other.isActive and other.blob == blob"));
  EXPECT_EQ(physics.lua.log(), "");
}

}  // namespace

namespace {

// Odd geometry a level editor produces (repeated points, zero lengths, lines drawn as
// polygons, tiny and huge shapes, bodies of every type, links between them) stepped for a
// while: nothing may reach an abort in Chipmunk.
TEST(ChipmunkGuard, OddGeometryAndBodiesStepWithoutAborting) {
  // Seed 9 links a body a billionth of a unit wide by a pivot far from it: the tensor case.
  for (int seedValue = 1; seedValue <= 10; ++seedValue) {
  SCOPED_TRACE(seedValue);
  qvtest::PhysicsTestState physics;
  ASSERT_EQ(physics.run("local seed = " + std::to_string(seedValue) + R"(
    local function rnd(n) seed = (seed * 1103515245 + 12345) % 2147483648 return seed % n end
    local values = {0, 0, 1, -1, 0.5, 1e-9, 1e6, -3, 2, 2}
    local function v() return values[rnd(#values) + 1] end
    bodies = {}
    for i = 1, 120 do
      local b = active(makeBody{x = rnd(40) - 20, y = rnd(40), type = rnd(5) == 0 and BODY_STATIC or (rnd(6) == 0 and BODY_KINEMATIC or BODY_DYNAMIC)})
      local kind = rnd(5)
      local t = {kind}
      for j = 1, 2 + rnd(8) do t[#t + 1] = v() end
      if rnd(3) == 0 then t.radius = v() end
      addShapes(b, {t, {SHAPE_CIRCLE, v(), v(), v()}}, {density = v(), friction = math.abs(v()), isSensor = rnd(7) == 0})
      bodies[#bodies + 1] = b
      if i > 1 and rnd(3) == 0 then
        local other = bodies[rnd(#bodies - 1) + 1]
        local link = ({linkBodyDistance, linkBodyAngle, linkBodySpin})[rnd(3) + 1](b, other, rnd(6), {min = v(), max = v(), ratio = v(), stiffness = v()})
      end
    end
  )"), "");
  for (int round = 0; round < 4; ++round) {
    physics.step(50);
    ASSERT_EQ(physics.run("local round = " + std::to_string(round) + R"(
      for i, b in ipairs(bodies) do
        if i % 7 == round then b.type = (b.type + 1) % 3 end
        if i % 11 == round then b.mass = i b.spinResist = 0 end
      end
    )"), "");
  }
  // Every body still has a place and a motion: none was lost to NaN or infinity.
  ASSERT_EQ(physics.run(R"(
    lost = {}
    for i, b in ipairs(bodies) do
      for k, v in ipairs{b.x, b.y, b.vx, b.vy, b.angle, b.spin} do
        if v ~= v or math.abs(v) == math.huge then lost[#lost + 1] = i .. ':' .. k break end
      end
    end
    lost = table.concat(lost, ' ')
  )"), "");
  lua_getglobal(physics.lua.L, "lost");
  EXPECT_STREQ(lua_tostring(physics.lua.L, -1), "");  // body:value (x y vx vy angle spin) lost
  lua_pop(physics.lua.L, 1);
  }
}

}  // namespace
