// Collide types and names as filters, and the ray and box queries over the space.
#include <gtest/gtest.h>

#include "physics/collide_filters.h"
#include "support/physics_test_state.h"

namespace {

class PhysicsFilters : public ::testing::Test {
 protected:
  PhysicsFilters() { qv::resetCollideNames(); }
  ~PhysicsFilters() override { qv::resetCollideNames(); }
  // The filter that `call` (Lua) gives, as text.
  std::string filter(const std::string& call) {
    EXPECT_EQ(physics.run("f = " + call), "");
    if (physics.truth("type(f) == 'number'")) return std::to_string(static_cast<long long>(physics.number("f")));
    return std::to_string(static_cast<long long>(physics.number("f.collideType"))) + "/" +
           std::to_string(static_cast<long long>(physics.number("f.collideWith"))) + "/" +
           std::to_string(static_cast<long long>(physics.number("f.collideName")));
  }
  qvtest::PhysicsTestState physics;
};

TEST_F(PhysicsFilters, CollideTypeTextsBecomeCategoryBits) {
  struct Case {
    const char* text;
    uint32_t mask;
  };
  // One table, in order: names keep the bits they were first given.
  const Case cases[] = {
      {"player|enemy", 3},          {"ENEMY", 2},       {"Player , wall;", 5},  {"\tplayer\n\v\f\renemy  ", 3},
      {"", 0},                      {"ALL", 0xffffffff}, {"all|x", 0xffffffff}, {"a NONE b", 0},
      {"b", 16},                    // "a" took 8 before NONE; b was never stored
      {"none", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::parseCollideTypes(c.text), c.mask) << c.text;
  // After bit 31 the bits start again from bit 0, without a report.
  for (int i = 0; i < 27; ++i) qv::parseCollideTypes("n" + std::to_string(i));
  EXPECT_EQ(qv::parseCollideTypes("n26"), 0x80000000u);
  EXPECT_EQ(qv::parseCollideTypes("wrapped"), 1u);  // the 33rd name
  EXPECT_EQ(qv::parseCollideTypes("PLAYER"), 1u);
}

TEST_F(PhysicsFilters, FiltersAsLuaSeesThem) {
  struct Case {
    const char* call;
    const char* filter;
  };
  const Case cases[] = {
      {"makeFilter('player|enemy', 'ALL')", "3/4294967295/0"},
      {"makeFilter('ALL', 'ALL')", "4294967295"},
      {"makeFilter('NONE', 0)", "0"},
      {"makeFilter('ALL', 'ALL', 'team')", "4294967295/4294967295/1"},
      {"makeFilter('ALL', 'ALL', 'Team')", "4294967295/4294967295/2"},  // names keep their case
      {"makeFilter('ALL', 'ALL', 'team')", "4294967295/4294967295/1"},
      {"makeFilter(1, 2, 7)", "1/2/3"},                                 // a number as its text
      {"makeFilter(1, 2, nil)", "1/2/0"},
      {"makeFilter(5 + 2^32, -1)", "5/4294967295/0"},
      {"makeFilter(FILTER_ALL, FILTER_NONE, '')", "4294967295/0/0"},
  };
  for (const Case& c : cases) EXPECT_EQ(filter(c.call), c.filter) << c.call;

  struct Pair {
    const char* a;
    const char* b;
    bool collide;
  };
  const Pair pairs[] = {
      {"FILTER_ALL", "FILTER_ALL", true},
      {"FILTER_ALL", "0", false},
      {"FILTER_ALL", "12", false},
      {"makeFilter('ALL', 'ALL', 'g')", "makeFilter('ALL', 'ALL', 'g')", false},
      {"makeFilter('ALL', 'ALL', 'g')", "makeFilter('ALL', 'ALL', 'h')", true},
      {"makeFilter('bullet', 'wall')", "makeFilter('wall', 'bullet')", true},
      {"makeFilter('bullet', 'wall')", "makeFilter('wall', 'wall')", false},
      {"{collideType = 'bullet', collideWith = 'wall'}", "{collideType = 'wall', collideWith = 'ALL'}", true},
      {"'text'", "FILTER_ALL", false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(physics.truth(std::string("wouldCollide(") + p.a + ", " + p.b + ")"), p.collide) << p.a << " / " << p.b;
  }
}

TEST_F(PhysicsFilters, ShapeFiltersAndTheirParts) {
  ASSERT_EQ(physics.run("owner = makeBody() s = addShapes(owner, {SHAPE_CIRCLE})[1] fresh = s.filter"), "");
  EXPECT_TRUE(physics.truth("fresh == FILTER_ALL and math.type(fresh) == 'float'"));
  ASSERT_EQ(physics.run("s.filter = 12"), "");
  EXPECT_TRUE(physics.truth("s.filter == FILTER_NONE"));
  ASSERT_EQ(physics.run("s.filter = FILTER_ALL s.collideType = 'player' s.collideName = 'squad'"), "");
  EXPECT_EQ(filter("s.filter"), "1/4294967295/1");
  ASSERT_EQ(physics.run("s.collideWith = 'enemy|player' s.collideName = 9.7"), "");
  EXPECT_EQ(filter("s.filter"), "1/3/9");
  EXPECT_TRUE(physics.truth("s.collideType == nil"));  // write-only
  ASSERT_EQ(physics.run("t = addShapes(owner, {SHAPE_CIRCLE}, {filter = makeFilter('enemy', 'player')})[1]"), "");
  EXPECT_EQ(filter("t.filter"), "2/1/0");
}

class PhysicsQueries : public ::testing::Test {
 protected:
  PhysicsQueries() {
    // Three static boxes along the x axis at 10, 20 and 30, the middle one a wall.
    EXPECT_EQ(physics.run(R"(
      setGravity(0, 0)
      function box(x, filter)
        local b = active(makeBody{type = BODY_STATIC, x = x})
        return addShapes(b, {SHAPE_BOX, -1, -1, 1, 1}, {filter = filter})[1], b
      end
      near = box(10, makeFilter('crate', 'ALL')) wall = box(20, makeFilter('wall', 'ALL'))
      far = box(30, makeFilter('crate', 'ALL'))
    )"), "");
  }
  ~PhysicsQueries() override { qv::resetCollideNames(); }
  qvtest::PhysicsTestState physics;
};

TEST_F(PhysicsQueries, RaycastReportsHitsAndStopsWhenTold) {
  EXPECT_TRUE(physics.truth("raycast({0, 0}, {40, 0}, 0, FILTER_ALL)"));
  EXPECT_FALSE(physics.truth("raycast({0, 5}, {40, 5}, 0, FILTER_ALL)"));
  EXPECT_FALSE(physics.truth("raycast({0, 0}, {40, 0}, 0, FILTER_NONE)"));
  EXPECT_FALSE(physics.truth("raycast({0, 0}, {0/0, 0}, 0, FILTER_ALL)"));
  // A callback sees every hit while it returns nothing, one when it returns false.
  ASSERT_EQ(physics.run(R"(
    hits = {}
    raycast({0, 0}, {40, 0}, 0, FILTER_ALL, function(extra, hit) hits[#hits + 1] = hit extra.n = extra.n + 1 end, {n = 0})
    one = 0
    raycast({0, 0}, {40, 0}, 0, FILTER_ALL, function() one = one + 1 return false end)
    walls = {}
    raycast({0, 0}, {40, 0}, 0, makeFilter('ALL', 'wall'), function(_, hit) walls[#walls + 1] = hit.shape end)
  )"), "");
  EXPECT_EQ(physics.number("#hits"), 3);
  EXPECT_EQ(physics.number("one"), 1);
  EXPECT_TRUE(physics.truth("#walls == 1 and walls[1] == wall"));
  ASSERT_EQ(physics.run("table.sort(hits, function(a, b) return a.fraction < b.fraction end)"), "");
  EXPECT_TRUE(physics.truth("hits[1].shape == near and hits[1].point.x == 9 and hits[1].normal.x == -1"));
  EXPECT_NEAR(physics.number("hits[1].fraction"), 9.0 / 40.0, 1e-12);
  // A ray starting inside a shape hits at fraction 0, at its own start point.
  ASSERT_EQ(physics.run("raycast({10.5, 0.25}, {40, 0.25}, 0, FILTER_ALL, function(_, hit) if hit.shape == near then inside = hit end end)"), "");
  EXPECT_TRUE(physics.truth("inside.fraction == 0 and inside.point.x == 10.5 and inside.point.y == 0.25"));
  // An error in the callback is a warning; the query goes on.
  physics.lua.clearLog();
  ASSERT_EQ(physics.run("n = 0 raycast({0, 0}, {40, 0}, 0, FILTER_ALL, function() n = n + 1 error('ray') end)"), "");
  EXPECT_EQ(physics.number("n"), 3);
  EXPECT_NE(physics.lua.log().find("ray"), std::string::npos);
}

// Chipmunk's own query walks its box tree with the thin segment; a thick ray must still
// find what only its thickness reaches, nearest first, with more than one shape around.
TEST_F(PhysicsQueries, AThickRayFindsWhatItsRadiusReachesNearestFirst) {
  ASSERT_EQ(physics.run(R"(
    function cast(a, b, radius, filter)
      local shapes, fractions = {}, {}
      local any = raycast(a, b, radius, filter or FILTER_ALL, function(_, hit)
        shapes[#shapes + 1] = hit.shape fractions[#fractions + 1] = hit.fraction
        last = hit
      end)
      return any, shapes, fractions
    end
    ball = addShapes(active(makeBody{type = BODY_STATIC, y = 50}), {SHAPE_CIRCLE, 8})[1]
  )"), "");
  // Beside the circle, 20 from its centre: 8 + 13 reaches it, the thin line does not.
  EXPECT_TRUE(physics.truth("select(2, cast({20, 30}, {20, 70}, 13))[1] == ball"));
  EXPECT_FALSE(physics.truth("raycast({20, 30}, {20, 70}, 11, FILTER_ALL)"));
  EXPECT_TRUE(physics.truth("raycast({20, 30}, {20, 70}, 13, FILTER_ALL)"));  // no callback: hit or not

  // Above the three boxes (tops at y 1): the thin line at y 3 misses them all.
  EXPECT_FALSE(physics.truth("raycast({0, 3}, {40, 3}, 0, FILTER_ALL)"));
  ASSERT_EQ(physics.run("any, shapes, fractions = cast({0, 3}, {40, 3}, 2.5)"), "");
  EXPECT_TRUE(physics.truth("any and #shapes == 3 and shapes[1] == near and shapes[2] == wall and shapes[3] == far"));
  // The disc of radius 2.5 first touches the near box's corner (9, 1) at x = 7.5.
  EXPECT_NEAR(physics.number("fractions[1]"), 7.5 / 40, 1e-9);
  ASSERT_EQ(physics.run("any, shapes, fractions = cast({40, 3}, {0, 3}, 2.5)"), "");
  EXPECT_TRUE(physics.truth("#shapes == 3 and shapes[1] == far and shapes[2] == wall and shapes[3] == near"));
  EXPECT_TRUE(physics.truth("fractions[1] < fractions[2] and fractions[2] < fractions[3]"));
  EXPECT_TRUE(physics.truth("last.normal.x > 0 and last.normal.y > 0"));  // the near box, met from the right
  // The filter still counts, and a callback's false still stops.
  ASSERT_EQ(physics.run("any, shapes = cast({0, 3}, {40, 3}, 2.5, makeFilter('ALL', 'wall'))"), "");
  EXPECT_TRUE(physics.truth("#shapes == 1 and shapes[1] == wall"));
  EXPECT_TRUE(physics.truth("raycast({0, 3}, {40, 3}, 2.5, FILTER_ALL, function() seen = (seen or 0) + 1 return false end)"
                            " and seen == 1"));
}

TEST_F(PhysicsQueries, AabbCastAndMovedBodies) {
  ASSERT_EQ(physics.run(R"(
    found = {}
    any = aabbCast(15, -5, 35, 5, FILTER_ALL, function(extra, shape) found[#found + 1] = shape end)
  )"), "");
  EXPECT_TRUE(physics.truth("any and #found == 2"));
  EXPECT_FALSE(physics.truth("aabbCast(40, -5, 50, 5, FILTER_ALL)"));
  EXPECT_TRUE(physics.truth("aabbCast(0, -5, 50, 5, FILTER_ALL, function() count = (count or 0) + 1 return false end) and count == 1"));
  // The box query goes by bounding boxes: a box over the corner of a circle's box finds
  // the circle though it does not touch it.
  ASSERT_EQ(physics.run("round = addShapes(active(makeBody{type = BODY_STATIC, x = 50}), {SHAPE_CIRCLE, 1})[1]"), "");
  EXPECT_TRUE(physics.truth("aabbCast(50.8, 0.8, 52, 2, FILTER_ALL, function(_, shape) corner = shape end) and corner == round"));
  EXPECT_FALSE(physics.truth("aabbCast(51.1, 0.8, 52, 2, FILTER_ALL)"));
  // A body moved just before a query is found at its new place, in the same step.
  ASSERT_EQ(physics.run("near.body.y = 100"), "");
  EXPECT_TRUE(physics.truth("aabbCast(5, 95, 15, 105, FILTER_ALL)"));
  EXPECT_FALSE(physics.truth("raycast({0, 0}, {15, 0}, 0, FILTER_ALL)"));
  // A dynamic body as well, moved with x before any step: found only at its new place.
  ASSERT_EQ(physics.run("crate = addShapes(active(makeBody{x = 60}), {SHAPE_BOX, -1, -1, 1, 1})[1]"), "");
  ASSERT_EQ(physics.run("crate.body.x = 80"), "");
  EXPECT_TRUE(physics.truth("aabbCast(75, -5, 85, 5, FILTER_ALL, function(_, shape) moved = shape end) and moved == crate"));
  EXPECT_FALSE(physics.truth("aabbCast(55, -5, 65, 5, FILTER_ALL)"));
  EXPECT_FALSE(physics.truth("raycast({55, 0}, {65, 0}, 0, FILTER_ALL)"));
  EXPECT_TRUE(physics.truth("raycast({75, 0}, {85, 0}, 0, FILTER_ALL)"));
}

TEST_F(PhysicsQueries, ChangesAskedForInsideAQueryWaitUntilItEnds) {
  // What a callback changes at once (as from a late call phase) while Chipmunk holds the
  // space locked: the removal and the type change happen after the query, not during it.
  ASSERT_EQ(physics.run("mover = active(makeBody{x = 40}) addShapes(mover, {SHAPE_CIRCLE, 1}) farBody = far.body"), "");
  ASSERT_EQ(physics.run(R"(
    seen = 0
    addSceneCall(function()
      raycast({0, 0}, {50, 0}, 0, FILTER_ALL, function(_, hit)
        seen = seen + 1
        if hit.shape == near then
          detach(farBody.blob, farBody)  -- the blob phase is past: this runs at once
          removedDuring = not farBody.isActive
          mover.type = BODY_STATIC
          typeDuring = mover.type
        end
      end)
      removedAfter = not farBody.isActive
    end)
  )"), "");
  EXPECT_EQ(physics.number("seen"), 4);
  EXPECT_TRUE(physics.truth("removedDuring == false and removedAfter == true"));
  EXPECT_TRUE(physics.truth("typeDuring == BODY_DYNAMIC and mover.type == BODY_STATIC"));
}

}  // namespace
