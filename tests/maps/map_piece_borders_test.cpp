// Tiles larger than the grid on the borders of a layer's chunk pieces: a map packed by
// qvpack in each of Tiled's render orders, its pieces rendered by the engine and drawn
// side by side as a game draws a layer's images, compared pixel for pixel with the layer
// as Tiled draws it, worked out here from the cells alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/image_kind.h"
#include "graphics/vulkan/texture_image.h"
#include "maps/map_kinds.h"
#include "maps/tile_map.h"
#include "resources/game_sources.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "support/canvas_readback.h"
#include "support/engine_run.h"
#include "support/pack_run.h"
#include "support/png_file.h"

namespace {

using qvtest::CanvasPixels;
using qvtest::Rgba;

// A layer of 260 x 260 cells of 2 x 2 pixels: qvpack cuts it after 256 cells each way,
// into pieces of 256 and 4 columns and of 256 and 4 rows (Tiled's rows from the top).
constexpr int kCell = 2, kCells = 260, kBorder = 256;
constexpr uint32_t kFlipX = 0x80000000u, kFlipY = 0x40000000u;

// The tiles. Ids 1 to 6: "ground", 2 x 2 tiles of one colour each. Id 7: "trees", an
// image collection of one 5 x 6 tree (2.5 cells wide, 3 high). Ids 8 and 9: "blocks",
// one image of two 4 x 4 tiles (2 cells a side). The big tiles' texels all differ from
// their neighbours' and each has a clear texel, so a tile cut, moved, mirrored or drawn
// in the wrong order shows.
struct Tile {
  int width, height;
};
Tile tileOf(uint32_t id) {
  id &= 0x0FFFFFFF;
  return id == 7 ? Tile{5, 6} : id >= 8 ? Tile{4, 4} : Tile{kCell, kCell};
}

// Colour k (1 to 7) has red, green and blue from its bits; 0 is clear.
Rgba colourOf(int k) {
  if (k == 0) return {0, 0, 0, 0};
  return {float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1), 1};
}

// The colour of texel (x, y) of a tile id as its image holds it, y from the image's top.
int texelOf(uint32_t id, int x, int y) {
  id &= 0x0FFFFFFF;
  if (id <= 6) return int(id);
  if (id == 7) return x == 2 && y == 3 ? 0 : (x + 2 * y) % 7 + 1;
  return x == 1 && y == 1 ? 0 : (x + 3 * y + int(id)) % 7 + 1;
}

// The cells, in Tiled's order (rows from the top): ground tiles in bands along the
// piece borders and the layer's right and top edges, and big tiles on them.
std::vector<uint32_t> layerCells() {
  std::vector<uint32_t> cells(size_t(kCells) * kCells, 0);
  auto at = [&cells](int column, int row) -> uint32_t& { return cells[size_t(row) * kCells + size_t(column)]; };
  for (int r = 0; r < kCells; ++r)
    for (int c = 0; c < kCells; ++c)
      if (c >= kBorder - 8 || r >= kBorder - 8 || r < 4) at(c, r) = uint32_t((c * 5 + r * 3) % 6 + 1);
  // The vertical border: a tree in the last column of the left pieces and one in the
  // column before (half a cell past the border), one mirrored, and a block.
  at(kBorder - 1, 100) = 7;
  at(kBorder - 2, 120) = 7;
  at(kBorder - 1, 180) = 7 | kFlipX;
  at(kBorder - 1, 200) = 8;
  // The horizontal border: a tree and a block in the top row of the lower pieces.
  at(100, kBorder) = 7;
  at(150, kBorder) = 9 | kFlipY;
  // The corner of all four pieces, and one cell left of it.
  at(kBorder - 1, kBorder) = 7;
  at(kBorder - 3, kBorder + 1) = 7;
  // The layer's right edge: a tree in the column before the last (it passes the edge by
  // half a cell) in the upper pieces, and one in the last column in the lower pieces.
  at(kCells - 2, 50) = 7;
  at(kCells - 1, kBorder + 2) = 7;
  // The layer's top edge: trees in its first two rows pass it, and one in its top row
  // across the vertical border passes it over the upper right piece by 4 pixels, twice as
  // far as that piece's own block does.
  at(30, 1) = 7;
  at(kCells - 3, 0) = 8;
  at(kBorder - 1, 0) = 7;
  return cells;
}

// The layer as Tiled draws it: every cell's tile in the render order, from its cell's
// bottom-left corner up and to the right; pixels from the layer's bottom left (y up), the
// picture larger than the layer by `extra` pixels to the right and at the top.
constexpr int kExtra = 8, kPicture = kCells * kCell + kExtra;
std::vector<Rgba> tiledPicture(const std::vector<uint32_t>& cells, bool right, bool down) {
  std::vector<Rgba> picture(size_t(kPicture) * kPicture, colourOf(0));
  for (int i = 0; i < kCells; ++i) {
    const int r = down ? i : kCells - 1 - i;
    for (int k = 0; k < kCells; ++k) {
      const int c = right ? k : kCells - 1 - k;
      const uint32_t id = cells[size_t(r) * kCells + size_t(c)];
      if (id == 0) continue;
      const Tile tile = tileOf(id);
      for (int y = 0; y < tile.height; ++y)
        for (int x = 0; x < tile.width; ++x) {
          const int colour = texelOf(id, id & kFlipX ? tile.width - 1 - x : x, id & kFlipY ? tile.height - 1 - y : y);
          if (colour == 0) continue;
          // Texel row y from the tile's top; the tile's bottom is its cell's.
          const int px = c * kCell + x, py = (kCells - 1 - r) * kCell + (tile.height - 1 - y);
          picture[size_t(py) * kPicture + size_t(px)] = colourOf(colour);
        }
    }
  }
  return picture;
}

// RGBA bytes of an image `width` wide holding the tile id's texels at `left`.
void paintTile(std::vector<uint8_t>& rgba, int width, int left, uint32_t id) {
  const Tile tile = tileOf(id);
  for (int y = 0; y < tile.height; ++y)
    for (int x = 0; x < tile.width; ++x) {
      const Rgba c = colourOf(texelOf(id, x, y));
      uint8_t* p = &rgba[(size_t(y) * width + size_t(left + x)) * 4];
      p[0] = uint8_t(c.r * 255), p[1] = uint8_t(c.g * 255), p[2] = uint8_t(c.b * 255), p[3] = uint8_t(c.a * 255);
    }
}

struct RenderOrder {
  const char* name;
  bool right, down;
};
constexpr RenderOrder kOrders[] = {
    {"right-down", true, true}, {"right-up", true, false}, {"left-down", false, true}, {"left-up", false, false}};

std::string mapName(const RenderOrder& order) {
  std::string name = order.name;
  name.erase(name.find('-'), 1);
  return name;
}

class MapPieceBorders : public qvtest::DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    const std::filesystem::path src = folder_.path() / "src";
    std::string cells;
    for (uint32_t id : layerCells()) cells += (cells.empty() ? "" : ",") + std::to_string(id);
    std::string maps;
    for (const RenderOrder& order : kOrders) {
      qvtest::writeFile(src / (mapName(order) + ".tmj"),
                        std::string(R"({"orientation": "orthogonal", "renderorder": ")") + order.name +
                            R"(", "width": 260, "height": 260, "tilewidth": 2, "tileheight": 2,
        "tilesets": [{"firstgid": 1, "name": "ground", "image": "ground.png", "imagewidth": 12, "imageheight": 2,
          "tilewidth": 2, "tileheight": 2, "columns": 6, "tilecount": 6},
          {"firstgid": 7, "name": "trees", "columns": 0, "tilecount": 1, "tilewidth": 5, "tileheight": 6,
           "tiles": [{"id": 0, "image": "tree.png", "imagewidth": 5, "imageheight": 6}]},
          {"firstgid": 8, "name": "blocks", "image": "blocks.png", "imagewidth": 8, "imageheight": 4,
           "tilewidth": 4, "tileheight": 4, "columns": 2, "tilecount": 2}],
        "layers": [{"type": "tilelayer", "name": "props", "width": 260, "height": 260, "data": [)" +
                            cells + "]}]}");
      maps += std::string(maps.empty() ? "" : ", ") + R"({"name": ")" + mapName(order) + R"(", "source": ")" +
              mapName(order) + R"(.tmj"})";
    }
    qvtest::writeFile(src / "game.json", R"({"folder": "G", "title": "t", "author": "a", "year": "y",
      "version": "v", "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8],
      "startScript": "s", "kinds": {"Script": {"resources": [{"name": "s", "external": true}]},
      "Image": {"folder": "images", "resources": [{"name": "ground.png", "source": "ground.png"},
        {"name": "tree.png", "source": "tree.png"}, {"name": "blocks.png", "source": "blocks.png"}]},
      "Map": {"folder": "maps", "resources": [)" + maps + "]}}}");
    std::vector<uint8_t> ground(12 * 2 * 4), tree(5 * 6 * 4), blocks(8 * 4 * 4);
    for (uint32_t id = 1; id <= 6; ++id) paintTile(ground, 12, int(id - 1) * 2, id);
    paintTile(tree, 5, 0, 7);
    paintTile(blocks, 8, 0, 8);
    paintTile(blocks, 8, 4, 9);
    qvtest::writePng(src / "ground.png", 12, 2, ground);
    qvtest::writePng(src / "tree.png", 5, 6, tree);
    qvtest::writePng(src / "blocks.png", 8, 4, blocks);
    const qvtest::PackResult packed = qvtest::runPack({"game", src.string(), (folder_.path() / "out").string()});
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    ASSERT_TRUE(qv::mountGameSource((folder_.path() / "out/arch.qva").string()));
    qv::registerImageKind();
    qv::registerMapKinds();
    qv::setResourceKindFolder("Image", "images/");
    qv::setResourceKindFolder("Map", "maps/");
    qv::setResourceKindFolder("Tileset", "maps/");
    ASSERT_TRUE(loadMaterials({"*ClearDyedTexture2D"}));
  }

  bool settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
      qv::finishLoadedResources();
      if (qv::resourceSystemIdle()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Every image of the map's first layer drawn at its place, in the layer's order as a
  // game draws them (or the other way round), into a picture of the layer and its extra
  // pixels.
  CanvasPixels drawLayer(const std::string& name, bool reversed, size_t& pieces) {
    qv::Resource* record = qv::findOrCreateResource("Map", name);
    qv::Canvas* canvas = makeCanvas(kPicture, kPicture);
    if (canvas == nullptr) return {};
    beginDrawing(canvas);
    qv::setTopMaterial(*canvas, material("*ClearDyedTexture2D"));
    {
      std::lock_guard lock(record->mutex);
      const auto* map = static_cast<const qv::TileMap*>(record->loadedData);
      if (map == nullptr || map->layerCount == 0) return {};
      const qv::MapLayer& layer = map->layers[0];
      pieces = layer.imageCount;
      for (uint16_t k = 0; k < layer.imageCount; ++k) {
        const qv::MapImage& entry = map->images[layer.firstImage + (reversed ? layer.imageCount - 1 - k : k)];
        std::lock_guard imageLock(entry.image->mutex);
        if (entry.image->state != qv::ResourceState::Loaded) continue;
        qv::pushMatrixLevel(*canvas);
        qv::translateTopMatrix(*canvas, entry.x, entry.y);
        qv::drawWholeTexture(*canvas, *static_cast<qv::TextureImage*>(entry.image->loadedData), 1);
        qv::popMatrixLevel(*canvas);
      }
    }
    endDrawing();
    return readCanvas(*canvas);
  }

  qvtest::TempFolder folder_;
};

// Each render order: the pieces side by side show every texel Tiled shows, over the
// layer and past its right and top edges; a tile that reaches over the next piece's
// cells lies over those Tiled draws before it and under those it draws after.
TEST_F(MapPieceBorders, BigTilesOnPieceBordersDrawAsTiledDrawsThemInEveryRenderOrder) {
  std::vector<qv::Resource*> maps;
  for (const RenderOrder& order : kOrders) {
    maps.push_back(qv::findOrCreateResource("Map", mapName(order)));
    qv::takeResourceReference(maps.back());
  }
  ASSERT_TRUE(settle());
  const std::vector<uint32_t> cells = layerCells();
  for (const RenderOrder& order : kOrders) {
    const std::vector<Rgba> expected = tiledPicture(cells, order.right, order.down);
    // The pieces meet edge to edge: drawn the other way round they show the same.
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(order.name) + (reversed ? ", pieces drawn last first" : ""));
      size_t pieces = 0;
      const CanvasPixels drawn = drawLayer(mapName(order), reversed, pieces);
      EXPECT_EQ(pieces, 4u);
      ASSERT_EQ(drawn.width, uint32_t(kPicture));
      int wrong = 0;
      for (int y = 0; y < kPicture; ++y)
        for (int x = 0; x < kPicture; ++x) {
          const Rgba want = expected[size_t(y) * kPicture + size_t(x)];
          if (drawn.at(uint32_t(x), uint32_t(y)) == want) continue;
          if (++wrong <= 12)
            ADD_FAILURE() << "pixel " << x << ", " << y << " (cell " << x / kCell << ", Tiled's row "
                          << kCells - 1 - y / kCell << ") shows " << drawn.at(uint32_t(x), uint32_t(y))
                          << ", Tiled " << want;
        }
      EXPECT_EQ(wrong, 0);
    }
  }
  for (qv::Resource* map : maps) qv::releaseResourceReference(map);
  ASSERT_TRUE(settle());
}

}  // namespace
