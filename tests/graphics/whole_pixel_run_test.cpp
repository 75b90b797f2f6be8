// Pixel art as a game draws it, read back from its game canvas: everything the whole-pixel
// rule covers (images, atlas parts with neighbours of other colours, canvases and their
// parts, map tiles under every flip flag, sprites mirrored in their boxes, both font kinds
// with and without an offset, a bitmap text of three lines and its page drawn as an image)
// drawn at whole places, at each quarter pixel across and up, at -0.5 and at places a seed
// draws. Each must show every texel of its picture once, none of a neighbour's, on the
// nearest whole pixel and from a half on the lower one; a bitmap page's colours are its
// PNG's. One engine run draws the whole table, one case a cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/x11_client.h"
#include "text/font_test_support.h"

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A picture's texels, rows from its top as its PNG holds them.
struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> texels;
  Rgb at(int column, int rowFromTop) const { return texels[size_t(rowFromTop) * width + column]; }
  std::vector<uint8_t> rgba() const {
    std::vector<uint8_t> out;
    for (const Rgb& c : texels) out.insert(out.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
    return out;
  }
};

// Opaque colours with channels of 0, 64, 128, 192 and 255, black left out (the ground):
// any two differ by 64 in a channel, far past the rounding of the colour conversions.
std::vector<Rgb> palette() {
  const int steps[] = {0, 64, 128, 192, 255};
  std::vector<Rgb> out;
  for (int r : steps)
    for (int g : steps)
      for (int b : steps)
        if (r || g || b) out.push_back({r, g, b});
  return out;
}

Picture pictureOf(int width, int height, size_t firstColour) {
  const std::vector<Rgb> colours = palette();
  Picture p{width, height, {}};
  for (int i = 0; i < width * height; ++i) p.texels.push_back(colours[firstColour + size_t(i)]);
  return p;
}

// The art. "sprite.png" 4 x 3; "atlas.png" a sheet of 3 x 3 frames of 4 x 3 with no space
// between them, the centre frame (tile 5 of its tileset) ringed by neighbours; "page.png"
// the bitmap font's page: glyphs A, B, C of 3 x 4 side by side between two rows of other
// colours, with a grey 128 and an orange among their texels.
const Picture kSprite = pictureOf(4, 3, 0);
const Picture kAtlas = pictureOf(12, 9, 12);
constexpr Rgb kGrey{128, 128, 128}, kOrange{235, 104, 65};
Picture pagePicture() {
  Picture page = pictureOf(9, 6, 0);  // palette entries 0-53: none is grey 128
  page.texels[size_t(2) * 9 + 1] = kGrey;    // A, column 1, row 1 from its top
  page.texels[size_t(3) * 9 + 4] = kOrange;  // B, column 1, row 2
  return page;
}
const Picture kPage = pagePicture();

const char* const kFnt = R"(info face="Tiny" size=4
common lineHeight=6 base=4 scaleW=9 scaleH=6 pages=1 packed=0
page id=0 file="page.png"
chars count=3
char id=65 x=0 y=1 width=3 height=4 xoffset=0 yoffset=0 xadvance=4 page=0 chnl=15
char id=66 x=3 y=1 width=3 height=4 xoffset=0 yoffset=0 xadvance=4 page=0 chnl=15
char id=67 x=6 y=1 width=3 height=4 xoffset=0 yoffset=0 xadvance=4 page=0 chnl=15
)";

const char* const kMap = R"({"orientation": "orthogonal", "renderorder": "right-down", "width": 1, "height": 1,
  "tilewidth": 4, "tileheight": 3,
  "tilesets": [{"firstgid": 1, "name": "atlas", "image": "atlas.png", "imagewidth": 12, "imageheight": 9,
    "tilewidth": 4, "tileheight": 3, "columns": 3, "tilecount": 9}],
  "layers": [{"type": "tilelayer", "name": "ground", "width": 1, "height": 1, "data": [5]}]})";

// Each text's offset, and the line step of the three-line text (6 x 1.25 = 7.5: its second
// line lands on a half pixel).
constexpr double kOffsetX = -2.5, kOffsetY = -1.5;

// The whole pixel a picture placed at `at` lands on: the nearest, from a half the lower.
double wholePixel(double at) { return std::ceil(at - 0.5); }

constexpr int kCellWidth = 40, kCellHeight = 32, kColumns = 32;

// What a cell must show: a colour for the pixels the picture covers (x, y from the cell's
// bottom left), the ground elsewhere.
using Expected = std::vector<std::optional<Rgb>>;

void paint(Expected& cell, int x, int y, Rgb c) {
  if (x >= 0 && x < kCellWidth && y >= 0 && y < kCellHeight) cell[size_t(y) * kCellWidth + x] = c;
}

// The texels from column x1 to x2 and row y1 to y2 (counted from the picture's bottom) with
// their bottom-left corner at (left, bottom), mirrored in x and y as asked.
void paintPart(Expected& cell, const Picture& p, int x1, int y1, int x2, int y2, int left, int bottom, bool mirrorX,
               bool mirrorY) {
  const int w = x2 - x1, h = y2 - y1;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const Rgb c = p.at(x1 + i, p.height - 1 - (y1 + j));
      paint(cell, left + (mirrorX ? w - 1 - i : i), bottom + (mirrorY ? h - 1 - j : j), c);
    }
}

void paintWhole(Expected& cell, const Picture& p, int left, int bottom, bool mirrorX = false, bool mirrorY = false) {
  paintPart(cell, p, 0, 0, p.width, p.height, left, bottom, mirrorX, mirrorY);
}

// A bitmap text's line: each glyph 3 x 4 from the pen, 4 apart, standing on the line.
void paintLine(Expected& cell, const std::string& line, int penX, int penY) {
  for (size_t k = 0; k < line.size(); ++k) {
    const int g = line[k] - 'A';
    paintPart(cell, kPage, 3 * g, 1, 3 * g + 3, 5, penX + 4 * int(k), penY, false, false);
  }
}

// One kind of draw: the script's call with X and Y for the place, where in the cell the
// place is before its fraction, and what it shows drawn at the whole place (x, y) in the
// cell (null: the cell of the plain outline text at the same place, moved).
struct Kind {
  const char* name;
  const char* call;
  int anchorX = 10, anchorY = 12;
  std::function<void(Expected&, int x, int y)> expected;
  double offsetX = 0, offsetY = 0;  // the text's own offset, part of its place
};

std::vector<Kind> kinds() {
  auto tile = [](bool mirrorX, bool mirrorY) {
    return [=](Expected& e, int x, int y) { paintPart(e, kAtlas, 4, 3, 8, 6, x, y, mirrorX, mirrorY); };
  };
  auto sprite = [](bool mirrorX, bool mirrorY) {
    return [=](Expected& e, int x, int y) { paintWhole(e, kSprite, x, y, mirrorX, mirrorY); };
  };
  auto text = [](const std::string& str) {
    return [=](Expected& e, int x, int y) {
      paintLine(e, str, x, y);
    };
  };
  // The three lines: the second at -7.5, on the lower pixel, the third at -15.
  auto lines = [](Expected& e, int x, int y) {
    paintLine(e, "AB", x, y);
    paintLine(e, "BC", x, y - 8);
    paintLine(e, "CA", x, y - 15);
  };
  return {
      {"image", "drawImageAt(s.sprite, X, Y)", 10, 12, sprite(false, false)},
      {"image under a moved matrix", "pushMatrix() translateMatrix(X, Y) drawImage(s.sprite) popMatrix()", 10, 12,
       sprite(false, false)},
      {"atlas image", "drawImageAt(s.atlas, X, Y)", 10, 12, [](Expected& e, int x, int y) { paintWhole(e, kAtlas, x, y); }},
      {"atlas part", "drawImagePartAt(s.atlas, 4, 3, 8, 6, X, Y)", 10, 12, tile(false, false)},
      {"atlas part under a moved matrix",
       "pushMatrix() translateMatrix(X, Y) drawImagePart(s.atlas, 4, 3, 8, 6) popMatrix()", 10, 12, tile(false, false)},
      {"canvas", "drawCanvasAt(s.canvas, X, Y)", 10, 12, sprite(false, false)},
      {"canvas part", "drawCanvasPartAt(s.canvas, 1, 0, 3, 2, X, Y)", 10, 12,
       [](Expected& e, int x, int y) { paintPart(e, kSprite, 1, 0, 3, 2, x, y, false, false); }},
      {"canvas part under a moved matrix",
       "pushMatrix() translateMatrix(X, Y) drawCanvasPart(s.canvas, 1, 0, 3, 2) popMatrix()", 10, 12,
       [](Expected& e, int x, int y) { paintPart(e, kSprite, 1, 0, 3, 2, x, y, false, false); }},
      {"tile", "drawTileAt(s.map, 5, X, Y)", 10, 12, tile(false, false)},
      {"tile mirrored in x", "drawTileAt(s.map, 5 + 0x80000000, X, Y)", 10, 12, tile(true, false)},
      {"tile mirrored in y", "drawTileAt(s.map, 5 + 0x40000000, X, Y)", 10, 12, tile(false, true)},
      {"tile turned half", "drawTileAt(s.map, 5 + 0x20000000, X, Y)", 10, 12, tile(true, true)},
      {"tile mirrored both ways", "drawTileAt(s.map, 5 + 0xC0000000, X, Y)", 10, 12, tile(true, true)},
      {"sprite facing left", "pushMatrix() translateMatrix(X + 4, Y) scaleMatrix(-1, 1) drawImage(s.sprite) popMatrix()",
       10, 12, sprite(true, false)},
      {"sprite upside down", "pushMatrix() translateMatrix(X, Y + 3) scaleMatrix(1, -1) drawImage(s.sprite) popMatrix()",
       10, 12, sprite(false, true)},
      {"sprite facing left, placed", "pushMatrix() scaleMatrix(-1, 1) drawImageAt(s.sprite, -(X + 4), Y) popMatrix()",
       10, 12, sprite(true, false)},
      {"frame facing left",
       "pushMatrix() translateMatrix(X + 4, Y) scaleMatrix(-1, 1) drawImagePart(s.atlas, 4, 3, 8, 6) popMatrix()", 10,
       12, tile(true, false)},
      {"outline text", "drawTextAt(s.sans, X, Y)", 10, 12, nullptr},
      {"outline text with an offset", "drawTextAt(s.sansMoved, X, Y)", 10, 12, nullptr, kOffsetX, kOffsetY},
      {"bitmap text", "drawTextAt(s.pixel, X, Y)", 10, 12, text("ABC")},
      {"bitmap text with an offset", "drawTextAt(s.pixelMoved, X, Y)", 10, 12, text("ABC"), kOffsetX, kOffsetY},
      {"bitmap text under a dye", "pushMaterial(s.dyed) drawTextAt(s.pixel, X, Y) popMaterial()", 10, 12, text("ABC")},
      {"bitmap text of three lines", "drawTextAt(s.lines, X, Y)", 10, 20, lines},
      {"bitmap page as an image", "drawImageAt(s.page, X, Y)", 10, 12,
       [](Expected& e, int x, int y) { paintWhole(e, kPage, x, y); }},
  };
}

struct Case {
  size_t kind;
  double fx, fy;  // the fraction added to the kind's anchor
};

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string replaced(std::string call, const std::string& x, const std::string& y) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"X", x}, {"Y", y}})
    for (size_t at = call.find(from); at != std::string::npos; at = call.find(from, at + to.size()))
      call.replace(at, from.size(), to);
  return call;
}

// Channels within a few steps: the colour conversions round, distinct colours are far apart.
bool near(unsigned seen, Rgb want) {
  const int r = int(seen >> 16 & 255), g = int(seen >> 8 & 255), b = int(seen & 255);
  return std::abs(r - want.r) <= 3 && std::abs(g - want.g) <= 3 && std::abs(b - want.b) <= 3;
}

TEST(WholePixelRun, EveryPictureLandsWholeFromEveryPlaceWithEachTexelOnce) {
  // The fixed table, then places the seed draws (multiples of 1/64 within a pixel either
  // way); QV_SEED=<n> replays another seed's places.
  std::uint32_t seed = 20261218;
  if (const char* given = std::getenv("QV_SEED")) seed = std::uint32_t(std::strtoul(given, nullptr, 10));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QV_SEED=" + std::to_string(seed) + " replays its places)");
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sixtyFourths(-64, 64);

  const std::vector<Kind> all = kinds();
  std::vector<Case> cases;
  for (size_t k = 0; k < all.size(); ++k) {
    // The whole place first: the outline texts' cells at it are the others' pictures.
    for (double fy : {0.0, 0.25, 0.5, 0.75})
      for (double fx : {0.0, 0.25, 0.5, 0.75}) cases.push_back({k, fx, fy});
    cases.push_back({k, -0.5, -0.5});
    cases.push_back({k, -0.5, 0});
    cases.push_back({k, 0, -0.5});
    for (int i = 0; i < 4; ++i) cases.push_back({k, sixtyFourths(random) / 64.0, sixtyFourths(random) / 64.0});
  }
  const int rows = int((cases.size() + kColumns - 1) / kColumns);
  const int width = kColumns * kCellWidth, height = rows * kCellHeight;
  ASSERT_LE(height, 720) << "the table is taller than the display";

  auto cellOf = [](size_t i) { return std::pair<int, int>{int(i % kColumns) * kCellWidth, int(i / kColumns) * kCellHeight}; };
  std::string table;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Kind& kind = all[cases[i].kind];
    const auto [cx, cy] = cellOf(i);
    table += "  function(s) " +
             replaced(kind.call, number(cx + kind.anchorX + cases[i].fx), number(cy + kind.anchorY + cases[i].fy)) +
             " end,\n";
  }

  qvtest::TempFolder folder;
  const std::filesystem::path source = folder.path() / "packed-game";
  qvtest::writePng(source / "sprite.png", 4, 3, kSprite.rgba());
  qvtest::writePng(source / "atlas.png", 12, 9, kAtlas.rgba());
  qvtest::writePng(source / "page.png", 9, 6, kPage.rgba());
  const std::string title = "Whole Pixels";
  qvtest::PackedGame game;
  game.codename = "WholePixels";
  game.title = title;
  const std::string size = "[" + std::to_string(width) + ", " + std::to_string(height) + "]";
  game.sizes = "\"gameSize\": " + size + ", \"windowSize\": " + size + ", \"minSize\": " + size +
               ", \"maxSize\": " + size + ", \"lockGameSize\": true";
  game.otherKinds = std::string(R"("Image": {"resources": [{"name": "sprite.png", "source": "sprite.png"},
        {"name": "atlas.png", "source": "atlas.png"}, {"name": "page.png", "source": "page.png"}]},
      "Font": {"resources": [{"name": "Sans", "source": ")") +
                    qvtest::dejaVuSansPath + R"("}, {"name": "Pixel", "type": "bitmap", "source": "pixel.fnt"}]},
      "Map": {"resources": [{"name": "tiles", "source": "tiles.tmj"}]})";
  game.sources = {{"pixel.fnt", kFnt}, {"tiles.tmj", kMap}};
  game.scripts = {{"main", R"(--uses Image sprite.png
--uses Image atlas.png
--uses Image page.png
--uses Font Sans
--uses Font Pixel{"type":"bitmap"}
--uses Map tiles
--uses Material *Texture2D
--uses Material *ClearTexture2D
--uses Material *ClearDyedTexture2D
setCaption("Whole Pixels")
setBackgroundColor(0, 0, 0, 1)
local cases = {
)" + table + R"(}
function Self:Activated()
  self.sprite = _GETRHCD("Image", "sprite.png")
  self.atlas = _GETRHCD("Image", "atlas.png")
  self.page = _GETRHCD("Image", "page.png")
  self.map = _GETRHCD("Map", "tiles")
  self.replace = _GETRHCD("Material", "*Texture2D")
  self.clear = _GETRHCD("Material", "*ClearTexture2D")
  self.dyed = _GETRHCD("Material", "*ClearDyedTexture2D")
  self.canvas = makeCanvas(4, 3)
  local sans, pixel = _GETRHCD("Font", "Sans"), _GETRHCD("Font", 'Pixel{"type":"bitmap"}')
  self.sans = makeText(sans, "Ag")
  self.sansMoved = makeText(sans, "Ag")
  self.sansMoved.offset = {)" + number(kOffsetX) + ", " + number(kOffsetY) + R"(}
  self.pixel = makeText(pixel, "ABC")
  self.pixelMoved = makeText(pixel, "ABC")
  self.pixelMoved.offset = self.sansMoved.offset
  self.lines = makeText(pixel, "AB\nBC\nCA", {spacing = 1.25})
end
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps >= 20 and areResourcesReady() and not self.told then
    self.told = self.steps
    print("drawing the table")
  elseif self.told and self.steps == self.told + 300 then
    print("drawn for 300 steps")
  end
end
function Self:Draw()
  pushCanvas(self.canvas)
  pushMaterial(self.replace)
  drawImage(self.sprite)
  popMaterial()
  popCanvas()
  pushMaterial(self.clear)
  for _, draw in ipairs(cases) do draw(self) end
  popMaterial()
end
)"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  qvtest::WindowPicture picture;
  // The table has been drawn once every kind's cell at its whole place shows something: a
  // bitmap font's page is not waited for by its font, nor a canvas's first picture.
  std::vector<size_t> wholeCells;
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].fx == 0 && cases[i].fy == 0) wholeCells.push_back(i);
  auto inked = [&](size_t i) {
    const auto [cx, cy] = cellOf(i);
    for (int y = 0; y < kCellHeight; ++y)
      for (int x = 0; x < kCellWidth; ++x)
        if (picture.fromBottom(cx + x, cy + y) != 0) return true;
    return false;
  };
  run.whileRunning = [&](const std::string& output) {
    if (output.find("drawing the table") == std::string::npos) return false;
    picture = qvtest::windowPicture(qvtest::sharedDisplay(), title);
    if (picture.width != width || picture.height != height) return false;
    // A kind that never shows is told by the table below, not by the time limit.
    if (output.find("drawn for 300 steps") != std::string::npos) return true;
    for (size_t i : wholeCells)
      if (!inked(i)) return false;
    return true;
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  ASSERT_EQ(picture.width, width) << result.output;
  ASSERT_EQ(picture.height, height) << result.output;

  // The outline text's cell at its whole place, for the outline texts at every place.
  size_t plainText = 0;
  while (plainText < cases.size() && std::string(all[cases[plainText].kind].name) != "outline text") ++plainText;
  ASSERT_LT(plainText, cases.size());
  const auto [textX, textY] = cellOf(plainText);
  auto textCell = [&, textX = textX, textY = textY](int x, int y) -> std::optional<unsigned> {
    if (x < 0 || x >= kCellWidth || y < 0 || y >= kCellHeight) return std::nullopt;
    return picture.fromBottom(textX + x, textY + y);
  };
  int ink = 0;
  for (int y = 0; y < kCellHeight; ++y)
    for (int x = 0; x < kCellWidth; ++x) ink += *textCell(x, y) != 0;
  EXPECT_GT(ink, 40) << "the outline text at its whole place shows nothing";

  int wrongCases = 0;
  std::ostringstream report;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Kind& kind = all[cases[i].kind];
    const auto [cx, cy] = cellOf(i);
    const double placeX = kind.anchorX + cases[i].fx + kind.offsetX, placeY = kind.anchorY + cases[i].fy + kind.offsetY;
    const int wholeX = int(wholePixel(cx + placeX)) - cx, wholeY = int(wholePixel(cy + placeY)) - cy;
    Expected expected(size_t(kCellWidth) * kCellHeight);
    if (kind.expected) kind.expected(expected, wholeX, wholeY);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < kCellHeight; ++y)
      for (int x = 0; x < kCellWidth; ++x) {
        const unsigned seen = picture.fromBottom(cx + x, cy + y);
        bool fine;
        unsigned want;
        if (kind.expected) {
          const std::optional<Rgb>& c = expected[size_t(y) * kCellWidth + x];
          const Rgb w = c.value_or(Rgb{});
          want = unsigned(w.r) << 16 | unsigned(w.g) << 8 | unsigned(w.b);
          fine = near(seen, w);
        } else {
          want = textCell(x - (wholeX - kind.anchorX), y - (wholeY - kind.anchorY)).value_or(0);
          fine = seen == want;
        }
        if (fine) continue;
        if (++wrong <= 3) {
          char text[120];
          std::snprintf(text, sizeof text, " (%d, %d) shows %06x for %06x;", x - wholeX, y - wholeY, seen, want);
          first += text;
        }
      }
    if (wrong == 0) continue;
    ++wrongCases;
    report << "\n  " << kind.name << " at +" << cases[i].fx << ", +" << cases[i].fy << " (whole place " << wholeX
           << ", " << wholeY << " in cell " << i << "): " << wrong << " pixels wrong," << first;
  }
  EXPECT_EQ(wrongCases, 0) << "of " << cases.size() << " cases:" << report.str();
}

}  // namespace
