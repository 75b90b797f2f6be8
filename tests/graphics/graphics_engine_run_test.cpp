#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/vulkan_layers.h"

namespace {

qvtest::EngineRun demoRun(const std::string& config) {
  qvtest::EngineRun run = qvtest::demoGameRun(config);
  run.whileRunning = qvtest::interruptOnceSeen("Quorvantis has begun.");
  return run;
}

// With synchronization validation the layer leaves state at exit that only its own
// globals held, and the loader unloads it with the instance: the leak check would report
// the layer's memory under no library's name. The engine's own leaks under these paths are
// checked in process (the GPU resource tests run them on hidden host memory).
void withoutLeakCheck(qvtest::EngineRun& run) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  run.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0:detect_leaks=0";
}

void expectCleanGraphicsEnd(const qvtest::EngineResult& result) {
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  EXPECT_FALSE(result.contains("still alive")) << result.output;
  EXPECT_FALSE(result.contains("Validation Error")) << result.output;
  EXPECT_FALSE(result.contains("SYNC-HAZARD")) << result.output;
}

// The demo game starts on the software device, runs, and takes the renderer down cleanly
// on the quit request: nothing left alive in the allocator and no validation message.
TEST(GraphicsEngineRun, DemoStartsWithTheDeviceChosenAndEndsCleanly) {
  qvtest::EngineRun run = demoRun("[project]\ncodename = QVDemo\n");
  const qvtest::LayerWatch layers(run, false);
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(layers.notRun(result), "") << result.output;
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

// A whole game's frames on a device that stages every upload, as most players' GPUs do:
// a locked game size upscaled into the window, a canvas of its own, and pictures that keep
// loading on loader threads (each a staged copy and a synchronous submission there) and
// unloading while the game thread draws and presents. The validation layer watches every
// frame, synchronization validation included. With `transferFamily` the device also has a
// transfer-only queue family, as most discrete GPUs have: every upload is then recorded on
// its queue and handed to the graphics queue by a release and an acquire chained by a
// semaphore.
void runFramesWhilePicturesLoad(bool transferFamily) {
  constexpr int kPictures = 24;
  qvtest::TempFolder folder;
  std::string names, resources;
  for (int i = 1; i <= kPictures; ++i) {
    const std::string name = "p" + std::to_string(i);
    std::vector<std::uint8_t> rgba;
    for (int p = 0; p < 48 * 32; ++p) rgba.insert(rgba.end(), {std::uint8_t(i * 10), std::uint8_t(p), 200, 255});
    qvtest::writePng(folder.path() / "packed-game/images" / (name + ".png"), 48, 32, rgba);
    names += (i > 1 ? ", " : "") + ("\"" + name + "\": \"" + name + ".png\"");
    resources += (i > 1 ? ", " : "") + ("{\"name\": \"" + name + ".png\", \"source\": \"images/" + name + ".png\"}");
  }
  qvtest::PackedGame game;
  game.codename = "StagedFrames";
  game.sizes = R"("gameSize": [160, 90], "windowSize": [320, 180], "minSize": [0, 0], "maxSize": [-1, -1],
      "lockGameSize": true)";
  game.otherKinds = R"("Image": {"folder": "images", "names": {)" + names + R"(}, "resources": [)" + resources + "]}";
  game.scripts = {{"main", R"(--uses Material *Texture2D
--uses Material *Solid2D
    local PICTURES = )" + std::to_string(kPictures) + R"(
    local pictures = _GETRHCD("Material", "*Texture2D")
    local solid = _GETRHCD("Material", "*Solid2D")
    local radar = makeCanvas(32, 18, {bgColor = {0, 0.3, 0, 1}})
    local held, seen, frames = {}, {}, 0
    function Self:Draw()
      frames = frames + 1
      -- A picture opened every fourth frame loads on a loader thread; the one opened four
      -- pictures before is let go once it has been seen loaded (a loaded picture measures
      -- 48 x 32, one still loading 1 x 1), and unloads once collected.
      if frames % 4 == 1 then
        local k = (frames // 4) % PICTURES + 1
        held[k] = held[k] or openResource("Image", "p" .. k)
        local old = (k + PICTURES - 5) % PICTURES + 1
        if seen[old] then held[old] = nil end
        if frames % 32 == 1 then collectgarbage() end
      end
      pushCanvas(radar)
      pushMaterial(solid)
      drawRectangle(frames % 32, 0, 1, 18)
      popMaterial()
      popCanvas()
      pushMaterial(pictures)
      local x = 0
      for k, picture in pairs(held) do
        if getImageWidth(picture) == 48 then seen[k] = true end
        drawImageAt(picture, x % 140, 40)
        x = x + 12
      end
      drawCanvasAt(radar, 120, 0)
      popMaterial()
      local loaded = 0
      for _ in pairs(seen) do loaded = loaded + 1 end
      if frames >= 300 and loaded == PICTURES and not self.done then
        self.done = true
        print("frames done; every picture seen loaded")
        endGame()
      end
    end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  const qvtest::LayerWatch layers(run, true, transferFamily);
  run.env["QV_STAGED_UPLOADS"] = "1";
  withoutLeakCheck(run);
  const qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(layers.notRun(result), "") << result.output;
  EXPECT_TRUE(result.hasLine("frames done; every picture seen loaded")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_FALSE(result.contains("ERROR")) << result.output;
  expectCleanGraphicsEnd(result);
}

TEST(GraphicsEngineRun, HundredsOfFramesWhilePicturesLoadOnAStagingDevice) { runFramesWhilePicturesLoad(false); }

TEST(GraphicsEngineRun, HundredsOfFramesWhilePicturesLoadThroughATransferQueueFamily) {
  runFramesWhilePicturesLoad(true);
}

// The demo on a device with a transfer-only queue family, under the validation layer with
// synchronization validation: its pictures and fonts upload through the
// transfer queue, its ground map's pieces render on loader threads from textures handed
// over to the graphics queue, and its frames draw them until the balls have come to rest.
TEST(GraphicsEngineRun, DemoRunsThroughATransferQueueFamily) {
  qvtest::EngineRun run = qvtest::demoGameRun("[project]\ncodename = QVDemo\n");
  run.whileRunning = qvtest::interruptOnceSeen("Demo ground: the balls came to rest");
  const qvtest::LayerWatch layers(run, true, true);
  withoutLeakCheck(run);
  const qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(layers.notRun(result), "") << result.output;
  EXPECT_TRUE(result.contains("Demo scene closed after")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_FALSE(result.contains("ERROR")) << result.output;
  expectCleanGraphicsEnd(result);
}

// A configured device that this machine lacks: the note is logged and boxed, the machine's
// device is tried instead and the game starts.
TEST(GraphicsEngineRun, ConfiguredDeviceMissingNotesAndGoesOn) {
  qvtest::EngineRun run = demoRun("[project]\ncodename = QVDemo\n[display]\ndevice = Imaginary GPU 9000\n");
  const qvtest::LayerWatch layers(run, false);
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(layers.notRun(result), "") << result.output;
  const std::string note = "Your config file asks for 'Imaginary GPU 9000'.\nThat graphics device could not be found.";
  EXPECT_TRUE(result.contains("NOTE: " + note)) << result.output;
  EXPECT_TRUE(result.contains("MESSAGE BOX [QVE Graphics Note]: " + note)) << result.output;
  const int trying = result.lineIndex("Trying llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_GE(trying, 0) << result.output;
  EXPECT_GT(result.lineIndex("Achieved Vulkan 1.3.230"), trying) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has begun.")) << result.output;
  expectCleanGraphicsEnd(result);
}

// A machine whose Vulkan driver finds no device: the drivers for hardware this machine
// lacks load, offer the window's surface extensions and then report no usable device, so
// the window is made and the renderer's set-up is what fails. The engine says why, boxes
// it, takes down what started and tells whatever launched it that the game could not run.
TEST(GraphicsEngineRun, ARendererThatCannotStartEndsTheRunWithItsError) {
  std::string drivers;
  for (const char* name : {"intel_icd.x86_64.json", "radeon_icd.x86_64.json"}) {
    const std::filesystem::path manifest = std::filesystem::path("/usr/share/vulkan/icd.d") / name;
    if (std::filesystem::exists(manifest)) drivers += (drivers.empty() ? "" : ":") + manifest.string();
  }
  if (drivers.empty()) GTEST_SKIP() << "no Vulkan driver for absent hardware is installed";
  qvtest::EngineRun run = demoRun("[project]\ncodename = QVDemo\n");
  run.env["VK_ICD_FILENAMES"] = drivers;
  run.env["VK_DRIVER_FILES"] = drivers;
  run.whileRunning = nullptr;  // the road must end by itself: nothing interrupts it
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  const std::string message = "Quorvantis Engine cannot display properly on this system.\n";
  const int window = result.lineIndex("Window created with SDL 2.26.5 for X-Windows");
  const int error = result.lineIndex("ERROR: Quorvantis Engine cannot display properly on this system.");
  EXPECT_GE(window, 0) << result.output;
  EXPECT_GT(error, window) << result.output;
  // The second line is the driver's reason, ended by a full stop.
  ASSERT_GT(int(result.lines.size()), error + 1) << result.output;
  EXPECT_FALSE(result.lines[error + 1].empty()) << result.output;
  EXPECT_EQ(result.lines[error + 1].back(), '.') << result.output;
  EXPECT_TRUE(result.contains("MESSAGE BOX [QVE Graphics Error]: " + message + result.lines[error + 1]))
      << result.output;
  EXPECT_GT(result.lineIndex("Quorvantis has completed."), error) << result.output;
  EXPECT_FALSE(result.hasLine("Quorvantis has begun.")) << result.output;
  EXPECT_FALSE(result.contains("still alive")) << result.output;
}

}  // namespace
