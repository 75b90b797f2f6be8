// The physics geometry as debug lines, checked on the CPU: how many lines each shape
// gives, in which list, and where they lie.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "physics/debug_lines.h"
#include "physics/physics_space.h"
#include "support/physics_test_state.h"

namespace {

TEST(PhysicsDebugLines, EachShapeGivesItsLinesInItsList) {
  struct Case {
    const char* script;  // makes what is in the space
    size_t opaque, translucent;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"addShapes(active(makeBody()), {SHAPE_CIRCLE, 0.5})", 0, 0},
      {"addShapes(active(makeBody()), {SHAPE_CIRCLE, 1})", 3 + 2, 0},
      {"addShapes(active(makeBody()), {SHAPE_CIRCLE})", 25 + 2, 0},
      {"addShapes(active(makeBody()), {SHAPE_CIRCLE, 100})", 100 + 2, 0},
      {"addShapes(active(makeBody()), {SHAPE_CIRCLE, 250})", 100 + 2, 0},
      {"addShapes(active(makeBody()), {SHAPE_EDGE, 0, 0, 10, 0})", 1, 0},
      {"addShapes(active(makeBody()), {SHAPE_EDGE, 0, 0, 10, 0, radius = 2})", 2 + 2 * (6 + 2), 0},
      {"addShapes(active(makeBody()), {SHAPE_BOX, 0, 0, 10, 5})", 4, 0},
      {"addShapes(active(makeBody()), {SHAPE_CIRCLE}, {isSensor = true})", 0, 25 + 2},
      {"addShapes(active(makeBody()), {SHAPE_CIRCLE}) addShapes(makeBody(), {SHAPE_CIRCLE, 1})", 25 + 2, 0},
      {"linkBodyDistance(active(makeBody{mass = 1, spinResist = 1}), active(makeBody{x = 10, mass = 1, spinResist = 1}),"
       " LINK_RANGE, {min = 10, max = 10})",
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto physics = std::make_unique<qvtest::PhysicsTestState>();
    ASSERT_EQ(physics->run(c.script), "");
    qv::PhysicsLineLists lists;
    qv::collectPhysicsLines(qv::physicsState.physicsSpace, lists);
    EXPECT_EQ(lists.opaque.size(), c.opaque);
    EXPECT_EQ(lists.translucent.size(), c.translucent);
  }
}

TEST(PhysicsDebugLines, CirclesPolygonsAndFatSegmentsLieWhereTheirShapesAre) {
  qv::PhysicsLineLists lists;
  const cpSpaceDebugColor opaque = {1, 1, 1, 1};
  // A circle of radius 1 turned by a quarter: it starts at the top and turns a third at a
  // time; the diameters run along and across the turn.
  qv::debugDrawCircle(cpv(10, 20), M_PI / 2, 1, opaque, opaque, &lists);
  ASSERT_EQ(lists.opaque.size(), 5u);
  EXPECT_NEAR(lists.opaque[0].x1, 10, 1e-6);
  EXPECT_NEAR(lists.opaque[0].y1, 21, 1e-6);
  EXPECT_NEAR(lists.opaque[0].x2, 10 - std::sin(2 * M_PI / 3), 1e-6);
  EXPECT_NEAR(lists.opaque[2].x2, 10, 1e-6);  // back at the start
  EXPECT_NEAR(lists.opaque[2].y2, 21, 1e-6);
  EXPECT_NEAR(lists.opaque[3].y1, 19, 1e-6);
  EXPECT_NEAR(lists.opaque[3].y2, 21, 1e-6);
  EXPECT_NEAR(lists.opaque[4].x1, 9, 1e-6);
  EXPECT_NEAR(lists.opaque[4].x2, 11, 1e-6);

  // A polygon closes first, then walks its points; one of no points draws nothing.
  lists = {};
  const cpVect square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  qv::debugDrawPolygon(4, square, 0, opaque, opaque, &lists);
  ASSERT_EQ(lists.opaque.size(), 4u);
  EXPECT_EQ(lists.opaque[0].x1, 0);
  EXPECT_EQ(lists.opaque[0].y1, 1);
  EXPECT_EQ(lists.opaque[0].x2, 0);
  EXPECT_EQ(lists.opaque[0].y2, 0);
  EXPECT_EQ(lists.opaque[1].x2, 1);
  qv::debugDrawPolygon(0, square, 0, opaque, opaque, &lists);
  EXPECT_EQ(lists.opaque.size(), 4u);

  // A fat segment: its two sides at its radius, then a circle at each end.
  lists = {};
  const cpSpaceDebugColor sensor = {0.25f, 0.25f, 0.25f, 0.25f};
  qv::debugDrawFatSegment(cpv(0, 0), cpv(10, 0), 2, opaque, sensor, &lists);
  ASSERT_EQ(lists.translucent.size(), 18u);
  EXPECT_NEAR(lists.translucent[0].y1, 2, 1e-6);
  EXPECT_NEAR(lists.translucent[1].y2, -2, 1e-6);
  // The threshold is 0.51 in single precision: exactly that is not above it.
  qv::debugDrawFatSegment(cpv(0, 0), cpv(10, 0), static_cast<double>(0.51f), opaque, opaque, &lists);
  EXPECT_EQ(lists.opaque.size(), 1u);
}

TEST(PhysicsDebugLines, DrawingWithoutACanvasRecordsNothing) {
  qvtest::PhysicsTestState physics;
  ASSERT_EQ(physics.run("addShapes(active(makeBody()), {SHAPE_CIRCLE}) drawPhysicsLines()"), "");
}

}  // namespace

#include "graphics/canvas.h"
#include "physics/physics_canvas.h"

namespace {

// The translucent lines' dye: a copy of the top level with its colour rows at a quarter and
// its offset row kept, gone again afterwards; the base level is never popped.
TEST(PhysicsDebugLines, TheTranslucentDyeIsTheTopLevelAtAQuarter) {
  qv::Canvas canvas;
  qv::Dye top = qv::identityDye();
  for (int i = 0; i < 16; ++i) top.rows[i] = float(i + 1);
  for (int i = 0; i < 4; ++i) top.offset[i] = float(10 + i);
  canvas.dyeStack = {qv::identityDye(), top};
  qv::pushQuarterDye(&canvas);
  ASSERT_EQ(canvas.dyeStack.size(), 3u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(canvas.dyeStack.back().rows[i], float(i + 1) / 4) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(canvas.dyeStack.back().offset[i], float(10 + i)) << i;
  qv::popQuarterDye(&canvas);
  EXPECT_EQ(canvas.dyeStack.size(), 2u);
  EXPECT_EQ(canvas.dyeStack.back().rows[15], 16.0f);
  canvas.dyeStack.resize(1);
  qv::popQuarterDye(&canvas);
  EXPECT_EQ(canvas.dyeStack.size(), 1u);
}

}  // namespace
