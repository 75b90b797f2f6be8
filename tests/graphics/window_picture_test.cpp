// The game's picture in the window, read back from the X server: the window canvas's
// background, a locked game size letterboxed and upscaled, the drawing origin at the
// bottom left in both modes and across a resize, the pointer mapped through the letterbox
// before and after a resize, the logo game's logo, and a clean 300-frame run under the
// validation layer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/vulkan_layers.h"
#include "support/x11_client.h"

namespace {

struct PictureGame {
  qvtest::TempFolder folder;
  qvtest::EngineRun run;
  std::string title;
  qvtest::WindowPicture last;  // the last picture looked at
  std::string seenTitles;      // the windows there while none was this game's

  PictureGame(const std::string& title, const std::string& sizes, const std::string& script) : title(title) {
    qvtest::PackedGame game;
    game.codename = "PictureGame";
    game.title = title;
    game.sizes = sizes;
    game.scripts = {{"main", "setCaption('" + title + "')\n" + script}};
    run = qvtest::packedGameRun(folder, game);
  }

  // Runs until `done` accepts a picture of the window (or the time limit).
  qvtest::EngineResult runUntil(const std::function<bool(const qvtest::WindowPicture&)>& done, bool& accepted) {
    accepted = false;
    run.whileRunning = [&](const std::string& output) {
      if (output.find("drawing") == std::string::npos) return false;
      qvtest::WindowPicture picture = qvtest::windowPicture(qvtest::sharedDisplay(), title);
      if (picture.pixels.empty()) {
        seenTitles.clear();
        for (const std::string& t : qvtest::windowTitles(qvtest::sharedDisplay())) seenTitles += " '" + t + "'";
        return false;
      }
      accepted = done(picture);
      last = picture;
      return accepted;
    };
    return qvtest::runEngine(run);
  }
};

void expectCleanEnd(const qvtest::EngineResult& result) {
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  EXPECT_FALSE(result.contains("ERROR")) << result.output;
}

std::string describe(const qvtest::WindowPicture& p) {
  if (p.pixels.empty()) {
    std::string titles = "no picture; windows:";
    for (const std::string& t : qvtest::windowTitles(qvtest::sharedDisplay())) titles += " '" + t + "'";
    return titles;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%dx%d, bottom left %06x, centre %06x, top right %06x", p.width, p.height,
                p.fromBottom(0, 0), p.fromBottom(p.width / 2, p.height / 2), p.fromBottom(p.width - 1, p.height - 1));
  return text;
}

constexpr unsigned kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0;

// A white 4 x 3 rectangle at the drawing origin on a blue background, drawn with the
// material for the default canvas's kind (the game image's, or the window's own), then a
// canvas pushed and never popped; the game's size is printed whenever it changes.
std::string cornerScript(const std::string& material) {
  return R"(
    local solid = openResource("Material", ")" + material + R"(")
    setBackgroundColor(0, 0, 1, 1)
    local scratch = makeCanvas(8, 8)
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      local w, h = getGameWidth(), getGameHeight()
      if w ~= self.w or h ~= self.h then self.w, self.h = w, h print("size " .. w .. "x" .. h) end
      if self.steps == 5 then print("drawing") end
    end
    function Self:Draw()
      pushMaterial(solid)
      drawRectangle(0, 0, 4, 3)
      popMaterial()
      -- Left pushed: the frame closes it, so the next frame draws on the default canvas again.
      pushCanvas(scratch)
    end
  )";
}

// The rectangle covers window pixels x 0..4s-1 and, counted from the bottom, y0..y0+3s-1,
// and nothing next to it.
bool cornerRectangle(const qvtest::WindowPicture& p, int scale, int y0) {
  const int w = 4 * scale, h = 3 * scale;
  return p.fromBottom(0, y0) == kWhite && p.fromBottom(w - 1, y0 + h - 1) == kWhite && p.fromBottom(w, y0) == kBlue &&
         p.fromBottom(0, y0 + h) == kBlue;
}

TEST(WindowPicture, TheBackgroundFillsAWindowThatFollowsTheGame) {
  PictureGame game("Background Picture", R"("gameSize": [200, 100], "windowSize": [-1, -1], "minSize": [0, 0],
      "maxSize": [-1, -1])",
                   R"(
    setBackgroundColor(1, 0, 0, 1)
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 5 then print("drawing") end
    end
  )");
  bool accepted = false;
  qvtest::EngineResult result = game.runUntil(
      [](const qvtest::WindowPicture& p) {
        return p.width == 200 && p.height == 100 && p.fromBottom(0, 0) == kRed && p.fromBottom(199, 99) == kRed;
      },
      accepted);
  EXPECT_TRUE(accepted) << result.output << describe(game.last) << game.seenTitles;
  expectCleanEnd(result);
}

// Lock requests take effect at the next step, read as Lua integers and clamped; unlocking
// hands the game canvas's background to the window, which then clears all of itself to it
// (the 32 x 12 game left black bars of 60 rows in the 320 x 240 window).
TEST(WindowPicture, LockRequestsApplyAtTheNextStepAndUnlockingKeepsTheBackground) {
  PictureGame game("Unlock Picture", R"("gameSize": [32, 12], "windowSize": [320, 240], "minSize": [0, 0],
      "maxSize": [-1, -1], "lockGameSize": true)",
                   R"(
    setBackgroundColor(1, 0, 0, 1)
    local requests = {{320.5, 24}, {0, -5}, {32, 12}}
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      local n = self.steps - 2
      if requests[n] then
        lockGameSize(requests[n][1], requests[n][2])
        print(string.format("asked %s x %s: %d x %d", requests[n][1], requests[n][2], getGameSize()))
      elseif n == #requests + 1 then
        print(string.format("in force %d x %d", getGameWidth(), getGameHeight()))
        unlockGameSize()
      elseif n == #requests + 3 then
        print(string.format("drawing unlocked %d x %d", getGameSize()))
      end
      if n >= 2 and n <= #requests + 1 then print(string.format("step %d: %d x %d", n, getGameSize())) end
    end
  )");
  bool accepted = false;
  qvtest::EngineResult result = game.runUntil(
      [](const qvtest::WindowPicture& p) {
        return p.width == 320 && p.height == 240 && p.fromBottom(0, 0) == kRed && p.fromBottom(319, 239) == kRed &&
               p.fromBottom(160, 120) == kRed;
      },
      accepted);
  EXPECT_TRUE(accepted) << result.output << describe(game.last) << game.seenTitles;
  // Each request reads back the size in force before it, and is in force one step later.
  EXPECT_TRUE(result.hasLine("asked 320.5 x 24: 32 x 12")) << result.output;
  EXPECT_TRUE(result.hasLine("step 2: 1 x 24")) << result.output;  // 320.5 has no integer value
  EXPECT_TRUE(result.hasLine("asked 0 x -5: 1 x 24")) << result.output;
  EXPECT_TRUE(result.hasLine("step 3: 1 x 1")) << result.output;
  EXPECT_TRUE(result.hasLine("in force 32 x 12")) << result.output;
  EXPECT_TRUE(result.hasLine("drawing unlocked 320 x 240")) << result.output;
  expectCleanEnd(result);
}

TEST(WindowPicture, ALockedGameSizeIsLetterboxedAndUpscaled) {
  // A 32 x 18 game in a 320 x 240 window: scaled by 10 to 320 x 180, bars of 30 rows.
  PictureGame game("Letterbox Picture", R"("gameSize": [32, 18], "windowSize": [320, 240], "minSize": [0, 0],
      "maxSize": [-1, -1], "lockGameSize": true)",
                   R"(
    setBackgroundColor(0, 1, 0, 1)
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 5 then print("drawing " .. getGameWidth() .. "x" .. getGameHeight()) end
    end
  )");
  bool accepted = false;
  qvtest::EngineResult result = game.runUntil(
      [](const qvtest::WindowPicture& p) {
        if (p.width != 320 || p.height != 240) return false;
        return p.fromBottom(160, 29) == kBlack && p.fromBottom(160, 30) == kGreen && p.fromBottom(0, 120) == kGreen &&
               p.fromBottom(319, 209) == kGreen && p.fromBottom(160, 210) == kBlack;
      },
      accepted);
  EXPECT_TRUE(accepted) << result.output << describe(game.last) << game.seenTitles;
  EXPECT_TRUE(result.hasLine("drawing 32x18")) << result.output;
  expectCleanEnd(result);
}

TEST(WindowPicture, TheDrawingOriginIsTheBottomLeftOfALockedGame) {
  // A 32 x 18 game in a 320 x 240 window: scaled by 10, bars of 30 rows below and above.
  PictureGame game("Locked Corner", R"("gameSize": [32, 18], "windowSize": [320, 240], "minSize": [0, 0],
      "maxSize": [-1, -1], "lockGameSize": true)",
                   cornerScript("*Solid2D"));
  bool accepted = false;
  qvtest::EngineResult result = game.runUntil(
      [](const qvtest::WindowPicture& p) {
        return p.width == 320 && p.height == 240 && cornerRectangle(p, 10, 30) && p.fromBottom(0, 29) == kBlack &&
               p.fromBottom(0, 209) == kBlue && p.fromBottom(319, 30) == kBlue;
      },
      accepted);
  EXPECT_TRUE(accepted) << result.output << describe(game.last) << game.seenTitles;
  expectCleanEnd(result);
}

TEST(WindowPicture, AWindowFollowingGameKeepsItsOriginAcrossAResize) {
  PictureGame game("Resized Corner", R"("gameSize": [200, 100], "windowSize": [-1, -1], "minSize": [0, 0],
      "maxSize": [-1, -1], "resizable": true)",
                   cornerScript("*Solid2DScreen"));
  const qvtest::LayerWatch layers(game.run, false);
  bool resized = false;
  bool accepted = false;
  std::string before;  // the picture seen before the resize
  qvtest::EngineResult result = game.runUntil(
      [&](const qvtest::WindowPicture& p) {
        if (!resized) {
          if (p.width != 200 || p.height != 100 || !cornerRectangle(p, 1, 0) || p.fromBottom(199, 99) != kBlue)
            return false;
          before = describe(p);
          resized = qvtest::resizeWindowTitled(qvtest::sharedDisplay(), game.title, 240, 160);
          return false;
        }
        // The swapchain is made again at the new size and the game draws on into it.
        return p.width == 240 && p.height == 160 && cornerRectangle(p, 1, 0) && p.fromBottom(239, 159) == kBlue &&
               p.fromBottom(239, 0) == kBlue && p.fromBottom(0, 159) == kBlue;
      },
      accepted);
  EXPECT_TRUE(resized) << result.output << describe(game.last);
  EXPECT_TRUE(accepted) << result.output << "before: " << before << "; last: " << describe(game.last);
  // The game's size follows the window.
  const int first = result.lineIndex("size 200x100");
  EXPECT_GE(first, 0) << result.output;
  EXPECT_GT(result.lineIndex("size 240x160"), first) << result.output;
  EXPECT_EQ(layers.notRun(result), "") << result.output;
  EXPECT_FALSE(result.contains("Validation")) << result.output;
  expectCleanEnd(result);
}

// A 64 x 36 game in a 320 x 240 window is scaled by 5 with bars of 30 rows above and
// below; resized to 480 x 180 it is scaled by 5 again with bars of 80 columns at the
// sides. A click reports the pointer in game pixels (axes scaled by 0.01): window pixel
// (x, y from the top) is game ((x - x bar) / 5, (window height - y - 1 - y bar) / 5).
TEST(WindowPicture, ThePointerMapsThroughTheLetterboxBeforeAndAfterAResize) {
  if (!qvtest::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  PictureGame game("Pointer Picture", R"("gameSize": [64, 36], "windowSize": [320, 240], "minSize": [0, 0],
      "maxSize": [-1, -1], "lockGameSize": true, "resizable": true)",
                   R"(
    setBackgroundColor(0, 1, 0, 1)
    setInputPorts({"click"}, {"pointer x", "pointer y"})
    setOnNewInputSource(function(id)
      if getInputSourceType(id) == INPUT_MOUSE then
        updateMapping(id, {["Left Click"] = "click", X = {"pointer x", scale = 0.01}, Y = {"pointer y", scale = 0.01}})
      end
    end)
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 5 then print("drawing") end
      if wasPressed("click") then
        print(string.format("click at %.3f %.3f", getAxis("pointer x"), getAxis("pointer y")))
      end
    end
  )");
  int stage = 0;
  bool sent = true;
  game.run.whileRunning = [&](const std::string& output) {
    auto clicks = [&output] {
      int n = 0;
      for (size_t at = output.find("click at"); at != std::string::npos; at = output.find("click at", at + 1)) ++n;
      return n;
    };
    if (stage == 0 && output.find("drawing") != std::string::npos) {
      stage = 1;
      sent = sent && qvtest::xdotoolOn(qvtest::sharedDisplay(), game.title, "mousemove --window %1 80 40 sleep 0.2 click 1");
    } else if (stage == 1 && clicks() == 1) {
      stage = 2;
      sent = sent && qvtest::resizeWindowTitled(qvtest::sharedDisplay(), game.title, 480, 180);
    } else if (stage == 2) {
      // The new letterbox on the screen means the view that makes it reached the pointer
      // before any later motion does.
      game.last = qvtest::windowPicture(qvtest::sharedDisplay(), game.title);
      const qvtest::WindowPicture& p = game.last;
      if (p.width == 480 && p.height == 180 && p.fromBottom(79, 90) == kBlack && p.fromBottom(80, 90) == kGreen &&
          p.fromBottom(399, 90) == kGreen && p.fromBottom(400, 90) == kBlack) {
        stage = 3;
        sent = sent && qvtest::xdotoolOn(qvtest::sharedDisplay(), game.title, "mousemove --window %1 120 40 sleep 0.2 click 1");
      }
    }
    return !sent || (stage == 3 && clicks() == 2);
  };
  qvtest::EngineResult result = qvtest::runEngine(game.run);
  EXPECT_TRUE(sent) << result.output;
  EXPECT_EQ(stage, 3) << result.output << describe(game.last);
  EXPECT_TRUE(result.hasLine("click at 0.160 0.338")) << result.output;  // (80, 40): game (16, 33.8)
  EXPECT_TRUE(result.hasLine("click at 0.080 0.278")) << result.output;  // (120, 40): game (8, 27.8)
  expectCleanEnd(result);
}

// Without the game's archive the logo game shows its logo in its 640 x 360 window: the
// 192 x 160 picture twice its size from (128, 20), a teal ring about a dark disc.
TEST(WindowPicture, TheLogoGameShowsItsLogo) {
  qvtest::EngineRun run = qvtest::displayRun();
  const std::string title = "Quorvantis Engine 5.1 by the Quorvantis team";
  qvtest::WindowPicture last;
  auto teal = [](unsigned c) { return (c >> 16) < 100 && (c >> 8 & 0xFF) > 150 && (c & 0xFF) > 150; };
  run.whileRunning = [&](const std::string& output) {
    if (output.find("QVLogo: ") == std::string::npos) return false;
    last = qvtest::windowPicture(qvtest::sharedDisplay(), title);
    if (last.width != 640 || last.height != 360) return false;
    // Logo picture pixels (150, 62) on the ring and (96, 62) inside it, rows from the top.
    return teal(last.fromBottom(128 + 2 * 150, 20 + 2 * (159 - 62))) &&
           (last.fromBottom(128 + 2 * 96, 20 + 2 * (159 - 62)) & 0xFF) < 120 && !teal(last.fromBottom(10, 10));
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_TRUE(result.hasLine("QVLogo: Could not open game file(s).")) << result.output;
  EXPECT_EQ(last.width, 640) << describe(last);
  if (last.width == 640) {
    EXPECT_TRUE(teal(last.fromBottom(428, 214))) << std::hex << last.fromBottom(428, 214);
    EXPECT_FALSE(teal(last.fromBottom(320, 214))) << std::hex << last.fromBottom(320, 214);
  }
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The fall-back's own warning is the only one.
  EXPECT_EQ(result.output.find("WARNING"), result.output.rfind("WARNING")) << result.output;
  EXPECT_FALSE(result.contains("ERROR")) << result.output;
}

TEST(WindowPicture, ThreeHundredFramesWithoutAValidationMessage) {
  PictureGame game("Validated Picture", R"("gameSize": [64, 48], "windowSize": [-1, -1], "minSize": [0, 0],
      "maxSize": [-1, -1])",
                   R"(
    local canvas = makeCanvas(16, 16, {bgColor = {0, 0, 1, 1}})
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 150 then lockGameSize(32, 24) end
      if self.steps == 300 then print("frames done") endGame() end
    end
    function Self:Draw()
      pushCanvas(canvas)
      pushCanvas(canvas)
      popCanvas()
    end
  )");
  const qvtest::LayerWatch layers(game.run, false);
  qvtest::EngineResult result = qvtest::runEngine(game.run);
  EXPECT_TRUE(result.hasLine("frames done")) << result.output;
  EXPECT_EQ(layers.notRun(result), "") << result.output;
  EXPECT_FALSE(result.contains("Validation")) << result.output;
  expectCleanEnd(result);
}

}  // namespace
