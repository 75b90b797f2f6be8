#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/x11_client.h"

namespace {

constexpr int kColumns = 300, kRows = 170, kTile = 16;
// The tileset's four solid tiles, 0xRRGGBB.
constexpr unsigned kTileColours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};

// The tile at column c, row r (Tiled's rows, from the top): a pattern that differs from
// each neighbour, so a tile out of place shows.
int tileAt(int c, int r) { return (c * 3 + r) % 4 + 1; }

// A layer of 300 x 170 tiles of 16 pixels (4800 x 2720 pixels, 51,000 tiles: several
// chunk pieces each way) packed from a Tiled map and drawn whole, shrunk so that each
// tile is one pixel of the 320 x 180 game, which fills the 1280 x 720 window four times
// over: every tile of every piece shows in the window, at its place.
TEST(BigMapRun, ALayerLargeInPixelsAndTilesDrawsWhole) {
  std::string cells;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) cells += (cells.empty() ? "" : ",") + std::to_string(tileAt(c, r));
  std::vector<uint8_t> strip;
  for (int y = 0; y < kTile; ++y)
    for (int x = 0; x < 4 * kTile; ++x) {
      const unsigned colour = kTileColours[x / kTile];
      for (int shift : {16, 8, 0}) strip.push_back(uint8_t(colour >> shift));
      strip.push_back(255);
    }
  qvtest::TempFolder folder;
  // Beside the sources packGame writes.
  qvtest::writePng(folder.path() / "packed-game/strip.png", 4 * kTile, kTile, strip);

  qvtest::PackedGame game;
  game.codename = "BigMap";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [1280, 720], "minSize": [0, 0], "maxSize": [-1, -1],
    "lockGameSize": true)";
  game.otherKinds = R"("Image": {"folder": "images", "resources": [{"name": "strip.png", "source": "strip.png"}]},
    "Map": {"folder": "maps", "resources": [{"name": "big", "source": "big.tmj"}]})";
  game.sources = {{"big.tmj", R"({"orientation": "orthogonal", "width": 300, "height": 170, "tilewidth": 16,
    "tileheight": 16, "tilesets": [{"firstgid": 1, "name": "strip", "image": "strip.png", "imagewidth": 64,
    "imageheight": 16, "tilewidth": 16, "tileheight": 16, "columns": 4, "tilecount": 4}],
    "layers": [{"type": "tilelayer", "name": "ground", "width": 300, "height": 170, "data": [)" + cells + "]}]}"}};
  game.scripts = {{"main", R"(--uses Map big
function Self:Setup()
  self.map = _GETRHCD("Map", "big")
  self.picture = openResource("Material", "*ClearTexture2D")
  self.frames = 0
end

function Self:Update()
  if not self.level and areResourcesReady() then
    self.level = makeMapBlob(self.map)
    print(string.format("Big map: %d chunk images", #self.level.layers[1].images))
  end
end

function Self:Draw()
  if not self.level then return end
  pushMaterial(self.picture)
  pushMatrix()
  scaleMatrix(1 / 16, 1 / 16)
  for _, entry in ipairs(self.level.layers[1].images) do
    drawImageAt(entry.image, entry.x, entry.y)
  end
  popMatrix()
  popMaterial()
  self.frames = self.frames + 1
  if self.frames % 60 == 5 then print("Big map drawn") end
end
)"}};
  const std::filesystem::path archive = qvtest::packGame(folder, game);
  qvtest::EngineRun run = qvtest::gameArchiveRun(archive, qvtest::codenameIni(game.codename));
  auto near = [](unsigned pixel, unsigned expected) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((pixel >> shift) & 255) - int((expected >> shift) & 255)) > 8) return false;
    return true;
  };
  // Game pixel (c, y) is window pixel (4c + 2, 4y + 2) from the bottom; Tiled's row r
  // is y = kRows - 1 - r.
  auto wrongTiles = [&near](const qvtest::WindowPicture& p, bool report) {
    int wrong = 0;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
        const unsigned pixel = p.fromBottom(4 * c + 2, 4 * (kRows - 1 - r) + 2);
        if (!near(pixel, kTileColours[tileAt(c, r) - 1]) && ++wrong <= 10 && report)
          ADD_FAILURE() << "tile " << c << ", " << r << ": " << std::hex << pixel;
      }
    return wrong;
  };
  // The window is read until it shows every tile: the pieces' images may reach the screen
  // some frames after the first frame that draws them. After 600 frames drawn it is taken
  // as it is.
  qvtest::WindowPicture picture;
  run.whileRunning = [&](const std::string& output) {
    if (output.find("Big map drawn") == std::string::npos) return false;
    picture = qvtest::windowPicture(qvtest::sharedDisplay(), "Quorvantis Engine 5.1 by the Quorvantis team");
    if (picture.width == 1280 && picture.height == 720 && wrongTiles(picture, false) == 0) return true;
    int drawn = 0;
    for (size_t at = output.find("Big map drawn\n"); at != std::string::npos; at = output.find("Big map drawn\n", at + 1))
      ++drawn;
    return drawn > 10 && !picture.pixels.empty();
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // 3 x 2 pieces of at most 128 x 128 tiles (2048 pixels).
  EXPECT_TRUE(result.hasLine("Big map: 6 chunk images")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  ASSERT_EQ(picture.width, 1280) << result.output;
  ASSERT_EQ(picture.height, 720);
  EXPECT_EQ(wrongTiles(picture, true), 0);
  // Beyond the layer the game's background shows.
  EXPECT_TRUE(near(picture.fromBottom(4 * kColumns + 10, 10), 0)) << std::hex << picture.fromBottom(4 * kColumns + 10, 10);
}

}  // namespace
