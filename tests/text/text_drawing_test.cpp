// Texts drawn as scripts draw them, read back pixel for pixel on the software device:
// FreeType texts (their baked raster, upright at the baseline, in the dye's colour,
// wrapped lines a line step apart), bitmap texts glyph by glyph (kerning, offsets, lines,
// scale, angle, a glyph whose page is missing or not loaded), and baked against unbaked.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "io/binary_coding.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_key.h"
#include "script/handles.h"
#include "support/canvas_readback.h"
#include "support/log_capture.h"
#include "support/pack_run.h"
#include "support/png_file.h"
#include "support/recorded_draws.h"
#include "text/font_kind.h"
#include "text/font_test_support.h"
#include "text/lua_text.h"

namespace {

namespace fs = std::filesystem;
using qvtest::CanvasPixels;
using qvtest::Rgba;
using Pixel = std::pair<int, int>;

constexpr Rgba kNone{0, 0, 0, 0};
constexpr Rgba kWhite{1, 1, 1, 1};

std::string fontFile(const std::string& contents) {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  EXPECT_TRUE(qv::writeCompressedBlock(out, contents, qv::fontBlockMask, qv::fontBlockShift, false));
  return writer->text();
}

// The bitmap font's page, 9 x 5, row 0 (the bottom) first. Glyph A (columns 0-2) is a
// corner: its top row and its left column are lit, so a mirrored or turned glyph shows.
// Glyph B (columns 4-5, rows 0-1) is a lit 2 x 2 block. The sides are no power of two, so
// texel edges fall between the texture coordinates' exact values, as in a real atlas.
std::vector<uint8_t> pagePixels() {
  const char* rows[5] = {"X...XX...", "X...XX...", "X........", "XXX......", "........."};
  std::vector<uint8_t> bgra;
  for (const char* row : rows)
    for (int x = 0; x < 9; ++x)
      for (int k = 0; k < 4; ++k) bgra.push_back(row[x] == 'X' ? 255 : 0);
  return bgra;
}

// Glyph A's lit pixels drawn at (x, y) at `scale`.
std::set<Pixel> glyphA(int x, int y, int scale = 1) {
  std::set<Pixel> lit;
  for (int i = 0; i < 3 * scale; ++i)
    for (int j = 0; j < 4 * scale; ++j)
      if (j / scale == 3 || i / scale == 0) lit.insert({x + i, y + j});
  return lit;
}
std::set<Pixel> block(int x, int y) { return {{x, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}}; }
std::set<Pixel> join(std::set<Pixel> a, const std::set<Pixel>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Where a picture differs from the expected one: "" when nowhere.
std::string differences(const CanvasPixels& got, const std::function<Rgba(int, int)>& expected, float tolerance) {
  std::ostringstream out;
  int count = 0;
  for (int y = 0; y < int(got.height); ++y)
    for (int x = 0; x < int(got.width); ++x) {
      const Rgba g = got.at(x, y), e = expected(x, y);
      if (std::abs(g.r - e.r) > tolerance || std::abs(g.g - e.g) > tolerance || std::abs(g.b - e.b) > tolerance ||
          std::abs(g.a - e.a) > tolerance) {
        if (count++ < 6) out << "(" << x << ", " << y << "): " << g << " instead of " << e << "\n";
      }
    }
  if (count > 6) out << "... " << count << " pixels in all\n";
  return out.str();
}

std::string differences(const CanvasPixels& got, const std::set<Pixel>& lit, Rgba colour = kWhite) {
  return differences(got, [&](int x, int y) { return lit.count({x, y}) ? colour : kNone; }, 0);
}

class TextDrawing : public qvtest::DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    qv::registerImageKind();
    qv::registerFontKind();
    qv::registerTextApi(L);

    std::vector<qv::ArchiveFile> files;
    auto addFont = [&files](const std::string& name, const std::string& type, const std::string& contents) {
      files.push_back({std::stoull(qv::hashResourceKey(qv::fontKeyString(name, type))), fontFile(contents), name});
    };
    addFont("Sans", "", qvtest::readFile(qvtest::dejaVuSansPath));
    qv::BitmapFontTable table;
    table.nativeSize = 4;
    table.lineHeight = 6;
    table.base = 4;
    // Page 1 has no image file, so it never loads; page 2 is past the font's pages.
    table.pages = {"page", "nopage"};
    table.glyphs = {{'A', 0, 4, 3, 4, 0, 0, 4, 0},
                    {'B', 4, 2, 2, 2, 1, 2, 4, 0},
                    {'N', 0, 4, 3, 4, 0, 0, 6, 1},
                    {'C', 0, 4, 3, 4, 0, 0, 5, 2}};
    table.kerning = {{'A', 'B', -1}};
    addFont("Pixel", "bitmap", qv::writeBitmapFontTable(table));
    qv::ImageOptions page;
    page.alphaMap = true;
    const std::vector<uint8_t> pixels = pagePixels();
    files.push_back({std::stoull(qv::hashResourceKey(qv::imageKeyText("page", page))),
                     qv::encodeImageFile(pixels.data(), 9, 5), "page"});
    // An image to place beside texts: 3 x 3, each texel another colour, so that a lost or
    // doubled column or row shows.
    std::vector<uint8_t> mark;
    for (int i = 0; i < 9; ++i)
      for (uint8_t c : {uint8_t(28 * i), uint8_t(255 - 28 * i), uint8_t(i % 2 ? 255 : 60), uint8_t(255)}) mark.push_back(c);
    files.push_back({std::stoull(qv::hashResourceKey(qv::imageKeyText("mark", {}))),
                     qv::encodeImageFile(mark.data(), 3, 3), "mark"});

    std::string archive, error;
    ASSERT_TRUE(qv::buildArchive(std::move(files), archive, error)) << error;
    qvtest::writeFile(folder_.path() / "text.qva", archive);
    ASSERT_TRUE(qv::mountGameSource((folder_.path() / "text.qva").string()));
    qv::pushResourceHandle(L, qv::findOrCreateResource("Font", "Sans"));
    lua_setglobal(L, "Sans");
    qv::pushResourceHandle(L, qv::findOrCreateResource("Font", "Pixel{\"type\":\"bitmap\"}"));
    lua_setglobal(L, "Pixel");
    qv::pushResourceHandle(L, qv::findOrCreateResource("Image", "mark"));
    lua_setglobal(L, "mark");
    ASSERT_EQ(lua(R"(tex = testMaterial("*Texture2D"); dyedTex = testMaterial("*DyedTexture2D"))"), "");
    // Texts made now load their fonts and the bitmap font's page before anything draws.
    ASSERT_EQ(lua("makeText(Sans, 'x'); makeText(Pixel, 'A'):Bake()"), "");
    cpuFont_ = qvtest::loadDejaVuSans();
    ASSERT_NE(cpuFont_, nullptr);
  }

  // What the FreeType raster pass makes of `str` (12 points), as a texture of that
  // coverage in linear grey and alpha shows it when its baseline starts at (x, y).
  std::function<Rgba(int, int)> freeTypePicture(const std::string& str, int x, int y) {
    qv::Text text;
    text.str = str;
    cpuFont_->measure(text);
    auto& bake = static_cast<qv::FreeTypeBake&>(*text.bake);
    const qv::TextBox box = text.bounds;
    const int w = box.right - box.left, h = box.top - box.bottom;
    auto coverage = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4, 0);
    static_cast<qv::FreeTypeFont&>(*cpuFont_).render(text, bake, coverage->data());
    return [=](int px, int py) {
      const int column = px - x - box.left, row = py - y - box.bottom;
      if (column < 0 || column >= w || row < 0 || row >= h) return kNone;
      const float c = (*coverage)[(size_t(row) * w + column) * 4] / 255.0f;
      return Rgba{c, c, c, c};
    };
  }

  // The Text record behind a script's global.
  qv::Text* textOf(const char* global) {
    lua_getglobal(L, global);
    lua_getfield(L, -1, "V_");
    qv::ObjectHandle* handle = qv::toHandle(L, -1);
    lua_pop(L, 2);
    return handle ? static_cast<qv::Text*>(handle->pointer) : nullptr;
  }
  const qv::TextureImage* bakedImage(const char* global) {
    qv::Text* text = textOf(global);
    if (text == nullptr || !text->bake) return nullptr;
    return static_cast<qv::FreeTypeBake&>(*text->bake).image;
  }

  qvtest::TempFolder folder_;
  std::unique_ptr<qv::Font> cpuFont_;
};

// The baked texture is linear: a byte reads back as itself over 255, give or take the
// device's float rounding.
constexpr float kDecodeTolerance = 1e-5f;

TEST_F(TextDrawing, FreeTypeTextShowsItsRasterUprightAtItsBaselineInTheDyesColour) {
  CanvasPixels p = draw(40, 32, "pushMaterial(tex); drawTextAt(makeText(Sans, 'Lj'), 4, 12)");
  const auto expected = freeTypePicture("Lj", 4, 12);
  EXPECT_EQ(differences(p, expected, kDecodeTolerance), "");

  // Upright, seen without the raster: the L stands on the baseline with its foot at the
  // bottom, and only the j's descender reaches below the baseline.
  p = draw(40, 32, "pushMaterial(tex); drawTextAt(makeText(Sans, 'L'), 4, 12)");
  auto litInRow = [&](int y) {
    int n = 0;
    for (int x = 0; x < 40; ++x) n += p.at(x, y).a > 0.5f;
    return n;
  };
  int lowest = -1, highest = -1;
  for (int y = 0; y < 32; ++y)
    if (litInRow(y) > 0) {
      if (lowest < 0) lowest = y;
      highest = y;
    }
  EXPECT_EQ(lowest, 12);
  EXPECT_GT(highest, lowest + 6);
  EXPECT_GT(litInRow(lowest), 2 * litInRow(highest));
  p = draw(40, 32, "pushMaterial(tex); drawTextAt(makeText(Sans, 'j'), 4, 12)");
  int below = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 40; ++x) below += p.at(x, y).a > 0.5f;
  EXPECT_GT(below, 0);

  // The dye scales the texture's colour: green halved, blue gone, red and alpha kept.
  p = draw(40, 32, "pushMaterial(dyedTex); scaleDye(1, 0.5, 0, 1); drawTextAt(makeText(Sans, 'Lj'), 4, 12)");
  EXPECT_EQ(differences(p,
                        [&](int x, int y) {
                          const Rgba e = expected(x, y);
                          return Rgba{e.r, e.g * 0.5f, 0, e.a};
                        },
                        kDecodeTolerance),
            "");

  // A positive angle turns the text counter-clockwise about its origin: an L turned a
  // quarter lies left of it.
  p = draw(40, 32, "pushMaterial(tex); drawTextAt(makeText(Sans, 'L', {angle = math.pi / 2}), 20, 8)");
  int left = 0, right = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 40; ++x)
      if (p.at(x, y).a > 0.5f) (x < 20 ? left : right)++;
  EXPECT_GT(left, 10);
  EXPECT_LE(right, 2);
}

TEST_F(TextDrawing, WrappedLinesDrawALineStepApartFromTheSameLeftEdge) {
  ASSERT_EQ(lua("room = makeText(Sans, 'aaa').width + 2"), "");
  struct Case {
    const char* spacing;
    int step;  // 16 pixels (12 points at 96 dpi) times the spacing
  } cases[] = {{"1.5", 24}, {"1", 16}, {"2", 32}};
  for (const Case& c : cases) {
    const std::string setup = "local t = makeText(Sans, 'aaa aaa', {spacing = " + std::string(c.spacing) +
                              "}); t:Wrap(room); assert(t.str == 'aaa\\naaa', t.str); ";
    const CanvasPixels wrapped = draw(40, 48, "pushMaterial(tex); " + setup + "drawTextAt(t, 2, 40)");
    const auto first = freeTypePicture("aaa", 2, 40), second = freeTypePicture("aaa", 2, 40 - c.step);
    EXPECT_EQ(differences(wrapped,
                          [&](int x, int y) {
                            const Rgba a = first(x, y);
                            return a == kNone ? second(x, y) : a;
                          },
                          kDecodeTolerance),
              "")
        << "spacing " << c.spacing;
  }
}

TEST_F(TextDrawing, BitmapGlyphsLandOnTheirTexelsWithKerningOffsetsLinesScaleAndAngle) {
  struct Case {
    const char* code;
    std::set<Pixel> lit;
  } cases[] = {
      // B follows A at A's advance 4, kerned by -1 and offset by (1, -2) below the line top.
      {"drawTextAt(makeText(Pixel, 'AB'), 2, 2)", join(glyphA(2, 2), block(6, 2))},
      // The pen moves by the kerning too: the A after B keeps B's kerned place.
      {"drawTextAt(makeText(Pixel, 'ABA'), 2, 2)", join(join(glyphA(2, 2), block(6, 2)), glyphA(9, 2))},
      // A new line starts at the line's left edge, lineHeight x spacing (6 x 1.5) lower,
      // and the text's bounds hold both lines as drawn.
      {"local t = makeText(Pixel, 'A\\nA'); assert(t.bottom == -9 and t.height == 4, t.bottom); drawTextAt(t, 2, 12)",
       join(glyphA(2, 12), glyphA(2, 3))},
      // Glyphs on a page past the font's pages (C) or on one that never loads (N) are not
      // drawn, but the pen moves on by their advance: the next A keeps its place.
      {"drawTextAt(makeText(Pixel, 'ACA'), 2, 2)", join(glyphA(2, 2), glyphA(11, 2))},
      {"drawTextAt(makeText(Pixel, 'ANA'), 2, 2)", join(glyphA(2, 2), glyphA(12, 2))},
      // Size 8 of a font made at 4 doubles every texel.
      {"drawTextAt(makeText(Pixel, 'A', {size = 8}), 2, 2)", glyphA(2, 2, 2)},
      // The offset moves the text; drawText draws it at the current matrix's origin.
      {"translateMatrix(2, 2); drawText(makeText(Pixel, 'A', {offset = {3, 1}}))", glyphA(5, 3)},
      // A refused Text leaves no translated matrix level behind.
      {"assert(not pcall(drawTextAt, {V_ = Pixel}, 5, 5)); drawText(makeText(Pixel, 'A'))", glyphA(0, 0)},
      // A quarter turn counter-clockwise about the origin (10, 2): the glyph's top row is
      // the column 4 to its left, its left column the row at the origin's height.
      {"drawTextAt(makeText(Pixel, 'A', {angle = math.pi / 2}), 10, 2)",
       {{6, 2}, {6, 3}, {6, 4}, {7, 2}, {8, 2}, {9, 2}}},
  };
  for (const Case& c : cases) {
    const CanvasPixels p = draw(24, 16, std::string("pushMaterial(tex); ") + c.code);
    EXPECT_EQ(differences(p, c.lit), "") << c.code;
  }
  const CanvasPixels dyed =
      draw(24, 16, "pushMaterial(dyedTex); scaleDye(1, 0.5, 0, 1); drawTextAt(makeText(Pixel, 'AB'), 2, 2)");
  EXPECT_EQ(differences(dyed, join(glyphA(2, 2), block(6, 2)), Rgba{1, 0.5f, 0, 1}), "");
}

TEST_F(TextDrawing, ABakedTextDrawsTheSamePixelsAsAnUnbakedOne) {
  // FreeType: the bake makes the image before the first draw, and the draw uses it.
  ASSERT_EQ(lua("baked = makeText(Sans, 'Baked 42', {size = 14}); bakeText(baked)"), "");
  const qv::TextureImage* image = bakedImage("baked");
  ASSERT_NE(image, nullptr);
  const CanvasPixels fresh = draw(80, 24, "pushMaterial(tex); drawTextAt(makeText(Sans, 'Baked 42', {size = 14}), 3, 6)");
  EXPECT_GT(fresh.count(kNone), 0u);
  EXPECT_LT(fresh.count(kNone), 80u * 24 - 40);
  CanvasPixels p = draw(80, 24, "pushMaterial(tex); drawTextAt(baked, 3, 6)");
  EXPECT_EQ(p.rgba, fresh.rgba);
  EXPECT_EQ(bakedImage("baked"), image);
  // The same string again keeps the image; another string is baked again by the draw.
  ASSERT_EQ(lua("baked.str = 'Baked 42'; bakeText(baked)"), "");
  EXPECT_EQ(bakedImage("baked"), image);
  p = draw(80, 24, "pushMaterial(tex); baked.str = 'Other'; baked:Draw()");
  EXPECT_NE(bakedImage("baked"), image);
  EXPECT_EQ(p.rgba, draw(80, 24, "pushMaterial(tex); drawText(makeText(Sans, 'Other', {size = 14}))").rgba);

  // Bitmap: baking measures only; the baked text draws as one never baked.
  p = draw(24, 16, "pushMaterial(tex); local t = makeText(Pixel, 'AB', {size = 8}); t:Bake(); drawTextAt(t, 1, 1)");
  EXPECT_EQ(p.rgba, draw(24, 16, "pushMaterial(tex); drawTextAt(makeText(Pixel, 'AB', {size = 8}), 1, 1)").rgba);
  EXPECT_EQ(differences(p, join(glyphA(1, 1, 2), {{9, 1}, {10, 1}, {11, 1}, {12, 1}, {9, 2}, {10, 2}, {11, 2},
                                                  {12, 2}, {9, 3}, {10, 3}, {11, 3}, {12, 3}, {9, 4}, {10, 4},
                                                  {11, 4}, {12, 4}})),
            "");
}

// Texts are one texel a pixel: one only moved (a menu item centred at 160 - width / 2 with
// an odd width lands on a half pixel) is drawn whole at the nearest whole pixel, a half
// going to the lower one, where an image placed at the same point lands: the text and an
// image beside it at each quarter pixel across and up, for both font kinds, against the
// same drawn at the whole pixel. A second bitmap line a half pixel lower (7.5) is whole too.
// Under a smooth sampler a text is still put on whole pixels, an image is not.
TEST_F(TextDrawing, AMovedTextLandsOnTheWholePixelAnImageAtTheSamePlaceLandsOn) {
  struct Font {
    const char* name;
    const char* make;
    int width;
  } fonts[] = {{"FreeType", "local t = makeText(Sans, 'Pfeife Deutsch', {size = 11}); ", 96},
               {"bitmap", "local t = makeText(Pixel, 'ABA\\nAB', {spacing = 1.25}); ", 24}};
  struct Case {
    double x, y;      // the fraction drawn at
    int wholeX, wholeY;  // the whole pixel it lands on
  } cases[] = {{0.25, 0, 0, 0}, {0.5, 0, 0, 0}, {0.75, 0, 1, 0}, {0, 0.25, 0, 0}, {0, 0.5, 0, 0},
               {0, 0.75, 0, 1}, {0.5, 0.5, 0, 0}, {0.75, 0.75, 1, 1}, {-0.5, -0.5, -1, -1}};
  for (const Font& font : fonts) {
    // Text at (4, 12) + the fraction, the image 4 pixels right of the text's box.
    auto scene = [&](double x, double y, bool matrix) {
      std::ostringstream code;
      code.precision(17);
      code << "pushMaterial(tex); " << font.make << "local x, y = " << 4 + x << ", " << 12 + y << "; ";
      if (matrix) code << "translateMatrix(x, y); drawText(t); translateMatrix(-x, -y); ";
      else code << "drawTextAt(t, x, y); ";
      code << "drawImageAt(mark, x + " << font.width << ", y)";
      return draw(font.width + 12, 24, code.str());
    };
    const std::string name = font.name;
    for (const Case& c : cases) {
      const CanvasPixels whole = scene(c.wholeX, c.wholeY, false);
      EXPECT_GT(whole.count(kNone), 0u);
      EXPECT_LT(whole.count(kNone), (font.width + 12u) * 24 - 30);
      EXPECT_EQ(differences(scene(c.x, c.y, false), [&](int x, int y) { return whole.at(x, y); }, 0), "")
          << name << " drawTextAt at +" << c.x << ", +" << c.y;
      EXPECT_EQ(differences(scene(c.x, c.y, true), [&](int x, int y) { return whole.at(x, y); }, 0), "")
          << name << " drawText under a moved matrix at +" << c.x << ", +" << c.y;
    }
    // Under a smooth sampler the text is whole still, while the image is drawn where it
    // falls, each pixel a blend of the texels it straddles.
    const std::string smooth = "pushSampler(getSampler({filter = true})); pushMaterial(tex); " + std::string(font.make);
    const int w = font.width;
    const std::string image = "drawImageAt(mark, " + std::to_string(w) + " + ";
    const CanvasPixels whole = draw(w + 12, 24, smooth + "drawTextAt(t, 4, 12); " + image + "0, 12)");
    const CanvasPixels half = draw(w + 12, 24, smooth + "drawTextAt(t, 4.5, 12.5); " + image + "0.5, 12.5)");
    EXPECT_EQ(differences(half, [&](int x, int y) { return x < w ? whole.at(x, y) : half.at(x, y); }, 0), "")
        << name << " under a smooth sampler";
    EXPECT_NE(whole.at(w + 1, 13), half.at(w + 1, 13)) << name << ": the image was not blended between its texels";
  }
}

// A text whose raster outgrows the largest image (16384 pixels a side here) draws nothing,
// never its old string's picture, and says so once until it fits again; it draws again
// once it fits. A long line and many lines at size 200, each past the limit one way.
TEST_F(TextDrawing, ATextLargerThanTheLargestImageDrawsNothingAndSaysSoOnce) {
  struct Case {
    const char* str;
    const char* warning;
  } cases[] = {
      {"string.rep('W', 80)", "test:1: drawTextAt: the text \"WWWWWWWWWWWWWWWWWWWWWWWW...\" is "},
      {"string.rep('L\\n', 70)", "test:1: drawTextAt: the text \"L L L L L L L L L L L L ...\" is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.str);
    qvtest::LogCapture log;
    ASSERT_EQ(lua("big = makeText(Sans, 'L', {size = 200})"), "");
    const char* show = "pushMaterial(tex); drawTextAt(big, 4, 4)";
    EXPECT_GT(64u * 64 - draw(64, 64, show).count(kNone), 100u) << "the L at size 200";
    ASSERT_EQ(lua(std::string("big.str = ") + c.str), "");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(draw(64, 64, show).count(kNone), 64u * 64) << "drawn " << i + 1;
    EXPECT_EQ(bakedImage("big"), nullptr);
    const std::string said = log.text();
    const size_t at = said.find(c.warning);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find(" pixels, larger than the largest image (16384 x 16384): it draws nothing until it fits\n", at),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("WARNING", at + 1), std::string::npos) << "told once: " << said;
    ASSERT_EQ(lua("big.str = 'L'"), "");
    EXPECT_GT(64u * 64 - draw(64, 64, show).count(kNone), 100u) << "fits again";
    log.clear();
    ASSERT_EQ(lua(std::string("big.str = ") + c.str), "");
    draw(64, 64, show);
    EXPECT_NE(log.text().find(c.warning), std::string::npos) << "outgrown again: " << log.text();
  }
}

// drawTextMany's count is every glyph draw's instance count, truncated; one no draw can
// hold draws nothing and is named in a warning, as the other "Many" calls do. The draws
// are passed on with one instance.
TEST_F(TextDrawing, ManyTextsTakeTheCountADrawHoldsAndRefuseOneItCannot) {
  qv::Canvas* canvas = makeCanvas(24, 16);
  ASSERT_NE(canvas, nullptr);
  qvtest::LogCapture log;
  beginDrawing(canvas);
  ASSERT_EQ(lua("pushMaterial(tex); t = makeText(Pixel, 'AB', {size = 8})"), "");
  for (const auto& [count, recorded] : {std::pair<const char*, uint32_t>{"4294967295.5", 4294967295u},
                                        {"3.9", 3u},
                                        {"1e308", 0u},
                                        {"4294967296", 0u}}) {
    log.clear();
    qvtest::RecordedDraws draws;
    ASSERT_EQ(lua(std::string("drawTextMany(t, ") + count + ")"), "");
    if (recorded) {
      ASSERT_FALSE(draws.instanceCounts.empty()) << count;
      for (uint32_t n : draws.instanceCounts) EXPECT_EQ(n, recorded) << count;
      EXPECT_EQ(log.text().find("instance count"), std::string::npos) << log.text();
    } else {
      EXPECT_TRUE(draws.instanceCounts.empty()) << count;
      EXPECT_NE(log.text().find("test:1: drawTextMany: the instance count "), std::string::npos) << log.text();
    }
  }
  endDrawing();
}

// A bitmap font as a developer packs it: a BMFont text file and its page PNG through
// qvpack, the page packed by the font itself or by an Image entry of the page's name.
TEST_F(TextDrawing, ABitmapFontPackedByQvpackDrawsItsGlyphs) {
  const char* fnt = R"(info face="Packed" size=4
common lineHeight=6 base=4 scaleW=9 scaleH=5 pages=1
page id=0 file="packed_0.png"
char id=65 x=0 y=1 width=3 height=4 xoffset=0 yoffset=0 xadvance=4 page=0
)";
  // The page as a PNG has its top row first (BMFont's y counts from it: A's top is row 1).
  std::vector<uint8_t> rgba, bottomUp = pagePixels();
  for (int row = 4; row >= 0; --row) rgba.insert(rgba.end(), bottomUp.begin() + row * 36, bottomUp.begin() + row * 36 + 36);
  const fs::path src = folder_.path() / "packed";
  qvtest::writeFile(src / "fonts/packed.fnt", fnt);
  qvtest::writePng(src / "fonts/packed_0.png", 9, 5, rgba);
  qvtest::writePng(src / "art/shared.png", 9, 5, rgba);
  qvtest::writeFile(src / "game.json", R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
    "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s",
    "kinds": {"Script": {"resources": [{"name": "s", "external": true}]}, 
              "Font": {"resources": [{"name": "Packed", "type": "bitmap", "source": "fonts/packed.fnt"},
                                     {"name": "Shared", "type": "bitmap", "source": "fonts/packed.fnt", "pages": ["shared.png"]}]},
              "Image": {"resources": [{"name": "shared.png{\"alphaMap\":true}", "source": "art/shared.png"}]}}})");
  const qvtest::PackResult packed = qvtest::runPack({"game", src.string(), (src / "out").string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  ASSERT_TRUE(qv::mountGameSource((src / "out/arch.qva").string()));
  for (const char* name : {"Packed", "Shared"}) {
    qv::pushResourceHandle(L, qv::findOrCreateResource("Font", std::string(name) + "{\"type\":\"bitmap\"}"));
    lua_setglobal(L, name);
  }
  ASSERT_EQ(lua("makeText(Packed, 'A'):Bake(); makeText(Shared, 'A'):Bake()"), "");
  for (const char* name : {"Packed", "Shared"}) {
    const CanvasPixels p = draw(24, 16, std::string("pushMaterial(tex); drawTextAt(makeText(") + name + ", 'AA'), 2, 2)");
    EXPECT_EQ(differences(p, join(glyphA(2, 2), glyphA(6, 2))), "") << name;
  }
}

}  // namespace
