// Whole runs of the engine on a display: the logo game in place of missing game files,
// and a game that starts from its start script and ends itself, with the shutdown that
// follows (every thread joined within the time limit, what Deactivated queues still run,
// nothing left open).
#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {

TEST(GameStartRun, WithoutTheGameArchiveTheLogoGameTellsWhy) {
  qvtest::EngineRun run = qvtest::displayRun();
  // The logo stays until the window closes; an interrupt ends it the same way.
  run.whileRunning = qvtest::interruptOnceSeen("QVLogo: ");
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_TRUE(result.hasLine("QVLogo: Could not open game file(s).")) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

TEST(GameStartRun, AGameRunsFromItsStartScriptAndShutsDownInOrder) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Runner";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [320, 180], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.scripts = {{"main", R"(
    function Self:Activated()
      print("load errors: " .. tostring(QUORVANTIS_LOADERRORS))
      print("title: " .. PROJECT_TITLE)
      activateBlob({Deactivated = function() error("a helper fails on the way out") end})
    end
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 3 then endGame() end
    end
    function Self:Deactivated()
      addSceneCall(function() print("queued by Deactivated ran") end)
      setCaption("posted after the event loop ended")  -- its title must still be freed
    end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("load errors: nil")) << result.output;
  EXPECT_TRUE(result.hasLine("title: Runner")) << result.output;
  const int queued = result.lineIndex("queued by Deactivated ran");
  EXPECT_GE(queued, 0) << result.output;
  EXPECT_LT(queued, result.lineIndex("Quorvantis has completed.")) << result.output;
  EXPECT_TRUE(result.contains("a helper fails on the way out")) << result.output;
  EXPECT_FALSE(result.contains("left open")) << result.output;
  EXPECT_FALSE(result.contains("LeakSanitizer")) << result.output;
}

}  // namespace

namespace {

// The demo's scene makes its orbiters from a script it lists, attaches them and hears
// Deactivated when the run ends.
TEST(GameStartRun, TheDemoSceneRunsWithItsOrbitersAndClosesAtTheEnd) {
  qvtest::EngineRun run = qvtest::demoGameRun();
  // Ended once the scene has run 90 steps (its first chime), however long they take: a
  // wait in time alone may see no step at all on a busy machine.
  run.whileRunning = qvtest::interruptOnceSeen("Demo sound: music of ");
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis Demo 1.0 by The Quorvantis team (2025): 5 orbiters")) << result.output;
  EXPECT_FALSE(result.contains("Demo scene closed after 0 steps")) << result.output;
  EXPECT_TRUE(result.contains("; farthest orbiter 60.0 px")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
}

}  // namespace
