#include <gtest/gtest.h>

#include <cmath>

#include "io/io_test_support.h"
#include "text/font_test_support.h"
#include "text/text_objects.h"

namespace {

using qv::Text;

// native size 16, line height 20, base 15, spare 0, one page "font.png";
// 'A': 8 x 10 at (0, 0), offsets (1, 5), advance 10; 'B': 8 x 10 at (8, 0), offsets (0, 5), advance 10.
const std::string header = "1000 1400 0f00 0000 0100 10 666f6e742e706e67";
const std::string twoGlyphs =
    "02000000"
    "0000 0000 0800 0a00 0100 0500 0a00 00 41000000"
    "0800 0000 0800 0a00 0000 0500 0a00 00 42000000";
// Two pairs: A then B kerns by -3; A then C (no glyph) by 2.
const std::string kerning = "02000000 41000000 42000000 fdff 41000000 43000000 0200";

qv::BitmapFontTable twoGlyphTable() {
  qv::BitmapFontTable table;
  table.nativeSize = 16;
  table.lineHeight = 20;
  table.base = 15;
  table.pages = {"font.png"};
  table.glyphs = {{'A', 0, 0, 8, 10, 1, 5, 10, 0}, {'B', 8, 0, 8, 10, 0, 5, 10, 0}};
  return table;
}

qv::TextBox measure(qv::BitmapFont& font, const std::string& str, double size = 0, double angle = 0) {
  Text text;
  text.str = str;
  text.angle = angle;
  if (size != 0) {
    text.size = size;
    text.sizeGiven = 1;
  }
  font.measure(text);
  return text.bounds;
}

TEST(BitmapFont, TheTableReadsFromHandWrittenBytesAndTheWriterMakesTheSameBytes) {
  const std::string bytes = qvtest::hexBytes(header + twoGlyphs);
  EXPECT_EQ(qv::writeBitmapFontTable(twoGlyphTable()), bytes);
  auto font = qvtest::readBitmapBytes(bytes);  // ends after the glyphs: no kerning
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->nativeSize, 16);
  EXPECT_EQ(font->lineHeight, 20);
  EXPECT_EQ(font->base, 15);
  ASSERT_EQ(font->glyphs.size(), 2u);
  const qv::BitmapGlyph& b = font->glyphs.at('B');
  EXPECT_EQ(b.x, 8);
  EXPECT_EQ(b.yOffset, 5);
  EXPECT_EQ(b.xAdvance, 10);
  EXPECT_TRUE(b.kerning.empty());
}

TEST(BitmapFont, KerningIsOptionalButATableCutShortFailsAndAPairMakesAMissingGlyphEmpty) {
  auto kerned = qvtest::readBitmapBytes(qvtest::hexBytes(header + twoGlyphs + kerning));
  ASSERT_NE(kerned, nullptr);
  EXPECT_EQ(kerned->glyphs.at('B').kerning.at('A'), -3);
  ASSERT_EQ(kerned->glyphs.count('C'), 1u);  // made empty by its pair
  EXPECT_EQ(kerned->glyphs.at('C').xAdvance, 0);
  EXPECT_EQ(kerned->glyphs.at('C').kerning.at('A'), 2);

  const std::string whole = qvtest::hexBytes(header + twoGlyphs + kerning);
  EXPECT_EQ(qvtest::readBitmapBytes(whole.substr(0, whole.size() - 1)), nullptr);  // inside the pairs
  const std::string glyphs = qvtest::hexBytes(header + twoGlyphs);
  EXPECT_EQ(qvtest::readBitmapBytes(glyphs.substr(0, glyphs.size() - 1)), nullptr);  // inside a glyph
  EXPECT_EQ(qvtest::readBitmapBytes(qvtest::hexBytes(header + "ffffff7f")), nullptr);  // a count it cannot hold
  EXPECT_EQ(qvtest::readBitmapBytes(qvtest::hexBytes("1000 1400")), nullptr);
}

TEST(BitmapFont, MeasuringFollowsPenKerningLinesScaleAndAngle) {
  auto font = qvtest::readBitmapBytes(qvtest::hexBytes(header + twoGlyphs + kerning));
  ASSERT_NE(font, nullptr);
  struct Case {
    std::string str;
    double size, angle;
    qv::TextBox bounds;
  } cases[] = {
      {"A", 0, 0, {0, 0, 9, 10}},
      {"AB", 0, 0, {0, 0, 15, 10}},          // B kerned 3 to the left after A
      {"ABA", 0, 0, {0, 0, 26, 10}},         // the pen moves by the kerning too
      {"BA", 0, 0, {0, 0, 19, 10}},          // no pair in that order
      {"BZ", 0, 0, {0, 0, 10, 15}},          // Z is missing: the highest glyph, C, is empty
      {"A\nA", 0, 0, {0, -30, 9, 10}},       // the second line 20 x spacing 1.5 down, as drawn
      {"AB", 32, 0, {0, 0, 30, 20}},         // twice the native size
      {"A", 0, M_PI / 2, {-10, 0, 1, 9}},    // a quarter turn counter-clockwise
      {"", 0, 0, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(measure(*font, c.str, c.size, c.angle), c.bounds) << c.str << " " << c.size;
  auto plain = qvtest::readBitmapBytes(qvtest::hexBytes(header + twoGlyphs));
  EXPECT_EQ(measure(*plain, "BZ"), (qv::TextBox{0, 0, 18, 10}));  // Z drawn as B

  // Lines follow the spacing as the draw pass moves them, also when only the spacing
  // changes after a measure.
  Text lines;
  lines.str = "A\nA\nA";
  font->measure(lines);
  EXPECT_EQ(lines.bounds, (qv::TextBox{0, -60, 9, 10}));
  for (const auto& [spacing, bottom] : {std::pair{1.0, -40}, {0.25, -10}, {2.0, -80}}) {
    qv::setTextLayoutNumber(lines, lines.spacing, spacing);
    font->measure(lines);
    EXPECT_EQ(lines.bounds.bottom, bottom) << spacing;
  }
}

TEST(BitmapFont, AFontWithoutGlyphsOrNativeSizeMeasuresWithoutFailing) {
  auto empty = qvtest::readBitmapBytes(qvtest::hexBytes(header + "00000000"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(measure(*empty, "AB"), (qv::TextBox{0, 0, 1, 1}));

  auto zero = qvtest::readBitmapBytes(qvtest::hexBytes("0000" + header.substr(4) + twoGlyphs));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(measure(*zero, "A", 40), (qv::TextBox{0, 0, 9, 10}));  // native size 0: drawn at its pixels
}

}  // namespace
