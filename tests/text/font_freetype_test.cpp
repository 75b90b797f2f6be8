#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <tuple>
#include <vector>

#include "text/font_test_support.h"
#include "text/freetype_reference.h"
#include "text/sfnt_fixture.h"
#include "text/text_utf8.h"

namespace {

using qv::Text;
using qvtest::Layout;
using qvtest::ReferenceFace;
using qvtest::Sum;
using qvtest::freeTypeReference;

struct FreeTypeText : ::testing::Test {
  void SetUp() override {
    font = qvtest::loadDejaVuSans();
    ASSERT_NE(font, nullptr);
  }
  // The text measured afresh.
  qv::TextBox measure(const std::string& str, double angle = 0, double spacing = 1.5) {
    Text text;
    text.str = str;
    text.angle = angle;
    text.spacing = spacing;
    font->measure(text);
    advance = text.advanceBox;
    return text.bounds;
  }
  // The raster pass of a text laid out at its bounds.
  std::vector<uint8_t> raster(Text& text) {
    font->measure(text);
    auto& bake = static_cast<qv::FreeTypeBake&>(*text.bake);
    const int w = text.bounds.right - text.bounds.left, h = text.bounds.top - text.bounds.bottom;
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    static_cast<qv::FreeTypeFont&>(*font).render(text, bake, pixels.data());
    return pixels;
  }
  std::unique_ptr<qv::Font> font;
  qv::TextBox advance;
};

TEST_F(FreeTypeText, KerningPullsThePairAVTogether) {
  measure("A");
  const int a = advance.right;
  measure("V");
  const int v = advance.right;
  measure("AV");
  EXPECT_LT(advance.right, a + v);
  EXPECT_GT(advance.right, a);
  measure("AA");
  EXPECT_EQ(advance.right, 2 * a);  // no kerning between two A's
}

TEST_F(FreeTypeText, ANewlineMovesTheLineStartAlongTheRotatedDownDirection) {
  // 12 points at 96 dpi, spacing 1.5: 768 x 4/3 x 1.5 / 64 = 24 pixels; spacing 1: 16.
  struct Case {
    double angle, spacing;
    int extraHeight, extraWidth;
  } cases[] = {{0, 1.5, 24, 0}, {0, 1.0, 16, 0}, {M_PI / 2, 1.5, 0, 24}};
  for (const Case& c : cases) {
    const qv::TextBox one = measure("H", c.angle, c.spacing);
    const qv::TextBox two = measure("H\nH", c.angle, c.spacing);
    // Turned glyphs land on whole pixels a pixel apart from where upright ones do.
    const double slack = c.angle == 0 ? 0 : 1;
    EXPECT_NEAR((two.top - two.bottom) - (one.top - one.bottom), c.extraHeight, slack) << c.angle << " " << c.spacing;
    EXPECT_NEAR((two.right - two.left) - (one.right - one.left), c.extraWidth, slack) << c.angle << " " << c.spacing;
  }
}

TEST_F(FreeTypeText, AGivenSizeScalesTheLayoutAndTheEmptyStringMeasuresOneByOne) {
  Text text;
  text.str = "Hello";
  font->measure(text);
  const qv::TextBox small = text.bounds;
  text.size = 24;
  text.sizeGiven = 1;
  text.layoutDirty = 1;
  font->measure(text);
  EXPECT_NEAR(text.bounds.right - text.bounds.left, 2 * (small.right - small.left), 3);
  EXPECT_NEAR(text.bounds.top - text.bounds.bottom, 2 * (small.top - small.bottom), 2);

  EXPECT_EQ(measure(""), (qv::TextBox{0, 0, 1, 1}));
  Text empty;
  EXPECT_EQ(raster(empty), std::vector<uint8_t>(4, 0));  // one transparent pixel
}

TEST_F(FreeTypeText, TheRasterPassWritesCoverageIntoAllFourBytesAndStaysInsideTheBuffer) {
  Text text;
  text.str = "Ag";
  std::vector<uint8_t> pixels = raster(text);
  int covered = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_TRUE(pixels[i] == pixels[i + 1] && pixels[i] == pixels[i + 2] && pixels[i] == pixels[i + 3]);
    covered += pixels[i] != 0;
  }
  EXPECT_GT(covered, 20);

  // A size changed behind the layout's back: the glyphs are bigger than the buffer the
  // layout sized, and the writes are clipped to it (AddressSanitizer watches).
  Text grown;
  grown.str = "HHHH";
  font->measure(grown);
  const int w = grown.bounds.right - grown.bounds.left, h = grown.bounds.top - grown.bounds.bottom;
  grown.size = 96;
  grown.sizeGiven = 1;
  std::vector<uint8_t> small(size_t(w) * h * 4, 0);
  static_cast<qv::FreeTypeFont&>(*font).render(grown, static_cast<qv::FreeTypeBake&>(*grown.bake), small.data());
  EXPECT_NE(small, std::vector<uint8_t>(small.size(), 0));
}

TEST_F(FreeTypeText, SizesFreeTypeCannotTakeLayOutNothing) {
  for (double size : {0.0, -5.0, double(NAN), double(INFINITY), 1e300}) {
    Text text;
    text.str = "x";
    text.size = size;
    text.sizeGiven = 1;
    font->measure(text);
    EXPECT_EQ(text.bounds, (qv::TextBox{0, 0, 1, 1})) << size;
  }
}

std::unique_ptr<qv::Font> fontOf(const std::string& bytes) {
  qv::initFreeType();
  std::unique_ptr<uint8_t[]> file(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), file.get());
  return std::unique_ptr<qv::Font>(qv::makeFreeTypeFont(std::move(file), bytes.size()));
}

Layout layOut(qv::Font& font, const std::string& str, double size, double angle) {
  Text text;
  text.str = str;
  text.size = size;
  text.sizeGiven = 1;
  text.angle = angle;
  font.measure(text);
  Layout layout{text.bounds, text.advanceBox, {}};
  const int w = text.bounds.right - text.bounds.left, h = text.bounds.top - text.bounds.bottom;
  layout.raster.assign(size_t(w) * h * 4, 0);
  static_cast<qv::FreeTypeFont&>(font).render(text, static_cast<qv::FreeTypeBake&>(*text.bake), layout.raster.data());
  return layout;
}

// DejaVu Sans given embedded bitmap strikes at 13 and 16 pixels for "H" and "i" (a
// 3 x 5 block each, which no outline of theirs looks like), as fonts made for small
// screens carry them. At 12 points (16 px) FreeType picks the strike's bitmaps, which
// get neither the pen nor the turn, and at 10 points (13.33 px) it also scales the
// outlines to the strike's 13 px: either way the text must be laid out and drawn as the
// same font without strikes does.
TEST_F(FreeTypeText, AnOutlineFontWithBitmapStrikesDrawsItsOutlinesAtTheStrikeSizes) {
  const FT_Face face = static_cast<qv::FreeTypeFont&>(*font).face();
  const uint16_t h = uint16_t(FT_Get_Char_Index(face, 'H')), i = uint16_t(FT_Get_Char_Index(face, 'i'));
  ASSERT_LT(h, i);
  const std::vector<std::string> blockRows(5, "###");
  std::vector<qvtest::Strike> strikes;
  for (int ppem : {13, 16}) strikes.push_back({ppem, {{h, 0, 5, 4, blockRows}, {i, 0, 5, 4, blockRows}}});
  std::map<std::string, std::string> tables = qvtest::sfntTables(qvtest::readFile(qvtest::dejaVuSansPath));
  std::tie(tables["EBLC"], tables["EBDT"]) = qvtest::strikeTables(strikes);
  std::unique_ptr<qv::Font> struck = fontOf(qvtest::sfntFile(tables));
  ASSERT_NE(struck, nullptr);
  const FT_Face struckFace = static_cast<qv::FreeTypeFont&>(*struck).face();
  ASSERT_TRUE(FT_HAS_FIXED_SIZES(struckFace));
  ASSERT_EQ(struckFace->num_fixed_sizes, 2);

  for (double size : {12.0, 10.0, 11.0})
    for (double angle : {0.0, 0.5}) {
      const Layout plain = layOut(*font, "Hi", size, angle), withStrikes = layOut(*struck, "Hi", size, angle);
      EXPECT_GT(plain.advance.right, 10) << size;
      EXPECT_EQ(withStrikes, plain) << size << " points at " << angle << ": " << withStrikes << " instead of " << plain;
    }
}

struct KeptCase {
  std::string str;
  double size, angle;
};
// Each case laid out twice by the font (from kept glyphs the second time, or the first when
// an earlier case made them) is the same, byte for byte, as FreeType rendering it afresh.
void expectKeptGlyphsAsFreeTypeRendersThem(qv::Font& font, const std::string& path, const std::vector<KeptCase>& cases) {
  ReferenceFace reference(path);
  ASSERT_NE(reference.face, nullptr) << path;
  for (const KeptCase& c : cases)
    for (int time = 0; time < 2; ++time) {
      const Layout kept = layOut(font, c.str, c.size, c.angle);
      const Layout fresh = freeTypeReference(reference.face, c.str, c.size, c.angle);
      EXPECT_TRUE(kept == fresh) << c.str << " at " << c.size << " points, angle " << c.angle << ", time " << time
                                 << ": " << kept << " instead of " << fresh;
    }
}

// The font renders each glyph once per size, turn and sub-pixel offset and keeps it; a
// text laid out from kept glyphs (moved by whole pixels) is the same, byte for byte, as
// FreeType rendering every glyph where the pen stands: upright and turned (pens with
// fractions, negative ones; a turn one way and then the other, whose matrices share their
// diagonal), kerned, over lines, with spaces, at sizes in turn, first and again, and
// across the font dropping what it keeps (60 glyphs at 300 points are more than it keeps).
TEST_F(FreeTypeText, KeptGlyphsLayOutAndDrawByteForByteAsFreeTypeRendersThem) {
  std::string many;
  for (char32_t c = 0x41; c < 0x41 + 60; ++c) qv::utf8AppendCodePoint(many, c);
  expectKeptGlyphsAsFreeTypeRendersThem(*font, qvtest::dejaVuSansPath, {
      {"AVAWAY To, Ta.", 12, 0},    {"AVAWAY To, Ta.", 12, 0.3},  {"AVAWAY To, Ta.", 12, -0.3},
      {"AVAWAY To, Ta.", 12, -2.5}, {"Lj\nyA\n\nqW", 17.5, 0.7}, {"AVAWAY To, Ta.", 30, 0.3},
      {"AVAWAY To, Ta.", 12, 0.3},  {"Größe \xe2\x82\xac?", 9.25, 0}, {many, 300, 0},
      {"AVAWAY To, Ta.", 12, 0.3},
      // Spaces alone and after a word: empty bitmaps, which FreeType puts at the origin.
      {"   ", 12, 0},                 {"Ta   ", 12, 0.3},             {"  \n  ", 12, -2.5},
  });
}

// The same of a CFF font with Chinese and Japanese glyphs (Noto Sans CJK), turned one way
// and then the other.
TEST(FreeTypeCffText, KeptGlyphsOfACjkFontTurnedBothWaysAreFreeTypesOwn) {
  const std::string path = qvtest::notoSansCjkPath;
  std::unique_ptr<qv::Font> cjk = fontOf(qvtest::readFile(path));
  ASSERT_NE(cjk, nullptr);
  const std::string str = "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa Ag";  // 漢字かな Ag
  expectKeptGlyphsAsFreeTypeRendersThem(*cjk, path, {{str, 14, 0.4}, {str, 14, -0.4}, {str, 14, 0}, {str, 14, M_PI}});
}

// Glyphs that abut share their edge pixels: a row of block and box-drawing characters in
// a monospaced font adds up to full coverage there, and no further (a sum wrapped past 255
// drew a dark seam at every character boundary of a solid bar).
TEST(FreeTypeMonoText, AbuttingBlockAndBoxGlyphsAddUpToFullCoverage) {
  const std::string path = qvtest::dejaVuSansMonoPath;
  std::unique_ptr<qv::Font> mono = fontOf(qvtest::readFile(path));
  ASSERT_NE(mono, nullptr);
  ReferenceFace reference(path);
  ASSERT_NE(reference.face, nullptr);
  // ┌────┐ ═══ ███ ░▒▓
  const std::string str = "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 "
                          "\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90 \xe2\x96\x88\xe2\x96\x88\xe2\x96\x88 "
                          "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93";
  const Layout drawn = layOut(*mono, str, 16, 0);
  const Layout full = freeTypeReference(reference.face, str, 16, 0);
  const Layout wrapped = freeTypeReference(reference.face, str, 16, 0, Sum::wrapping);
  ASSERT_EQ(full.raster.size(), wrapped.raster.size());
  size_t shared = 0;
  for (size_t i = 0; i < full.raster.size(); i += 4) shared += full.raster[i] != wrapped.raster[i];
  EXPECT_GT(shared, 20u) << "the glyphs share no pixels past full coverage: the row shows nothing";
  EXPECT_TRUE(drawn == full) << drawn << " instead of " << full;

  // Three full blocks in a row: one solid bar, every pixel of its middle row fully covered.
  const std::string blocks = "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88";
  const Layout bar = layOut(*mono, blocks, 16, 0);
  const int w = bar.bounds.right - bar.bounds.left, h = bar.bounds.top - bar.bounds.bottom;
  int seams = 0;
  for (int x = 1; x < w - 1; ++x) seams += bar.raster[(size_t(h / 2) * w + x) * 4] != 255;
  EXPECT_EQ(seams, 0) << "a bar of " << w << " pixels";
}

// A bitmap-only font (as .otb, .pcf and colour emoji files are): one 10 x 3 glyph.
const char* monoBdf = R"(STARTFONT 2.1
FONT -test-mono-medium-r-normal--16-120-96-96-c-100-iso10646-1
SIZE 12 96 96
FONTBOUNDINGBOX 10 16 0 -4
STARTPROPERTIES 4
PIXEL_SIZE 16
POINT_SIZE 120
FONT_ASCENT 12
FONT_DESCENT 4
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 600 0
DWIDTH 10 0
BBX 10 3 0 0
BITMAP
FFC0
8040
AA80
ENDCHAR
ENDFONT
)";

// Texts are drawn at any size from outlines: a face of bitmaps alone is refused at load
// and said to be one, plain or colour, where an outline font is not.
TEST(FreeTypeFaces, AFaceOfBitmapsAloneIsRefusedAndNamedSo) {
  qv::initFreeType();
  using qv::FaceRefusal;
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
    FaceRefusal refusal;
  } cases[] = {
      {"a BDF pixel font", monoBdf, false, FaceRefusal::bitmapsOnly},
      {"a colour bitmap font", qvtest::colourBitmapFont(), false, FaceRefusal::colourBitmapsOnly},
      {"DejaVu Sans", qvtest::readFile(qvtest::dejaVuSansPath), true, FaceRefusal::none},
      {"no font", "not a font", false, FaceRefusal::none},
  };
  for (const Case& c : cases) {
    std::unique_ptr<uint8_t[]> file(new uint8_t[c.bytes.size()]);
    std::copy(c.bytes.begin(), c.bytes.end(), file.get());
    FaceRefusal refusal = FaceRefusal::bitmapsOnly;
    std::unique_ptr<qv::Font> font(qv::makeFreeTypeFont(std::move(file), c.bytes.size(), &refusal));
    EXPECT_EQ(font != nullptr, c.opens) << c.what;
    EXPECT_EQ(refusal, c.refusal) << c.what;
  }
}

}  // namespace
