#include <chipmunk/chipmunk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/decomposition.h"
#include "physics/outline_pieces.h"
#include "support/engine_space.h"

namespace {

// An island 200 wide and 54 deep with a notch 40 wide in its bottom, 20 thick over the
// notch, in its body's frame (y up, the top at 54): the engine cuts it into a slab under
// the top and pieces beside the notch.
const std::vector<cpVect> kIsland = {{0, 0}, {80, 0}, {80, 34}, {120, 34}, {120, 0}, {200, 0}, {200, 54}, {0, 54}};

struct Meeting {
  const char* name;
  double turn;        // of the island's body, radians
  bool groundMoves;   // the island rises into balls at rest, or balls fall onto it
};

// Balls of radius 6 meet the island beside its notch, where it is 54 deep, at up to the
// fast-body rule's limit (6 + 27 a step), in the island's frame however its body is
// turned, and whether they fall onto it or it rises into them: each ends resting on the
// top where it met it. The contacts are worked out in the island's own frame, from the
// motion of each ball relative to it.
TEST(OutlineContacts, FastBallsRestOnTheTopOfAnOutlinesPiecesWhateverItsTurnAndMotion) {
  const Meeting meetings[] = {
      {"still, level", 0, false},         {"still, upside down", M_PI, false},
      {"still, turned a third", 2.1, false}, {"rising, level", 0, true},
      {"rising, turned a quarter", M_PI / 2, true},
  };
  for (const Meeting& meeting : meetings)
    for (const double speed : {12.0, 20.0, 26.0, 32.5}) {
      SCOPED_TRACE(std::string(meeting.name) + " at " + std::to_string(speed) + " pixels a step");
      const cpVect up = cpvforangle(meeting.turn + M_PI / 2);
      cpSpace* space = qvtest::newEngineSpace();
      // The engine's gravity, turned with the island.
      cpSpaceSetGravity(space, cpvmult(up, -1.0 / 6.0));
      cpBody* island = cpSpaceAddBody(space, meeting.groundMoves ? cpBodyNewKinematic() : cpBodyNewStatic());
      cpBodySetAngle(island, meeting.turn);
      cpBodySetPosition(island, cpv(300, -200));
      std::vector<cpShape*> pieces;
      qv::decomposePolygon(island, uint32_t(kIsland.size()), kIsland.data(), 0, pieces);
      ASSERT_GT(pieces.size(), 1u);
      ASSERT_NE(qv::outlinePiecesOf(pieces[0]), nullptr);
      for (cpShape* piece : pieces) {
        cpShapeSetFriction(piece, 0.2);
        cpSpaceAddShape(space, piece);
      }
      if (meeting.groundMoves) cpBodySetVelocity(island, cpvmult(up, speed));
      struct Ball {
        cpBody* body;
        cpShape* shape;
        double x;
      };
      std::vector<Ball> balls;
      for (const double x : {10.0, 24.0, 38.0, 52.0, 66.0, 134.0, 148.0, 162.0, 176.0, 190.0}) {
        cpBody* body = cpSpaceAddBody(space, cpBodyNew(1, INFINITY));
        // Its bottom a different part of a step over the top for each ball.
        cpBodySetPosition(body, cpBodyLocalToWorld(island, cpv(x, 54 + 6 + std::fmod(x * 7.3, speed))));
        if (!meeting.groundMoves) cpBodySetVelocity(body, cpvmult(up, -speed));
        cpShape* shape = cpSpaceAddShape(space, cpCircleShapeNew(body, 6, cpvzero));
        cpShapeSetFriction(shape, 1);
        cpShapeSetFilter(shape, cpShapeFilterNew(1, CP_ALL_CATEGORIES, CP_ALL_CATEGORIES));  // balls pass each other
        balls.push_back({body, shape, x});
      }
      for (int step = 0; step < 60; ++step) cpSpaceStep(space, 1);
      for (const Ball& ball : balls) {
        const cpVect at = cpBodyWorldToLocal(island, cpBodyGetPosition(ball.body));
        EXPECT_NEAR(at.y, 60, 1.5) << "the ball dropped at " << ball.x << " ends at " << at.x << ", " << at.y;
        EXPECT_NEAR(at.x, ball.x, 3) << "the ball dropped at " << ball.x;
      }
      for (const Ball& ball : balls) {
        cpSpaceRemoveShape(space, ball.shape);
        cpShapeFree(ball.shape);
        cpSpaceRemoveBody(space, ball.body);
        cpBodyFree(ball.body);
      }
      for (cpShape* piece : pieces) {
        cpSpaceRemoveShape(space, piece);
        qv::forgetOutlinePiece(piece);
        cpShapeFree(piece);
      }
      cpSpaceRemoveBody(space, island);
      cpBodyFree(island);
      cpSpaceFree(space);
    }
}

// The pieces of one outline share it until each is freed; a convex polygon, cut into one
// piece, is a shape made whole.
TEST(OutlineContacts, AnOutlineGoesOnWithoutAFreedPieceAndAWholeShapeHasNone) {
  cpBody* body = cpBodyNewStatic();
  std::vector<cpShape*> pieces;
  qv::decomposePolygon(body, uint32_t(kIsland.size()), kIsland.data(), 0, pieces);
  ASSERT_GE(pieces.size(), 3u);
  const size_t count = qv::outlinePiecesOf(pieces[0])->pieces.size();
  EXPECT_EQ(count, pieces.size());
  qv::forgetOutlinePiece(pieces[0]);
  EXPECT_EQ(qv::outlinePiecesOf(pieces[1])->pieces.size(), count - 1);
  for (size_t i = 1; i < pieces.size(); ++i) qv::forgetOutlinePiece(pieces[i]);
  EXPECT_EQ(qv::outlinePiecesOf(pieces[1]), nullptr);
  const cpVect square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<cpShape*> whole;
  qv::decomposePolygon(body, 4, square, 0, whole);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(qv::outlinePiecesOf(whole[0]), nullptr);
  for (cpShape* shape : pieces) cpShapeFree(shape);
  cpShapeFree(whole[0]);
  cpBodyFree(body);
}

}  // namespace
