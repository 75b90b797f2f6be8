// The game's picture in the window, read back from the X server: the window canvas's
// background, a locked game size letterboxed and upscaled, the drawing origin at the
// bottom left in both modes and across a resize, and a clean 300-frame run under the
// validation layer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"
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
    run.timeoutSeconds = 30;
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
  game.run.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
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
  EXPECT_FALSE(result.contains("Validation")) << result.output;
  expectCleanEnd(result);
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
  game.run.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
  qvtest::EngineResult result = qvtest::runEngine(game.run);
  EXPECT_TRUE(result.hasLine("frames done")) << result.output;
  EXPECT_FALSE(result.contains("Validation")) << result.output;
  expectCleanEnd(result);
}

}  // namespace
