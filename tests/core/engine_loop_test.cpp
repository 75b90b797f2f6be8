#include <gtest/gtest.h>

#include <string>

#include "core/version.h"
#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {

bool begun(const std::string& output) { return output.find("Quorvantis has begun.") != std::string::npos; }

void expectCleanEnd(const qvtest::EngineResult& result) {
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  int started = result.lineIndex("Quorvantis has begun.");
  int completed = result.lineIndex("Quorvantis has completed.");
  EXPECT_GE(started, 0) << result.output;
  EXPECT_GT(completed, started) << result.output;
}

// The window is created hidden and shown once the game thread has begun, with the
// engine's caption until a script sets one. SIGINT reaches SDL as a quit request, the
// same road as the window's close button.
TEST(EngineLoop, ShowsItsWindowWhileRunningAndEndsCleanlyOnInterrupt) {
  qvtest::EngineRun run = qvtest::displayRun();
  bool shown = false;
  run.whileRunning = [&](const std::string& output) {
    if (begun(output)) shown = shown || qvtest::windowShown(qvtest::sharedDisplay(), qv::kDefaultCaption);
    return shown;
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_TRUE(shown);
  expectCleanEnd(result);
}

TEST(EngineLoop, EndsCleanlyWhenTheWindowIsClosed) {
  qvtest::EngineRun run = qvtest::displayRun();
  bool closed = false;
  run.whileRunning = [&](const std::string& output) {
    if (!closed && begun(output)) closed = qvtest::closeWindowTitled(qvtest::sharedDisplay(), qv::kDefaultCaption);
    return false;
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_TRUE(closed);
  expectCleanEnd(result);
}

}  // namespace
