// A game whose start script is packed by qvpack runs in the engine: the boot blob waits
// for the resources, the start script's blob runs, and the game ends cleanly with
// nothing left open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

TEST(ScriptGame, APackedStartScriptRunsAsABlobAndEndsTheGame) {
  qvtest::TempFolder folder;
  const fs::path source = folder.path() / "game";
  qvtest::writeFile(source / "game.json", R"({"folder": "Scripted", "title": "Scripted", "author": "t",
    "year": "2026", "version": "1", "gameSize": [320, 180], "windowSize": [640, 360], "minSize": [0, 0],
    "maxSize": [-1, -1], "startScript": "main",
    "kinds": {"Script": {"folder": "scripts", "resources": [
      {"name": "main", "source": "main.lua"}, {"name": "helper", "source": "helper.lua"}]}}})");
  qvtest::writeFile(source / "main.lua",
                    "--uses Script helper\n"
                    "function Self:Update()\n"
                    "  self.frames = (self.frames or 0) + 1\n"
                    "  if self.frames == 3 then\n"
                    "    warn('start script ' .. self.class .. ' on frame 3, ready: ' .. tostring(areResourcesReady()))\n"
                    "    endGame()\n"
                    "  end\n"
                    "end\n");
  qvtest::writeFile(source / "helper.lua", "Self.help = true\n");
  qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  qvtest::EngineRun run;
  run.display = true;
  run.timeoutSeconds = 60;
  run.copies["arch.qva"] = folder.path() / "out" / "arch.qva";
  run.files["Quorvantis.ini"] = "[project]\ncodename = Scripted\n";
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("start script main on frame 3, ready: true")) << result.output;
  EXPECT_FALSE(result.contains("left open")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

}  // namespace
