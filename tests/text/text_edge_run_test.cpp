// Text edges as the engine draws them: white FreeType text over black, white and mid grey
// in the window, read back from the X server and compared with the blend of its coverage
// computed in linear light, the blend images' soft edges get.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/x11_client.h"
#include "text/font_test_support.h"

namespace {

double toLinear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double toSrgb(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }

// The window byte of white at coverage `a` over the opaque byte `under`.
int whiteInLinearLight(int a, int under) {
  const double alpha = a / 255.0;
  return int(std::lround(255 * toSrgb(alpha + toLinear(under / 255.0) * (1 - alpha))));
}

TEST(TextEdgeRun, WhiteTextEdgesBlendInLinearLightOverBlackWhiteAndGrey) {
  // The raster the engine bakes for the text, made here from the same font file.
  const std::string str = "Wag";
  std::unique_ptr<qv::Font> font = qvtest::loadDejaVuSans();
  ASSERT_NE(font, nullptr);
  qv::Text text;
  text.str = str;
  text.size = 24;
  text.sizeGiven = 1;
  font->measure(text);
  const qv::TextBox box = text.bounds;
  const int w = box.right - box.left, h = box.top - box.bottom;
  std::vector<uint8_t> raster(size_t(w) * h * 4, 0);
  static_cast<qv::FreeTypeFont&>(*font).render(text, static_cast<qv::FreeTypeBake&>(*text.bake), raster.data());
  auto coverage = [&](int column, int row) { return int(raster[(size_t(row) * w + column) * 4 + 3]); };
  int edges = 0, fullX = -1, fullY = -1;
  for (int row = 0; row < h; ++row)
    for (int column = 0; column < w; ++column) {
      const int c = coverage(column, row);
      edges += c > 0 && c < 255;
      if (c == 255) fullX = column, fullY = row;
    }
  ASSERT_GT(edges, 50);
  ASSERT_GE(fullX, 0);

  // Three columns of 80 pixels, black, white and grey, and the text on each at the
  // baseline (x0 + 10, 20) in game pixels from the bottom left, one per window pixel.
  const int grounds[] = {0, 255, 128};
  constexpr int kColumn = 80, kHeight = 60, kX = 10, kY = 20;
  ASSERT_LT(kX + box.right, kColumn);
  ASSERT_LT(kY + box.top, kHeight);
  ASSERT_GE(kY + box.bottom, 0);
  std::vector<uint8_t> ground;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < 3 * kColumn; ++x) {
      const uint8_t g = uint8_t(grounds[x / kColumn]);
      ground.insert(ground.end(), {g, g, g, 255});
    }
  qvtest::TempFolder folder;
  qvtest::writePng(folder.path() / "packed-game/ground.png", 3 * kColumn, kHeight, ground);

  const std::string title = "Text Edges";
  qvtest::PackedGame game;
  game.codename = "TextEdges";
  game.title = title;
  game.sizes = R"("gameSize": [240, 60], "windowSize": [-1, -1], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.otherKinds = std::string(R"("Image": {"resources": [{"name": "ground.png", "source": "ground.png"}]},
      "Font": {"resources": [{"name": "Sans", "source": ")") + qvtest::dejaVuSansPath + R"("}]})";
  game.scripts = {{"main", R"(--uses Image ground.png
--uses Font Sans
setCaption("Text Edges")
setBackgroundColor(0, 0, 1, 1)
function Self:Activated()
  self.ground = _GETRHCD("Image", "ground.png")
  self.text = makeText(_GETRHCD("Font", "Sans"), "Wag", {size = 24})
  self.replace = openResource("Material", "*Texture2DScreen")
  self.over = openResource("Material", "*ClearTexture2DScreen")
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
  auto windowAt = [&](const qvtest::WindowPicture& p, int ground, int column, int row) {
    return p.fromBottom(ground * kColumn + kX + box.left + column, kY + box.bottom + row);
  };
  qvtest::WindowPicture picture;
  run.whileRunning = [&](const std::string& output) {
    if (output.find("drawing") == std::string::npos) return false;
    picture = qvtest::windowPicture(qvtest::sharedDisplay(), title);
    if (picture.width != 240 || picture.height != 60) return false;
    // The ground shows (no background blue at its corners), and the text on it: a pixel
    // the glyphs cover whole is white over the black column.
    constexpr unsigned kBlue = 0x0000FF;
    return picture.fromBottom(0, 0) != kBlue && picture.fromBottom(239, 59) != kBlue &&
           (windowAt(picture, 0, fullX, fullY) & 0xF0F0F0) == 0xF0F0F0;
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  ASSERT_EQ(picture.width, 240) << result.output;
  ASSERT_EQ(picture.height, 60) << result.output;

  // One step either way: the window's bytes are rounded.
  int wrong = 0;
  for (int g = 0; g < 3; ++g)
    for (int row = 0; row < h; ++row)
      for (int column = 0; column < w; ++column) {
        const int c = coverage(column, row), want = whiteInLinearLight(c, grounds[g]);
        const unsigned seen = windowAt(picture, g, column, row);
        const int got[3] = {int(seen >> 16 & 0xFF), int(seen >> 8 & 0xFF), int(seen & 0xFF)};
        bool right = true;
        for (int k = 0; k < 3; ++k) right = right && std::abs(got[k] - want) <= 1;
        if (!right && wrong++ < 8) {
          char what[160];
          std::snprintf(what, sizeof what, "coverage %d over %d at (%d, %d): window %06x, linear-light blend %02x", c,
                        grounds[g], column, row, seen, want);
          ADD_FAILURE() << what;
        }
      }
  EXPECT_EQ(wrong, 0) << "pixels off the linear-light blend";
}

}  // namespace
