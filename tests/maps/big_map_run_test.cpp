#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/x11_client.h"

namespace {

constexpr int kColumns = 300, kRows = 170, kTile = 16, kPieceTiles = 128;
// One colour per piece of the ground layer (3 x 2 pieces of 128 tiles), 0xRRGGBB. Every
// colour, the tree's and the white marker have green of 0x80 or more: a texel blended
// with a clear border (a seam) shows below every colour near it.
constexpr unsigned kPieceColours[6] = {0xff8000, 0x00c0ff, 0x80ff00, 0xc080ff, 0xffff80, 0x40a040};
constexpr unsigned kTree = 0x80c0c0, kMarker = 0xffffff;
constexpr int kTreeWidth = 40, kTreeHeight = 24;
// The trees, on a layer of their own: two in the last column and the top row of a lower
// piece of the ground, so that they pass into the pieces to their right, above and above
// right, over cells of the ground; two on the borders of their own layer's pieces (126
// columns and 127 rows a piece, sized for the tree), at Tiled's row 127, the first of the
// lower pieces: one in the column before the last of a piece (2.5 cells wide, it passes
// the border by half a cell), one in the last column. Those two are drawn in part by
// each of the four pieces around them.
constexpr int kTreeCells[4][2] = {{127, 128}, {255, 128}, {124, 127}, {251, 127}};

int pieceOf(int c, int r) { return (r / kPieceTiles) * 3 + c / kPieceTiles; }
// Mirror bits of the cell (1: in x, 2: in y, 3: both, a half turn), a pattern that differs
// from the same cell of every other piece.
int flipsOf(int c, int r) { return (c + 3 * r + pieceOf(c, r)) % 4; }

// The colour Tiled shows at map texel (x, y), y up from the map's bottom; with `trees`
// false, the ground's alone.
unsigned mapTexel(int x, int y, bool trees = true) {
  for (const auto& cell : kTreeCells) {
    const int left = cell[0] * kTile, bottom = (kRows - 1 - cell[1]) * kTile;
    if (trees && x >= left && x < left + kTreeWidth && y >= bottom && y < bottom + kTreeHeight)
      return x - left < 4 && y - bottom < 4 ? kMarker : kTree;
  }
  const int c = x / kTile, r = kRows - 1 - y / kTile;
  int tx = x % kTile, ty = y % kTile;
  const int flips = flipsOf(c, r);
  if (flips & 1) tx = kTile - 1 - tx;
  if (flips & 2) ty = kTile - 1 - ty;
  return tx < 4 && ty < 4 ? kMarker : kPieceColours[pieceOf(c, r)];
}

// An image of solid colour with a white 4 x 4 marker at its bottom-left corner, so a
// mirrored or turned tile shows its marker elsewhere; RGBA rows from the top.
void addTile(std::vector<uint8_t>& rgba, int imageWidth, int left, int width, int height, unsigned colour) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned c = x < 4 && y >= height - 4 ? kMarker : colour;
      uint8_t* p = &rgba[(size_t(y) * imageWidth + left + x) * 4];
      p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c), p[3] = 255;
    }
}

// A ground layer of 300 x 170 tiles of 16 pixels in 3 x 2 chunk pieces, every cell's
// colour its piece's and its mirroring its own, and a layer of trees of 40 x 24 pixels
// that pass from their pieces into their neighbours, are drawn at 1:1 into four quarters
// of the game, each a camera on a corner where four pieces meet: nearest sampling a
// quarter pixel off the grid, and smooth sampling half a pixel off, where every pixel
// blends four texels. Every pixel in view is compared with the texels Tiled shows there.
TEST(BigMapRun, EveryTileAroundThePieceCornersShowsItsOwnCellWithEitherSampler) {
  std::string ground, props;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const unsigned flips = unsigned(flipsOf(c, r));
      const unsigned gid = unsigned(pieceOf(c, r) + 1) | (flips & 1 ? 0x80000000u : 0) | (flips & 2 ? 0x40000000u : 0);
      ground += (ground.empty() ? "" : ",") + std::to_string(gid);
      bool tree = false;
      for (const auto& cell : kTreeCells) tree = tree || (cell[0] == c && cell[1] == r);
      props += std::string(props.empty() ? "" : ",") + (tree ? "7" : "0");
    }
  qvtest::TempFolder folder;
  std::vector<uint8_t> strip(size_t(6 * kTile) * kTile * 4), tree(size_t(kTreeWidth) * kTreeHeight * 4);
  for (int k = 0; k < 6; ++k) addTile(strip, 6 * kTile, k * kTile, kTile, kTile, kPieceColours[k]);
  addTile(tree, kTreeWidth, 0, kTreeWidth, kTreeHeight, kTree);
  // Beside the sources packGame writes.
  qvtest::writePng(folder.path() / "packed-game/strip.png", 6 * kTile, kTile, strip);
  qvtest::writePng(folder.path() / "packed-game/tree.png", kTreeWidth, kTreeHeight, tree);

  qvtest::PackedGame game;
  game.codename = "BigMap";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [1280, 720], "minSize": [0, 0], "maxSize": [-1, -1],
    "lockGameSize": true)";
  game.otherKinds = R"("Image": {"folder": "images", "resources": [{"name": "strip.png", "source": "strip.png"},
      {"name": "tree.png", "source": "tree.png"}]},
    "Map": {"folder": "maps", "resources": [{"name": "big", "source": "big.tmj"}]})";
  game.sources = {{"big.tmj", R"({"orientation": "orthogonal", "width": 300, "height": 170, "tilewidth": 16,
    "tileheight": 16, "tilesets": [{"firstgid": 1, "name": "strip", "image": "strip.png", "imagewidth": 96,
    "imageheight": 16, "tilewidth": 16, "tileheight": 16, "columns": 6, "tilecount": 6},
    {"firstgid": 7, "name": "trees", "columns": 0, "tilecount": 1, "tilewidth": 40, "tileheight": 24,
     "tiles": [{"id": 0, "image": "tree.png", "imagewidth": 40, "imageheight": 24}]}],
    "layers": [{"type": "tilelayer", "name": "ground", "width": 300, "height": 170, "data": [)" + ground + R"(]},
      {"type": "tilelayer", "name": "props", "width": 300, "height": 170, "data": [)" + props + "]}]}"}};
  // The quarters: (left, bottom) in the game, the piece corner at their middle, the
  // sampler and the camera's offset from the grid.
  game.scripts = {{"main", R"(--uses Map big
local views = {
  {0, 0, 2048, 672, false, 0.25}, {160, 0, 2048, 672, true, 0.5},
  {0, 90, 4096, 672, true, 0.5}, {160, 90, 4096, 672, false, 0.25},
}

function Self:Setup()
  self.map = _GETRHCD("Map", "big")
  self.picture = openResource("Material", "*ClearTexture2D")
  self.sharp = getSampler()
  self.smooth = getSampler({filter = true})
  self.frames = 0
end

function Self:Update()
  if not self.level and areResourcesReady() then
    self.level = makeMapBlob(self.map)
    print(string.format("Big map: %d and %d chunk images", #self.level.layers[1].images, #self.level.layers[2].images))
  end
end

function Self:Draw()
  if not self.level then return end
  pushMaterial(self.picture)
  for _, view in ipairs(views) do
    local left, bottom, x, y, smooth, off = table.unpack(view)
    pushScissors(left, bottom, 160, 90)
    pushSampler(smooth and self.smooth or self.sharp)
    pushMatrix()
    translateMatrix(left - (x - 80 + off), bottom - (y - 45 + off))
    for _, layer in ipairs(self.level.layers) do
      for _, entry in ipairs(layer.images) do
        drawImageAt(entry.image, entry.x, entry.y)
      end
    end
    popMatrix()
    popSampler()
    popScissors()
  end
  popMaterial()
  self.frames = self.frames + 1
  if self.frames % 60 == 5 then print("Big map drawn") end
end
)"}};
  const std::filesystem::path archive = qvtest::packGame(folder, game);
  qvtest::EngineRun run = qvtest::gameArchiveRun(archive, qvtest::codenameIni(game.codename));
  // The window is read until every game pixel shows its texel: the pieces' images can
  // reach the screen some frames after the first frame that draws them. After ten more
  // cues (600 frames drawn) the picture is taken as it is.
  auto wrongPixels = [](const qvtest::WindowPicture& picture, bool report) {
    int wrong = 0;
    struct View {
      int left, bottom, x, y;
      bool smooth;
    } views[] = {{0, 0, 2048, 672, false}, {160, 0, 2048, 672, true}, {0, 90, 4096, 672, true}, {160, 90, 4096, 672, false}};
    for (const View& view : views) {
      for (int gy = 0; gy < 90; ++gy)
        for (int gx = 0; gx < 160; ++gx) {
          // Game pixel (gx, gy) of the quarter is window pixel (4 gx + 2, 4 gy + 2) from the
          // bottom. Nearest, a quarter off: the texel under the pixel's centre. Smooth, half
          // off: the centre on a texel corner, between the four texels around it, of the
          // trees' layer and of the ground it is drawn over (at a tree's outline the trees'
          // layer is partly clear).
          const unsigned pixel = picture.fromBottom(4 * (view.left + gx) + 2, 4 * (view.bottom + gy) + 2);
          const int mx = view.x - 80 + gx, my = view.y - 45 + gy;
          std::vector<unsigned> around = {mapTexel(mx, my)};
          if (view.smooth)
            for (bool trees : {true, false})
              for (int dy : {0, 1})
                for (int dx : {0, 1}) around.push_back(mapTexel(mx + dx, my + dy, trees));
          bool fits = true;
          for (int shift : {0, 8, 16}) {
            int low = 255, high = 0;
            for (unsigned texel : around) {
              low = std::min(low, int((texel >> shift) & 255));
              high = std::max(high, int((texel >> shift) & 255));
            }
            const int value = int((pixel >> shift) & 255);
            fits = fits && value >= low - 8 && value <= high + 8;
          }
          if (!fits && ++wrong <= 10 && report)
            ADD_FAILURE() << (view.smooth ? "smooth" : "nearest") << " view of corner " << view.x << ", " << view.y
                          << ": map texel " << mx << ", " << my << " shows " << std::hex << pixel << ", expected "
                          << around[0];
        }
    }
    return wrong;
  };
  qvtest::WindowPicture picture;
  run.whileRunning = [&](const std::string& output) {
    if (output.find("Big map drawn") == std::string::npos) return false;
    picture = qvtest::windowPicture(qvtest::sharedDisplay(), "Quorvantis Engine 5.1 by the Quorvantis team");
    if (picture.width == 1280 && picture.height == 720 && wrongPixels(picture, false) == 0) return true;
    int cues = 0;
    for (size_t at = output.find("Big map drawn\n"); at != std::string::npos; at = output.find("Big map drawn\n", at + 1))
      ++cues;
    return cues > 10 && !picture.pixels.empty();
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Big map: 6 and 6 chunk images")) << result.output;
  EXPECT_TRUE(result.contains("NOTE: Map 'big': its 12 chunk pieces rendered in ")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  ASSERT_EQ(picture.width, 1280) << result.output;
  ASSERT_EQ(picture.height, 720);
  EXPECT_EQ(wrongPixels(picture, true), 0);
}

}  // namespace
