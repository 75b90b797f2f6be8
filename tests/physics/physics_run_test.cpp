// A whole run of the engine with physics: the space made at start-up with its notices, a
// ball dropped onto a floor by the start script's blob, its debug lines drawn every frame,
// and the shutdown that takes the bodies out, closes Lua and frees the space.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {

TEST(PhysicsRun, ABallDroppedByTheStartScriptRestsOnTheFloorAndTheRunEndsCleanly) {
  qvtest::TempFolder folder;
  qvtest::writeFile(folder.path() / "game/game.json", R"({"folder": "Balls", "title": "Balls", "author": "t",
    "year": "2026", "version": "1", "gameSize": [320, 180], "windowSize": [320, 180], "minSize": [0, 0],
    "maxSize": [-1, -1], "startScript": "main",
    "kinds": {"Script": {"resources": [{"name": "main", "source": "main.lua"}]}}})");
  qvtest::writeFile(folder.path() / "game/main.lua", R"(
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
  )");
  qvtest::PackResult packed = qvtest::runPack({"game", (folder.path() / "game").string(), (folder.path() / "out").string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  qvtest::EngineRun run;
  run.display = true;
  run.timeoutSeconds = 60;
  run.copies["arch.qva"] = folder.path() / "out/arch.qva";
  run.files["Quorvantis.ini"] = "[project]\ncodename = Balls\n";
  qvtest::EngineResult result = qvtest::runEngine(run);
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
