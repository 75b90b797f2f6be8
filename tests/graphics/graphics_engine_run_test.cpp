#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"

namespace {

// The engine starts on the software device, runs, and takes the renderer down cleanly on
// the quit request: nothing left alive in the allocator and no validation message.
TEST(GraphicsEngineRun, StartsWithTheDeviceChosenAndEndsCleanly) {
  qvtest::EngineRun run;
  run.display = true;
  run.timeoutSeconds = 60;
  run.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
  run.whileRunning = [](const std::string& output) {
    return output.find("Quorvantis has begun.") != std::string::npos;
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const int chosen = result.lineIndex("Vulkan 1.3.230 on llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_GE(chosen, 0) << result.output;
  EXPECT_GT(result.lineIndex("Quorvantis has begun."), chosen) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  EXPECT_FALSE(result.contains("still alive")) << result.output;
  EXPECT_FALSE(result.contains("Validation Error")) << result.output;
  EXPECT_FALSE(result.contains("Skipping")) << result.output;
}

}  // namespace
