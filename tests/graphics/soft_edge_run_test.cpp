// Soft edges as the engine draws them: a packed PNG of translucent pixels drawn over black,
// white and mid grey into the window, read back from the X server and compared with the
// blend computed in linear light (the texture is sampled as sRGB and the window blends in
// linear light).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/linear_light.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/x11_client.h"

namespace {

using qvtest::blendInLinearLight;

TEST(SoftEdgeRun, TranslucentPixelsBlendInLinearLightOverBlackWhiteAndGrey) {
  struct Edge {
    int r, g, b, a;
  };
  // Each row of the picture: one straight colour at one alpha, in all three columns.
  const std::vector<Edge> edges = {{255, 255, 255, 128}, {255, 255, 255, 64}, {255, 0, 0, 128}, {30, 160, 220, 200},
                                   {200, 120, 40, 32},   {128, 128, 128, 128}, {0, 0, 0, 128},  {255, 255, 255, 250}};
  const int grounds[] = {0, 255, 128};  // the opaque column each edge is drawn over
  const int rows = int(edges.size());
  std::vector<uint8_t> soft, ground;
  for (const Edge& e : edges)
    for (int column = 0; column < 3; ++column) {
      soft.insert(soft.end(), {uint8_t(e.r), uint8_t(e.g), uint8_t(e.b), uint8_t(e.a)});
      const uint8_t g = uint8_t(grounds[column]);
      ground.insert(ground.end(), {g, g, g, 255});
    }
  qvtest::TempFolder folder;
  qvtest::writePng(folder.path() / "packed-game/soft.png", 3, uint32_t(rows), soft);
  qvtest::writePng(folder.path() / "packed-game/ground.png", 3, uint32_t(rows), ground);

  // The game follows its window and draws straight into it, one game pixel per window pixel.
  const std::string title = "Soft Edges";
  qvtest::PackedGame game;
  game.codename = "SoftEdges";
  game.title = title;
  game.sizes = R"("gameSize": [200, 100], "windowSize": [-1, -1], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.otherKinds = R"("Image": {"resources": [{"name": "soft.png", "source": "soft.png"},
      {"name": "ground.png", "source": "ground.png"}]})";
  game.scripts = {{"main", R"(--uses Image soft.png
--uses Image ground.png
setCaption("Soft Edges")
setBackgroundColor(0, 0, 1, 1)
function Self:Activated()
  self.soft = _GETRHCD("Image", "soft.png")
  self.ground = _GETRHCD("Image", "ground.png")
  self.replace = openResource("Material", "*Texture2DScreen")
  self.over = openResource("Material", "*ClearTexture2DScreen")
end
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 5 then print("drawing") end
end
function Self:Draw()
  pushMaterial(self.replace)
  drawImageAt(self.ground, 10, 5)
  popMaterial()
  pushMaterial(self.over)
  drawImageAt(self.soft, 10, 5)
  popMaterial()
end
)"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  // PNG row r (top first) is drawn at y = 5 + rows - 1 - r from the bottom.
  auto windowAt = [rows](const qvtest::WindowPicture& p, int column, int row) {
    return p.fromBottom(10 + column, 5 + rows - 1 - row);
  };
  constexpr unsigned kBlue = 0x0000FF;
  qvtest::WindowPicture picture;
  run.whileRunning = [&](const std::string& output) {
    if (output.find("drawing") == std::string::npos) return false;
    picture = qvtest::windowPicture(qvtest::sharedDisplay(), title);
    // The two uploads may land a frame apart: a frame of the ground alone is the picture
    // without its edges, and one of the soft picture alone shows its edges over the blue
    // background. The ground is there once the half-black edge over the white column lets
    // white through (over the background it has no red), and the soft picture once its
    // nearly opaque white row shows over the black column.
    const auto nearlyWhite = [](unsigned pixel) {
      return (pixel >> 16 & 0xFF) >= 0xF0 && (pixel >> 8 & 0xFF) >= 0xF0 && (pixel & 0xFF) >= 0xF0;
    };
    const int halfBlackRow = 6;  // {0, 0, 0, 128}
    return picture.width == 200 && picture.height == 100 && picture.fromBottom(9, 5) == kBlue &&
           (windowAt(picture, 1, halfBlackRow) >> 16 & 0xFF) >= 0x80 && nearlyWhite(windowAt(picture, 0, rows - 1));
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  ASSERT_EQ(picture.width, 200) << result.output;
  ASSERT_EQ(picture.height, 100) << result.output;

  // One step either way: the packed colour is rounded to a byte, and so is the window's.
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < 3; ++column) {
      const Edge& e = edges[size_t(row)];
      const unsigned seen = windowAt(picture, column, row);
      const int want[3] = {blendInLinearLight(e.r, e.a, grounds[column]), blendInLinearLight(e.g, e.a, grounds[column]),
                           blendInLinearLight(e.b, e.a, grounds[column])};
      char what[160];
      std::snprintf(what, sizeof what, "(%d, %d, %d) at alpha %d over %d: window %06x, linear-light blend %02x%02x%02x",
                    e.r, e.g, e.b, e.a, grounds[column], seen, want[0], want[1], want[2]);
      EXPECT_TRUE(qvtest::withinAStep(seen, want[0], want[1], want[2])) << what;
    }
}

}  // namespace
