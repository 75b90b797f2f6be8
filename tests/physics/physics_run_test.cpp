// A whole run of the engine with physics: the space made at start-up with its notices, a
// ball dropped onto a floor by the start script's blob, its debug lines drawn every frame,
// and the shutdown that takes the bodies out, closes Lua and frees the space.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {

TEST(PhysicsRun, ABallDroppedByTheStartScriptRestsOnTheFloorAndTheRunEndsCleanly) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Balls";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [320, 180], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.scripts = {{"main", R"(
    function Self:Activated()
      self.floor = makeBody{type = BODY_STATIC}
      self.floor:AddShapes({SHAPE_EDGE, -100, 0, 100, 0})
      self.ball = makeBody{y = 30}
      self.ball:AddShapes({SHAPE_CIRCLE, 4})
      attach(self, self.floor)
      attach(self, self.ball)
      self.steps = 0
    end
    function Self:Draw()
      drawPhysicsLines()  -- the window canvas, before any material is set: records nothing
      self.drawn = (self.drawn or 0) + 1
    end
    function Self:Update()
      self.steps = self.steps + 1
      if self.steps == 90 then
        local y = self.ball.y
        print(string.format("ball rests %s, active %s, drawn %s", tostring(y > 4.3 and y < 4.6),
                            tostring(self.ball.isActive), tostring((self.drawn or 0) > 0)))
        endGame()
      end
    end
  )"}};
  qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.contains("Initializing cpSpace - Chipmunk v7.0.3")) << result.output;
  EXPECT_TRUE(result.hasLine("Physics module powered by Chipmunk 7.0.3")) << result.output;
  // Radius 4 on an edge of radius 0.5: at rest with its centre 4.5 above the floor, less
  // the overlap Chipmunk allows.
  EXPECT_TRUE(result.hasLine("ball rests true, active true, drawn true")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

}  // namespace
