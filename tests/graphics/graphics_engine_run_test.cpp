#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/engine_run.h"

namespace {

qvtest::EngineRun demoRun(const std::string& config) {
  qvtest::EngineRun run;
  run.display = true;
  run.timeoutSeconds = 60;
  run.copies["arch.qva"] = std::filesystem::path(QV_GAMES_DIR) / "arch.qva";
  run.files["Quorvantis.ini"] = config;
  run.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
  run.whileRunning = [](const std::string& output) {
    return output.find("Quorvantis has begun.") != std::string::npos;
  };
  return run;
}

void expectCleanGraphicsEnd(const qvtest::EngineResult& result) {
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  EXPECT_FALSE(result.contains("still alive")) << result.output;
  EXPECT_FALSE(result.contains("Validation Error")) << result.output;
}

// The demo game starts on the software device, runs, and takes the renderer down cleanly
// on the quit request: nothing left alive in the allocator and no validation message.
TEST(GraphicsEngineRun, DemoStartsWithTheDeviceChosenAndEndsCleanly) {
  qvtest::EngineResult result = qvtest::runEngine(demoRun("[project]\ncodename = QVDemo\n"));
  const int chosen = result.lineIndex("Vulkan 1.3.230 on llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_GE(chosen, 0) << result.output;
  EXPECT_GT(result.lineIndex("Quorvantis has begun."), chosen) << result.output;
  EXPECT_FALSE(result.contains("Skipping")) << result.output;
  // The run is interrupted as soon as the game has begun, possibly while the demo's maps
  // still wait for their hard dependencies: that wait then gives up with its own warning,
  // which is the shutdown's to print. Any other warning is a fault.
  std::string warnings = result.output;
  for (std::size_t at; (at = warnings.find("WARNING: Impossible fail R")) != std::string::npos;)
    warnings.erase(at, 26);
  EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << result.output;
  expectCleanGraphicsEnd(result);
}

// A configured device that this machine lacks: the note is logged and boxed, the machine's
// device is tried instead and the game starts.
TEST(GraphicsEngineRun, ConfiguredDeviceMissingNotesAndGoesOn) {
  qvtest::EngineResult result =
      qvtest::runEngine(demoRun("[project]\ncodename = QVDemo\n[display]\ndevice = Imaginary GPU 9000\n"));
  const std::string note = "Your config file asks for 'Imaginary GPU 9000'.\nThat graphics device could not be found.";
  EXPECT_TRUE(result.contains("NOTE: " + note)) << result.output;
  EXPECT_TRUE(result.contains("MESSAGE BOX [QVE Graphics Note]: " + note)) << result.output;
  const int trying = result.lineIndex("Trying llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_GE(trying, 0) << result.output;
  EXPECT_GT(result.lineIndex("Achieved Vulkan 1.3.230"), trying) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has begun.")) << result.output;
  expectCleanGraphicsEnd(result);
}

}  // namespace
