// Tiles drawn by id through drawTile and drawTileAt, read back pixel for pixel on the
// software device: which tileset cell each id shows, the mirror and half-turn flags, and
// the ids that draw nothing.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "graphics/canvas.h"
#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "maps/lua_maps.h"
#include "maps/map_test_support.h"
#include "maps/tileset.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_registry.h"
#include "support/canvas_readback.h"

namespace {

using qvtest::CanvasPixels;
using qvtest::Rgba;

constexpr Rgba kBackground{0, 0, 0, 0};

// One letter per texel: the seven opaque corners of the colour cube, opaque black, and
// '.' for a transparent texel (it leaves the background as it is).
Rgba colour(char c) {
  switch (c) {
    case 'R': return {1, 0, 0, 1};
    case 'G': return {0, 1, 0, 1};
    case 'B': return {0, 0, 1, 1};
    case 'Y': return {1, 1, 0, 1};
    case 'C': return {0, 1, 1, 1};
    case 'M': return {1, 0, 1, 1};
    case 'K': return {0, 0, 0, 1};
    case 'W': return {1, 1, 1, 1};
    default: return {0, 0, 0, 0};
  }
}

// The eight 2 x 2 tiles, rows from the top as an editor shows them. Every tile has four
// different texels and no tile equals another one mirrored, so a wrong cell, a wrong
// rectangle or a wrong flip shows as a wrong picture.
const char* const kTiles[8][2] = {{"RG", "YK"}, {"GB", "CW"}, {"BY", "MR"}, {"YC", "KG"},
                                  {"CM", "WB"}, {"MK", "RY"}, {"KW", "GC"}, {"WR", "BM"}};

// "grid.png": tiles 0 to 5 in 3 columns and 2 rows, margin 1, spacing 1, and one spare
// row at the bottom below the grid's margin. "whole.png" is tile 6 as an image of its
// own; "sheet.png" holds tile 7 at columns 1-2, rows 1-2 from its top.
const std::vector<std::string> kGridImage = {
    "..........",  //
    ".RG.GB.BY.",  //
    ".YK.CW.MR.",  //
    "..........",  //
    ".YC.CM.MK.",  //
    ".KG.WB.RY.",  //
    "..........",  //
    "..........",  // the spare row
};
const std::vector<std::string> kWholeImage = {"KW", "GC"};
const std::vector<std::string> kSheetImage = {"....", ".WR.", ".BM.", "...."};

// Blue, green, red, alpha bytes, the bottom row first as the engine stores pictures.
std::string imageFile(const std::vector<std::string>& rowsFromTop) {
  std::vector<uint8_t> bytes;
  for (auto row = rowsFromTop.rbegin(); row != rowsFromTop.rend(); ++row)
    for (char texel : *row) {
      const Rgba c = colour(texel);
      for (float v : {c.b, c.g, c.r, c.a}) bytes.push_back(uint8_t(v * 255));
    }
  return qv::encodeImageFile(bytes.data(), uint32_t(rowsFromTop[0].size()), uint32_t(rowsFromTop.size()));
}

qv::TilesetSource gridTileset(const std::string& image) {
  qv::TilesetSource tileset;
  tileset.image = image;
  tileset.tileWidth = tileset.tileHeight = 2;
  tileset.columns = 3;
  tileset.rows = 2;
  tileset.spacing = 1;
  tileset.margin = 1;
  return tileset;
}

// One case: the id as a Lua number, and the tile it shows (-1: nothing) with its flips.
struct TileCase {
  const char* id;
  int tile;
  bool mirrorX = false, mirrorY = false;
};

class TileDrawing : public qvtest::DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    qv::registerMapApi(L);
    // The map "tiles" has three tilesets: "grid" covers ids 1-7 (its image holds six
    // tiles), "parts" ids 8-11 (a collection of three tiles, the third deleted in the
    // editor: a gap without image), "ghost" ids 12-13 (its image is in no archive).
    std::vector<qv::ArchiveFile> files;
    auto add = [&files](const std::string& key, std::string bytes, const std::string& name) {
      files.push_back({std::stoull(qv::hashResourceKey(key)), std::move(bytes), name});
    };
    add(qv::imageKeyText("grid.png", {}), imageFile(kGridImage), "grid.png");
    add(qv::imageKeyText("whole.png", {}), imageFile(kWholeImage), "whole.png");
    add(qv::imageKeyText("sheet.png", {}), imageFile(kSheetImage), "sheet.png");
    add(qv::tilesetKeyString("grid", ""), qvtest::packedBlock(qv::writeTilesetBlock(gridTileset("grid.png"))),
        "grid");
    qv::TilesetSource parts;
    parts.collection = true;
    parts.tiles = {{"whole.png", 0, 2, 0, 2}, {"sheet.png", 1, 3, 1, 3}, {"", 0, 0, 0, 0}};
    add(qv::tilesetKeyString("parts", ""), qvtest::packedBlock(qv::writeTilesetBlock(parts)), "parts");
    add(qv::tilesetKeyString("ghost", ""), qvtest::packedBlock(qv::writeTilesetBlock(gridTileset("absent.png"))),
        "ghost");
    qv::MapSource map;
    map.tileWidth = map.tileHeight = 2;
    map.tilesets = {{7, "grid"}, {11, "parts"}, {13, "ghost"}};
    std::string block;
    ASSERT_TRUE(qv::writeMapBlock(map, block));
    add(qv::mapKeyString("tiles"), qvtest::packedBlock(block), "tiles");

    std::string archive, error;
    ASSERT_TRUE(qv::buildArchive(std::move(files), archive, error)) << error;
    qvtest::writeFile(folder_.path() / "tiles.qva", archive);
    ASSERT_TRUE(qv::mountGameSource((folder_.path() / "tiles.qva").string()));
    qv::registerImageKind();
    qv::registerMapKinds();
    qv::pushResourceHandle(L, qv::findOrCreateResource("Map", "tiles"));
    lua_setglobal(L, "map");
    // Loads the material and, with it, the map, its tilesets and their images.
    ASSERT_EQ(lua(R"(tex = testMaterial("*Texture2D"))"), "");
  }

  // Draws each case into a cell of its own, 4 pixels apart, the tile at (4i + 1, 1), and
  // checks every pixel of the canvas: each cell shows its tile or nothing, and nothing
  // lands outside the tiles' own 2 x 2 squares.
  void expectCases(const std::vector<TileCase>& cases, const std::string& drawCall) {
    qv::Canvas* canvas = makeCanvas(int(cases.size()) * 4, 4);
    ASSERT_NE(canvas, nullptr);
    beginDrawing(canvas);
    std::string code = "pushMaterial(tex)\n";
    for (size_t i = 0; i < cases.size(); ++i) {
      std::string call = drawCall;
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"ID", cases[i].id},
                                     {"X", std::to_string(4 * i + 1)}}) {
        for (size_t at = call.find(from); at != std::string::npos; at = call.find(from, at + to.size()))
          call.replace(at, from.size(), to);
      }
      code += call + "\n";
    }
    ASSERT_EQ(lua(code), "");
    EXPECT_EQ(canvas->matrixStack.size(), 1u) << "a flip's matrix level was left behind";
    endDrawing();
    const CanvasPixels pixels = readCanvas(*canvas);

    size_t drawn = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      const TileCase& c = cases[i];
      if (c.tile < 0) {
        for (uint32_t x = 4 * i; x < 4 * i + 4; ++x)
          for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(pixels.at(x, y), kBackground) << "id " << c.id;
        continue;
      }
      ++drawn;
      // Pixel (i, j) of the square, j up from its bottom, shows the tile's texel at
      // column i and row 1 - j from its top; each mirror turns one of them round.
      for (uint32_t i2 = 0; i2 < 2; ++i2)
        for (uint32_t j = 0; j < 2; ++j) {
          const uint32_t column = c.mirrorX ? 1 - i2 : i2, row = c.mirrorY ? j : 1 - j;
          EXPECT_EQ(pixels.at(4 * i + 1 + i2, 1 + j), colour(kTiles[c.tile][row][column]))
              << "id " << c.id << " at (" << i2 << ", " << j << ")";
        }
    }
    EXPECT_EQ(pixels.count(kBackground), pixels.width * pixels.height - 4 * drawn);
  }
  qvtest::TempFolder folder_;
};

TEST_F(TileDrawing, IdsPickTheirTilesetsCellAndTheRestDrawNothing) {
  expectCases(
      {
          {"1", 0},
          {"3", 2},           // the last column of the top row
          {"5", 4},           // column 1, row 1 counted from the image's top
          {"6", 5},           // the grid's last tile
          {"7", -1},          // in the tileset's range, past its image's six tiles
          {"8", 6},           // a collection tile that is its whole image
          {"9", 7},           // a collection tile that is part of its image
          {"10", -1},         // the collection's deleted tile
          {"11", -1},         // past the collection's three tiles
          {"12", -1},         // a tileset whose image did not load
          {"14", -1},         // past the map's last tileset
          {"0x0FFFFFFF", -1},  // the largest id
          {"0", -1},
          {"0x100000004", 3},  // only the low 32 bits count
      },
      "drawTileAt(map, ID, X, 1)");
}

TEST_F(TileDrawing, MirrorAndHalfTurnFlags) {
  expectCases(
      {
          {"0x80000002", 1, true, false},
          {"0x40000002", 1, false, true},
          {"0x20000002", 1, true, true},  // a half turn
          {"0xC0000002", 1, true, true},  // both mirrors: the same picture
          {"0x10000002", 1},              // a level pushed, nothing changed
          {"0xE0000002", 1},              // both mirrors and a half turn cancel
          {"0x80000000", -1},             // flags without a tile
          {"0x80000008", 6, true, false},
          {"0x40000009", 7, false, true},  // a part tile turns about its own centre
          {"0x20000009", 7, true, true},
          {"0x8000000A", -1},
      },
      "drawTileAt(map, ID, X, 1)");
}

// A mirror or a half turn keeps one texel a pixel: flipped tiles between two pixels land
// on the lower one whole, as unflipped ones do, by both drawTileAt and the top matrix.
TEST_F(TileDrawing, FlippedTilesAtAHalfPixelLandOnTheLowerOneWhole) {
  const std::vector<TileCase> cases = {
      {"0x00000002", 1},
      {"0x80000002", 1, true, false},
      {"0x40000002", 1, false, true},
      {"0x20000002", 1, true, true},
      {"0xC0000002", 1, true, true},
      {"0x80000009", 7, true, false},  // a part of a collection tile's image
      {"0x40000009", 7, false, true},
  };
  expectCases(cases, "drawTileAt(map, ID, X + 0.5, 1.5)");
  expectCases(cases, "pushMatrix(); translateMatrix(X + 0.5, 1.5); drawTile(map, ID); popMatrix()");
}

TEST_F(TileDrawing, DrawTileUsesTheTopMatrixAndChecksItsArguments) {
  expectCases({{"2", 1}, {"0xA0000006", 5, false, true}, {"12", -1}},
              "pushMatrix(); translateMatrix(X, 1); drawTile(map, ID); popMatrix()");
  for (const char* bad : {"drawTile(nil, 1)", "drawTileAt(tex, 1, 0, 0)", "drawTile({}, 1)"})
    EXPECT_NE(lua(bad).find("but expected"), std::string::npos) << bad;
  // A map that is not loaded (there is no such file) draws nothing and raises nothing.
  qv::pushResourceHandle(L, qv::findOrCreateResource("Map", "nowhere"));
  lua_setglobal(L, "nowhere");
  expectCases({{"1", -1}}, "drawTileAt(nowhere, ID, X, 1)");
}

}  // namespace
