// Links between bodies: the constraint each link global chooses, the joint classes'
// properties, attachment and removal through the call queue, and the space membership
// that follows the bodies.
#include <gtest/gtest.h>

#include "physics/bodies.h"
#include "physics/links.h"
#include "physics/physics_space.h"
#include "support/physics_test_state.h"

namespace {

class PhysicsLinks : public ::testing::Test {
 protected:
  PhysicsLinks() {
    EXPECT_EQ(physics.run(R"(
      function ball(x) local b = makeBody{x = x} addShapes(b, {SHAPE_CIRCLE, 1}) return b end
      a = active(ball(0)) b = active(ball(10))
      function momentum(p, q) return p.mass * p.vx + q.mass * q.vx, p.mass * p.vy + q.mass * q.vy end
      function distance(p, q) return math.sqrt((p.x - q.x) ^ 2 + (p.y - q.y) ^ 2) end
    )"), "");
  }
  // Steps `count` times and checks that the momentum of bodies p and q changed by gravity
  // alone: what links them (and their contacts with each other) pushes them against each
  // other only. The solver's NaN, cleared by the after-step clean-up, would stop them.
  void stepPair(const std::string& p, const std::string& q, int count) {
    const std::string pair = p + ", " + q;
    ASSERT_EQ(physics.run("px, py = momentum(" + pair + ")"), "");
    physics.step(count);
    ASSERT_EQ(physics.run("qx, qy = momentum(" + pair + ")"), "");
    const double weight = physics.number(p + ".mass + " + q + ".mass");
    EXPECT_NEAR(physics.number("qx - px"), 0, 1e-9 * weight) << pair;
    EXPECT_NEAR(physics.number("qy - py"), -weight * count / 6, 1e-9 * weight * count) << pair;
  }
  // The Chipmunk kind behind the link object that `expression` gives.
  std::string kind(const std::string& expression) {
    auto* c = physics.native<cpConstraint>(expression);
    if (c == nullptr) return "none";
    if (cpConstraintIsPivotJoint(c)) return "pivot";
    if (cpConstraintIsPinJoint(c)) return "pin";
    if (cpConstraintIsSlideJoint(c)) return "slide";
    if (cpConstraintIsDampedSpring(c)) return "spring";
    if (cpConstraintIsGrooveJoint(c)) return "groove";
    if (cpConstraintIsRotaryLimitJoint(c)) return "rotary limit";
    if (cpConstraintIsDampedRotarySpring(c)) return "rotary spring";
    if (cpConstraintIsRatchetJoint(c)) return "ratchet";
    if (cpConstraintIsSimpleMotor(c)) return "motor";
    if (cpConstraintIsGearJoint(c)) return "gear";
    return "?";
  }
  qvtest::PhysicsTestState physics;
};

TEST_F(PhysicsLinks, TheLinkGlobalsChooseTheirConstraint) {
  struct Case {
    const char* call;
    const char* className;  // nil for no link
    const char* kind;
  };
  const Case cases[] = {
      {"linkBodyDistance(a, b, LINK_RANGE)", "DRangeJoint", "pivot"},
      {"linkBodyDistance(a, b, LINK_RANGE, {})", "DRangeJoint", "pivot"},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 0, max = 0})", "DRangeJoint", "pivot"},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 5, max = 5})", "DRangeJoint", "pin"},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 5, max = 5.000001})", "DRangeJoint", "pin"},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 5, max = 5.000002})", "DRangeJoint", "slide"},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 5})", "DRangeJoint", "slide"},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 2, max = 8})", "DRangeJoint", "slide"},
      {"linkBodyDistance(a, b, LINK_SPRING)", "DSpringJoint", "spring"},
      {"a:LinkDistance(b, LINK_SLIDER)", "SliderJoint", "groove"},
      {"linkBodyDistance(a, b, LINK_RATIO)", nullptr, "none"},
      {"linkBodyAngle(a, b, LINK_RANGE)", "ARangeJoint", "rotary limit"},
      {"linkBodyAngle(a, b, LINK_SPRING)", "ASpringJoint", "rotary spring"},
      {"a:LinkAngle(b, LINK_RATCHET)", "RatchetRJoint", "ratchet"},
      {"linkBodyAngle(a, b, LINK_SLIDER)", nullptr, "none"},
      {"linkBodySpin(a, b, LINK_OFFSET)", "OffsetJoint", "motor"},
      {"a:LinkSpin(b, LINK_RATIO + 0.9)", "RatioJoint", "gear"},
      {"linkBodySpin(a, b, LINK_RANGE)", nullptr, "none"},
      {"linkBodySpin(a, b, 0/0)", nullptr, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(physics.run(std::string("link = ") + c.call), "");
    if (c.className == nullptr) {
      EXPECT_TRUE(physics.truth("link == nil"));
      continue;
    }
    EXPECT_TRUE(physics.truth(std::string("link._CLASSNM == '") + c.className + "'"));
    EXPECT_EQ(kind("link"), c.kind);
    ASSERT_EQ(physics.run("unlinkBodies(link)"), "");
  }
  EXPECT_EQ(physics.run("linkBodyDistance(a, a, LINK_RANGE)"), "test:1: linkBodyDistance: linking body to itself");
  EXPECT_EQ(physics.run("linkBodyAngle(a, {}, LINK_RANGE)"), "test:1: linkBodyAngle: received 'nil' but expected 'Body' for argument 2");
  EXPECT_EQ(physics.run("linkBodySpin(a, b, LINK_OFFSET, setmetatable({}, {}))"), "test:1: linkBodySpin: invalid class shell");
}

TEST_F(PhysicsLinks, JointPropertiesReadBackWhatTheyWereGiven) {
  ASSERT_EQ(physics.run(R"(
    spring = linkBodyDistance(a, b, LINK_SPRING, {restLength = 40, stiffness = 10, damping = 1, anchorA = {1, 2}})
    pin = linkBodyDistance(a, b, LINK_RANGE, {min = 5, max = 5})
    pivot = linkBodyDistance(a, b, LINK_RANGE)
    slide = linkBodyDistance(a, b, LINK_RANGE, {min = 2, max = 8})
    motor = linkBodySpin(a, b, LINK_OFFSET, {offset = 3, maxForce = 100, bodiesCanCollide = false})
    gear = linkBodySpin(a, b, LINK_RATIO, {ratio = 2, phase = 0.5})
    limit = linkBodyAngle(a, b, LINK_RANGE, {min = -1, max = 1})
  )"), "");
  EXPECT_TRUE(physics.truth("spring.restLength == 40 and spring.stiffness == 10 and spring.damping == 1"));
  EXPECT_TRUE(physics.truth("spring.anchorA.x == 1 and spring.anchorA.y == 2 and spring.bodyA == a and spring.bodyB == b"));
  EXPECT_TRUE(physics.truth("pin.min == 5 and pin.max == 5 and pivot.min == 0 and pivot.max == 0"));
  EXPECT_TRUE(physics.truth("slide.min == 2 and slide.max == 8"));
  ASSERT_EQ(physics.run("pin.min = 7 pivot.min = 7 slide.max = 9"), "");
  EXPECT_TRUE(physics.truth("pin.min == 7 and pin.max == 7 and pivot.min == 0 and pivot.max == 0 and slide.max == 9"));
  EXPECT_TRUE(physics.truth("motor.offset == 3 and motor.maxForce == 100 and motor.bodiesCanCollide == false"));
  EXPECT_TRUE(physics.truth("gear.ratio == 2 and gear.phase == 0.5 and limit.min == -1 and limit.max == 1"));
  // What Chipmunk would abort on is refused.
  ASSERT_EQ(physics.run("motor.maxForce = -1 motor.maxBias = -1 motor.errorBias = -1 spring.stiffness = 0/0"), "");
  EXPECT_TRUE(physics.truth("motor.maxForce == 100 and motor.maxBias >= 0 and motor.errorBias >= 0 and spring.stiffness == 10"));
  // A handle moved into an object of another class reaches no accessor of the wrong kind.
  EXPECT_EQ(physics.run("rawset(spring, 'V_', gear.V_) local x = spring.restLength"),
            "test:1: DSpringJoint.restLength: received 'Link' but expected 'this joint class' for argument 1");
}

TEST_F(PhysicsLinks, EveryJointClassReadsBackItsOwnProperties) {
  struct Case {
    const char* make;      // the link, with the options that set the property
    const char* property;  // read back
    double value;
  };
  const Case cases[] = {
      {"linkBodyDistance(a, b, LINK_SLIDER, {sliderA = {1, 2}})", "sliderA.y", 2},
      {"linkBodyDistance(a, b, LINK_SLIDER, {sliderB = {3, 4}})", "sliderB.x", 3},
      {"linkBodyDistance(a, b, LINK_SLIDER, {anchorB = {5, 6}})", "anchorB.y", 6},
      {"linkBodyDistance(a, b, LINK_SPRING, {anchorB = {7, 8}})", "anchorB.x", 7},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 5, max = 5, anchorB = {1, 1}})", "anchorB.y", 1},
      {"linkBodyDistance(a, b, LINK_RANGE, {anchorA = {2, 3}})", "anchorA.y", 3},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 1, max = 4, anchorA = {9, 0}})", "anchorA.x", 9},
      {"linkBodyAngle(a, b, LINK_RATCHET, {angle = 0.5})", "angle", 0.5},
      {"linkBodyAngle(a, b, LINK_RATCHET, {phase = 0.25})", "phase", 0.25},
      {"linkBodyAngle(a, b, LINK_RATCHET, {ratchet = 0.125})", "ratchet", 0.125},
      {"linkBodyAngle(a, b, LINK_SPRING, {restAngle = 1.5})", "restAngle", 1.5},
      {"linkBodyAngle(a, b, LINK_SPRING, {stiffness = 20})", "stiffness", 20},
      {"linkBodyAngle(a, b, LINK_SPRING, {damping = 3})", "damping", 3},
      {"linkBodySpin(a, b, LINK_RATIO, {ratio = 4})", "ratio", 4},
      {"linkBodyDistance(a, b, LINK_SPRING, {errorBias = 0.5})", "errorBias", 0.5},
      {"linkBodyDistance(a, b, LINK_SPRING, {maxBias = 7})", "maxBias", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    ASSERT_EQ(physics.run(std::string("link = ") + c.make), "");
    EXPECT_EQ(physics.number(std::string("link.") + c.property), c.value);
  }
  // A motor turning one body against a static one works against it every step.
  ASSERT_EQ(physics.run("ground = active(makeBody{type = BODY_STATIC}) motor = linkBodySpin(a, ground, LINK_OFFSET, {offset = 2})"), "");
  physics.step(5);
  EXPECT_TRUE(physics.truth("motor.lastImpulse ~= 0 and motor.bodiesCanCollide == true"));
}

TEST_F(PhysicsLinks, EveryLinkKindStepsFromItsDefaults) {
  struct Case {
    const char* make;
    const char* holds;  // after 30 steps from a at (0, 0) turning 0.5 and b at (10, 0) turning -0.25
  };
  const Case cases[] = {
      // The pivot is where a's centre was, 10 from b's.
      {"linkBodyDistance(a, b, LINK_RANGE)", "math.abs(distance(a, b) - 10) < 0.05"},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 5, max = 5})", "math.abs(distance(a, b) - 5) < 0.05"},
      {"linkBodyDistance(a, b, LINK_RANGE, {min = 2, max = 8})", "distance(a, b) < 8.05 and distance(a, b) > 1.95"},
      // A spring of no stiffness, a slider of no length (it waits), a rotary spring of no
      // stiffness, a ratchet of no step and a gear of ratio 0 (it waits) hold nothing.
      {"linkBodyDistance(a, b, LINK_SPRING)", "distance(a, b) == 10 and a.spin == 0.5 and b.spin == -0.25"},
      {"linkBodyDistance(a, b, LINK_SLIDER)", "distance(a, b) == 10 and a.spin == 0.5 and b.spin == -0.25"},
      {"linkBodyAngle(a, b, LINK_SPRING)", "a.spin == 0.5 and b.spin == -0.25"},
      {"linkBodyAngle(a, b, LINK_RATCHET)", "a.spin == 0.5 and b.spin == -0.25"},
      {"linkBodySpin(a, b, LINK_RATIO)", "a.spin == 0.5 and b.spin == -0.25"},
      // A limit of one angle brings both to one angle, a motor of rate 0 to one spin; both
      // keep the sum of their spins.
      {"linkBodyAngle(a, b, LINK_RANGE)", "math.abs(a.angle - b.angle) < 0.01 and math.abs(a.spin + b.spin - 0.25) < 1e-9"},
      {"linkBodySpin(a, b, LINK_OFFSET)",
       "math.abs(a.spin - b.spin) < 1e-9 and math.abs(a.spin + b.spin - 0.25) < 1e-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    ASSERT_EQ(physics.run(std::string("a.x, a.y, b.x, b.y = 0, 0, 10, 0 a.vx, a.vy, b.vx, b.vy = 0, 0, 0, 0"
                                      " a.spin, b.spin, a.angle, b.angle = 0.5, -0.25, 0, 0 link = ") + c.make),
              "");
    stepPair("a", "b", 30);
    EXPECT_TRUE(physics.truth(c.holds));
    ASSERT_EQ(physics.run("unlinkBodies(link)"), "");
  }
}

// Chipmunk divides by a gear's ratio and by a groove's length: such a link would turn both
// bodies' motion into NaN for good, so it waits outside the space until it is valid.
TEST_F(PhysicsLinks, AGearOfRatioZeroAndAGrooveOfNoLengthWaitOutsideTheSpace) {
  ASSERT_EQ(physics.run("gear = linkBodySpin(a, b, LINK_RATIO) a.spin = 1"), "");
  stepPair("a", "b", 10);
  EXPECT_TRUE(physics.truth("a.y < 0 and a.spin == 1 and b.spin == 0 and #getLinks(a) == 0"));
  ASSERT_EQ(physics.run("gear.ratio = 2 a.angle = 0"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 1 and getLinks(b)[1] == gear"));
  stepPair("a", "b", 10);
  // b turns at half a's rate; the gear's impulses keep a's spin plus half b's (as at the start).
  EXPECT_TRUE(physics.truth("math.abs(b.spin * 2 - a.spin) < 1e-6 and math.abs(a.spin + b.spin / 2 - 1) < 1e-9"));
  ASSERT_EQ(physics.run("gear.ratio = 0 a.spin = 3 spinB = b.spin"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 0 and gear.ratio == 0"));
  stepPair("a", "b", 10);
  EXPECT_TRUE(physics.truth("a.spin == 3 and b.spin == spinB"));
  ASSERT_EQ(physics.run("unlinkBodies(gear) shelled = linkBodySpin(a, b, LINK_RATIO, {ratio = 1e-320})"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 0"));  // its inverse overflows: no better than 0
  ASSERT_EQ(physics.run("unlinkBodies(shelled) shelled = linkBodySpin(a, b, LINK_RATIO, {ratio = -1})"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 1"));
  ASSERT_EQ(physics.run("unlinkBodies(shelled)"), "");

  ASSERT_EQ(physics.run("slider = linkBodyDistance(a, b, LINK_SLIDER) gap = distance(a, b)"), "");
  stepPair("a", "b", 10);
  EXPECT_TRUE(physics.truth("a.y < 0 and #getLinks(a) == 0 and distance(a, b) == gap"));
  ASSERT_EQ(physics.run("slider.sliderA = {0, 5} slider.sliderB = {0, -5}"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 1"));
  stepPair("a", "b", 10);
  // b's centre is held on the groove, a vertical line through a's centre.
  EXPECT_NEAR(physics.number("worldToLocal(a, {b.x, b.y}).x"), 0, 0.1);
  ASSERT_EQ(physics.run("slider.sliderB = {0, 5}"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 0"));

  // While the space is locked (here a query of a late call phase) the link can neither
  // enter nor leave it: a change that would move it waits for the lock to end.
  ASSERT_EQ(physics.run("gear = linkBodySpin(a, b, LINK_RATIO, {ratio = 2})"), "");
  ASSERT_EQ(physics.run(R"(
    addSceneCall(function()
      raycast({a.x - 5, a.y}, {a.x + 5, a.y}, 0, FILTER_ALL, function()
        gear.ratio = 0 slider.sliderB = {0, -5}
        during = gear.ratio .. ' ' .. #getLinks(a)
      end)
      after = gear.ratio .. ' ' .. #getLinks(a)
    end)
  )"), "");
  EXPECT_TRUE(physics.truth("during == '2.0 1' and after == '0.0 1' and getLinks(a)[1] == slider"));
}

// Chipmunk's solver divides by a dynamic body's mass and moment: a link to a body with
// either at 0 waits outside the space, logged once, until the body has both. Its partner
// falls freely meanwhile instead of being stopped by the clean-up of the solver's NaN, and
// once linked the pair falls together as gravity alone makes it.
TEST_F(PhysicsLinks, ALinkToABodyWithoutMassOrMomentWaitsUntilItHasBoth) {
  struct Case {
    const char* anchor;  // the body the bob hangs from
    const char* active;  // run once it is active
    const char* logged;
    const char* fix;  // gives it mass and moment
  };
  const Case cases[] = {
      {"makeBody{x = 100}", "", "body A has mass 0 and spinResist 0;", "addShapes(anchor, {SHAPE_CIRCLE, 2})"},
      {"makeBody{x = 100, mass = 5}", "", "body A has mass 5 and spinResist 0;", "anchor.spinResist = 50"},
      {"ball(100)", "anchor.mass = 0", "body A has mass 0 and spinResist 1.5707963267949;", "anchor.mass = 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    physics.lua.clearLog();
    ASSERT_EQ(physics.run(std::string("anchor = active(") + c.anchor + ") bob = active(ball(100)) bob.y = -10"), "");
    ASSERT_EQ(physics.run(std::string(c.active) + " pin = linkBodyDistance(anchor, bob, LINK_RANGE, {min = 10, max = 10})"),
              "");
    ASSERT_EQ(physics.run("anchor.type = BODY_DYNAMIC anchor.x = 100"), "");  // judged again: not logged again
    physics.step(30);
    EXPECT_TRUE(physics.truth("#getLinks(bob) == 0 and math.abs(bob.vy + 5) < 1e-9 and math.abs(bob.y + 82.5) < 1e-9"));
    EXPECT_EQ(physics.lua.log(),
              std::string("WARNING: linkBodyDistance: the DRangeJoint waits outside the space until its dynamic bodies "
                          "have mass and spinResist: ") +
                  c.logged + " give the body shapes with density, or set both\n");

    ASSERT_EQ(physics.run(c.fix), "");
    EXPECT_TRUE(physics.truth("#getLinks(bob) == 1 and getLinks(anchor)[1] == pin"));
    ASSERT_EQ(physics.run("momentum = anchor.mass * anchor.vy + bob.mass * bob.vy"), "");
    physics.step(60);
    EXPECT_NEAR(physics.number("anchor.mass * anchor.vy + bob.mass * bob.vy - momentum"),
                physics.number("-(anchor.mass + bob.mass) * 60 / 6"), 1e-6);
    EXPECT_NEAR(physics.number("math.sqrt((bob.x - anchor.x) ^ 2 + (bob.y - anchor.y) ^ 2)"), 10, 0.1);
    ASSERT_EQ(physics.run("unlinkBodies(pin)"), "");
  }
}

// math.huge keeps a body from turning, as Chipmunk's static bodies are kept: forces off its
// centre and links move it without turning it. A link that only turns bodies waits while
// neither of its bodies can turn.
TEST_F(PhysicsLinks, AnInfiniteSpinResistKeepsABodyFromTurning) {
  ASSERT_EQ(physics.run("setGravity(0, 0) held = active(ball(30)) free = active(ball(40))"
                        " held.spinResist = math.huge held.spinResist = -math.huge"), "");
  EXPECT_TRUE(physics.truth("held.spinResist == math.huge"));
  ASSERT_EQ(physics.run("addShapes(held, {SHAPE_CIRCLE, 2, 3, 0})"), "");  // the shapes' sums leave it
  EXPECT_TRUE(physics.truth("held.spinResist == math.huge and held.mass > 4 * math.pi"));
  ASSERT_EQ(physics.run("applyForce(held, {0, 10}, {held.x + 1, 0}) applyForce(free, {0, 10}, {free.x + 1, 0})"), "");
  physics.step(5);
  EXPECT_TRUE(physics.truth("held.spin == 0 and held.angle == 0 and held.vy > 0 and free.spin > 0"));

  ASSERT_EQ(physics.run("ground = active(makeBody{type = BODY_STATIC})"
                        " turning = linkBodyAngle(held, ground, LINK_SPRING, {stiffness = 10})"
                        " lock = linkBodySpin(held, free, LINK_OFFSET)"
                        " pin = linkBodyDistance(held, ground, LINK_RANGE, {min = 30, max = 30})"), "");
  EXPECT_TRUE(physics.truth("#getLinks(held) == 2 and #getLinks(ground) == 1 and getLinks(ground)[1] == pin"));
  ASSERT_EQ(physics.run("free.spin = 1"), "");
  physics.step();
  ASSERT_EQ(physics.run("turned = free.angle"), "");
  physics.step(5);
  // The motor of rate 0 holds the free ball's spin to the held one's, which nothing turns.
  EXPECT_TRUE(physics.truth("held.spin == 0 and held.angle == 0 and math.abs(free.spin) < 1e-9"
                            " and math.abs(free.angle - turned) < 1e-9"));
  ASSERT_EQ(physics.run("held.spinResist = 10"), "");  // it can turn now: the spring joins
  EXPECT_TRUE(physics.truth("#getLinks(held) == 3 and #getLinks(ground) == 2"));
}

TEST_F(PhysicsLinks, APinBetweenBodiesAtOnePlaceMakesNoChipmunkMessage) {
  ASSERT_EQ(physics.run("c = active(ball(0)) c.angle = 1"), "");
  testing::internal::CaptureStderr();
  ASSERT_EQ(physics.run("pin = linkBodyDistance(a, c, LINK_RANGE, {min = 5, max = 5})"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(physics.truth("pin.min == 5 and pin.anchorA.x == 0 and pin.anchorB.x == 0 and pin.anchorB.y == 0"));
  stepPair("a", "c", 30);
  EXPECT_NEAR(physics.number("distance(a, c)"), 5, 0.05);
}

TEST_F(PhysicsLinks, ALinkIsInTheSpaceWhileBothBodiesAreActive) {
  ASSERT_EQ(physics.run("c = ball(20) blobC = {} attach(blobC, c) link = linkBodyDistance(a, c, LINK_RANGE, {min = 20, max = 20})"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 0 and #a:GetLinks() == 0 and link.bodyB == nil"));
  ASSERT_EQ(physics.run("activateBlob(blobC)"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 1 and getLinks(c)[1] == link and link.bodyB == c"));
  ASSERT_EQ(physics.run("blobA = a.blob deactivateBlob(blobA)"), "");
  EXPECT_TRUE(physics.truth("#getLinks(c) == 0"));
  ASSERT_EQ(physics.run("activateBlob(blobA)"), "");
  physics.step(60);
  EXPECT_NEAR(physics.number("c.x - a.x"), 20, 0.05);  // the pin holds them apart
  // Two bodies that do not move cannot share a link in Chipmunk's solver: it waits.
  ASSERT_EQ(physics.run("a.type = BODY_STATIC c.type = BODY_STATIC"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 0"));
  physics.step(2);
  ASSERT_EQ(physics.run("c.type = BODY_DYNAMIC"), "");
  EXPECT_TRUE(physics.truth("#getLinks(a) == 1"));
  ASSERT_EQ(physics.run("s = active(makeBody{type = BODY_STATIC}) t = active(makeBody{type = BODY_STATIC})"
                        " linkBodyAngle(s, t, LINK_RANGE)"), "");
  physics.step(2);
}

TEST_F(PhysicsLinks, UnlinkingAndCollectingInvalidateTheLinkObject) {
  ASSERT_EQ(physics.run("link = linkBodyDistance(a, b, LINK_SPRING)"), "");
  physics.lua.clearLog();
  ASSERT_EQ(physics.lua.run("unlinkBodies(link)"), "");
  EXPECT_TRUE(physics.truth("link.bodyA == a"));  // queued: still there until the flush
  qv::flushCallQueue(physics.lua.L);
  EXPECT_TRUE(physics.truth("link.bodyA == nil and rawget(link, 'V_') == nil and #getLinks(a) == 0"));
  ASSERT_EQ(physics.run("unlinkBodies(link)"), "");
  EXPECT_EQ(physics.lua.log(), "WARNING: received 'nil' but expected 'Link' for argument 1\n");

  // A collected body frees its links and takes them off the other body's list.
  ASSERT_EQ(physics.run("loose = ball(5) kept = linkBodyAngle(loose, a, LINK_SPRING)"), "");
  qv::BodyRecord* record = physics.native<qv::BodyRecord>("a");
  ASSERT_EQ(record->links.size(), 1u);
  ASSERT_EQ(physics.run("loose = nil collectgarbage() collectgarbage()"), "");
  EXPECT_TRUE(physics.truth("kept._CLASSNM == nil and kept.bodyA == nil"));
  EXPECT_TRUE(record->links.empty());
  // Collected before its queued attach ran: freed with the body, the attach only warns.
  ASSERT_EQ(physics.lua.run("early = linkBodyAngle(ball(5), a, LINK_SPRING) collectgarbage() collectgarbage()"), "");
  physics.lua.clearLog();
  qv::flushCallQueue(physics.lua.L);
  EXPECT_TRUE(record->links.empty() && record->pendingLinks.empty());
  EXPECT_EQ(physics.lua.log(),
            "WARNING: received 'nil' but expected 'Shape' for argument 1\n"
            "WARNING: received 'nil' but expected 'Link' for argument 1\n");
}

}  // namespace
