// The games that ship with the engine start, run and end cleanly in the game loop.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {

qvtest::EngineResult runUntilBegunThenInterrupt(qvtest::EngineRun run) {
  run.whileRunning = qvtest::interruptOnceSeen("Quorvantis has begun.");
  return qvtest::runEngine(run);
}

void expectCleanEnd(const qvtest::EngineResult& result) {
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("ERROR")) << result.output;
  EXPECT_FALSE(result.contains("MESSAGE BOX")) << result.output;
  EXPECT_GT(result.lineIndex("Quorvantis has completed."), result.lineIndex("Quorvantis has begun.")) << result.output;
}

TEST(BundledGames, TheDemoGameRunsAndEndsCleanly) {
  qvtest::EngineResult result = runUntilBegunThenInterrupt(qvtest::demoGameRun());
  expectCleanEnd(result);
  EXPECT_FALSE(result.contains("Could not open game file(s).")) << result.output;
}

// Without the game's own archive the logo game runs in its place.
TEST(BundledGames, TheLogoGameRunsAndEndsCleanly) {
  qvtest::EngineResult result = runUntilBegunThenInterrupt(qvtest::displayRun());
  expectCleanEnd(result);
  EXPECT_TRUE(result.contains("Could not open game file(s).")) << result.output;
}

}  // namespace
