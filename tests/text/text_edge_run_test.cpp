// Text edges as the engine draws them: white FreeType text over black, white and mid grey,
// read back from the X server and compared with the blend of its coverage computed in
// linear light, the blend images' soft edges get. The coverage is FreeType's own, from a
// face opened here apart from the engine. The game draws straight into the window (its
// size following the window) and, locked, into its game canvas of floats, which the
// upscale pass scales twice into the window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/linear_light.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/x11_client.h"
#include "text/font_test_support.h"
#include "text/freetype_reference.h"

namespace {

// Three columns of 80 game pixels, black, white and grey, and the text on each at the
// baseline (x0 + 10, 20) in game pixels from the bottom left.
constexpr int kGrounds[] = {0, 255, 128};
constexpr int kColumn = 80, kHeight = 60, kX = 10, kY = 20;

struct Target {
  const char* what;
  bool locked;  // into the game canvas, upscaled; else straight into the window
  int scale;    // window pixels a game pixel
};

// The window's bytes of the text's raster over each ground, scale x scale window pixels a
// game pixel, each one step either way off the linear-light blend of its coverage: how
// many were off (the first few reported).
int pixelsOffTheBlend(const qvtest::WindowPicture& picture, const qvtest::Layout& text, const Target& target) {
  const qv::TextBox& box = text.bounds;
  const int w = box.right - box.left, h = box.top - box.bottom;
  int wrong = 0;
  for (int g = 0; g < 3; ++g)
    for (int row = 0; row < h; ++row)
      for (int column = 0; column < w; ++column) {
        const int c = text.raster[(size_t(row) * w + column) * 4 + 3];
        const int want = qvtest::blendInLinearLight(255, c, kGrounds[g]);
        const int x = g * kColumn + kX + box.left + column, y = kY + box.bottom + row;
        for (int dy = 0; dy < target.scale; ++dy)
          for (int dx = 0; dx < target.scale; ++dx) {
            const unsigned seen = picture.fromBottom(x * target.scale + dx, y * target.scale + dy);
            if (qvtest::withinAStep(seen, want, want, want) || wrong++ >= 8) continue;
            char what[200];
            std::snprintf(what, sizeof what, "%s: coverage %d over %d at (%d, %d): window %06x, linear-light blend %02x",
                          target.what, c, kGrounds[g], column, row, seen, want);
            ADD_FAILURE() << what;
          }
      }
  return wrong;
}

TEST(TextEdgeRun, WhiteTextEdgesBlendInLinearLightOverBlackWhiteAndGrey) {
  qvtest::ReferenceFace face(qvtest::dejaVuSansPath);
  ASSERT_NE(face.face, nullptr);
  const qvtest::Layout text = qvtest::freeTypeReference(face.face, "Wag", 24, 0);
  const qv::TextBox& box = text.bounds;
  const int w = box.right - box.left, h = box.top - box.bottom;
  int edges = 0, fullX = -1, fullY = -1;
  for (int row = 0; row < h; ++row)
    for (int column = 0; column < w; ++column) {
      const int c = text.raster[(size_t(row) * w + column) * 4 + 3];
      edges += c > 0 && c < 255;
      if (c == 255) fullX = column, fullY = row;
    }
  ASSERT_GT(edges, 50);
  ASSERT_GE(fullX, 0);
  ASSERT_LT(kX + box.right, kColumn);
  ASSERT_LT(kY + box.top, kHeight);
  ASSERT_GE(kY + box.bottom, 0);

  std::vector<uint8_t> ground;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < 3 * kColumn; ++x) {
      const uint8_t g = uint8_t(kGrounds[x / kColumn]);
      ground.insert(ground.end(), {g, g, g, 255});
    }

  for (const Target& target : {Target{"the window", false, 1}, Target{"the locked game, upscaled", true, 2}}) {
    qvtest::TempFolder folder;
    qvtest::writePng(folder.path() / "packed-game/ground.png", 3 * kColumn, kHeight, ground);
    const std::string title = "Text Edges";
    const int windowWidth = 3 * kColumn * target.scale, windowHeight = kHeight * target.scale;
    qvtest::PackedGame game;
    game.codename = "TextEdges";
    game.title = title;
    game.sizes = target.locked ? R"("gameSize": [240, 60], "windowSize": [480, 120], "minSize": [480, 120],
                                    "maxSize": [-1, -1], "lockGameSize": true)"
                               : R"("gameSize": [240, 60], "windowSize": [-1, -1], "minSize": [0, 0], "maxSize": [-1, -1])";
    game.otherKinds = std::string(R"("Image": {"resources": [{"name": "ground.png", "source": "ground.png"}]},
        "Font": {"resources": [{"name": "Sans", "source": ")") + qvtest::dejaVuSansPath + R"("}]})";
    // The window's own materials draw into the window, the others into the game canvas.
    const std::string screen = target.locked ? "" : "Screen";
    game.scripts = {{"main", R"(--uses Image ground.png
--uses Font Sans
--uses Material *Texture2D)" + screen + R"(
--uses Material *ClearTexture2D)" + screen + R"(
setCaption("Text Edges")
setBackgroundColor(0, 0, 1, 1)
function Self:Activated()
  self.ground = _GETRHCD("Image", "ground.png")
  self.text = makeText(_GETRHCD("Font", "Sans"), "Wag", {size = 24})
  self.replace = _GETRHCD("Material", "*Texture2D)" + screen + R"(")
  self.over = _GETRHCD("Material", "*ClearTexture2D)" + screen + R"(")
end
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 5 then print("drawing") end
end
function Self:Draw()
  pushMaterial(self.replace)
  drawImageAt(self.ground, 0, 0)
  popMaterial()
  pushMaterial(self.over)
  for i = 0, 2 do drawTextAt(self.text, i * 80 + 10, 20) end
  popMaterial()
end
)"}};
    qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
    qvtest::WindowPicture picture;
    run.whileRunning = [&](const std::string& output) {
      if (output.find("drawing") == std::string::npos) return false;
      picture = qvtest::windowPicture(qvtest::sharedDisplay(), title);
      if (picture.width != windowWidth || picture.height != windowHeight) return false;
      // The ground shows (no background blue at its corners), and the text on it: a pixel
      // the glyphs cover whole is white over the black column.
      constexpr unsigned kBlue = 0x0000FF;
      const int s = target.scale;
      return picture.fromBottom(0, 0) != kBlue && picture.fromBottom(windowWidth - 1, windowHeight - 1) != kBlue &&
             (picture.fromBottom((kX + box.left + fullX) * s, (kY + box.bottom + fullY) * s) & 0xF0F0F0) == 0xF0F0F0;
    };
    const qvtest::EngineResult result = qvtest::runEngine(run);
    ASSERT_FALSE(result.timedOut) << target.what << "\n" << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.contains("WARNING")) << result.output;
    ASSERT_EQ(picture.width, windowWidth) << target.what << "\n" << result.output;
    ASSERT_EQ(picture.height, windowHeight) << target.what << "\n" << result.output;
    EXPECT_EQ(pixelsOffTheBlend(picture, text, target), 0) << target.what << ": pixels off the linear-light blend";
  }
}

}  // namespace
