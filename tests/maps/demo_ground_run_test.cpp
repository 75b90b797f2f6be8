#include <gtest/gtest.h>

#include <filesystem>

#include "support/engine_run.h"

namespace {

// The demo game's ground: its Tiled map loads with its tileset, its solid objects become
// static shapes, and the balls the scene drops come to rest on them (two on the ledge,
// one on the floor).
TEST(DemoGroundRun, TheBallsComeToRestOnTheMapsShapes) {
  qvtest::EngineRun run;
  run.display = true;
  run.copies["arch.qva"] = std::filesystem::path(QV_GAMES_DIR) / "arch.qva";
  run.copies["Quorvantis.ini"] = qvtest::sourceRoot() / "games/demo/Quorvantis.ini";
  run.timeoutSeconds = 60;
  run.whileRunning = [](const std::string& output) {
    return output.find("Demo ground: the balls came to rest") != std::string::npos;
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Demo ground: Demo ground, 50 x 6 tiles, 2 solid shapes, 3 balls")) << result.output;
  // The ledge's top is 80 px up and the floor's 32: balls of radius 8 rest on them.
  EXPECT_TRUE(result.contains("Demo ground: the balls came to rest at heights 88, 88, ")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
}

}  // namespace
