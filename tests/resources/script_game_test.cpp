// A game whose start script is packed by qvpack runs in the engine: the boot blob waits
// for the resources, the start script's blob runs, and the game ends cleanly with
// nothing left open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {
TEST(ScriptGame, APackedStartScriptRunsAsABlobAndEndsTheGame) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Scripted";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [640, 360], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.scriptFolder = "scripts";
  game.scripts = {{"main",
                   "--uses Script helper\n"
                   "function Self:Update()\n"
                   "  self.frames = (self.frames or 0) + 1\n"
                   "  if self.frames == 3 then\n"
                   "    warn('start script ' .. self.class .. ' on frame 3, ready: ' .. tostring(areResourcesReady()))\n"
                   "    endGame()\n"
                   "  end\n"
                   "end\n"},
                  {"helper", "Self.help = true\n"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: start script main on frame 3, ready: true")) << result.output;
  EXPECT_FALSE(result.contains("left open")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

}  // namespace
