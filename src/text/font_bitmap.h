#pragma once
// Bitmap fonts: glyph tables over page images. A bitmap text keeps its glyph box and
// transform between draws and draws one textured quad per glyph.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "text/font.h"

namespace qv {

struct Resource;
class BinaryStream;

struct BitmapGlyph {
  uint16_t page = 0;
  uint16_t x = 0, y = 0, width = 0, height = 0;
  int16_t xOffset = 0, yOffset = 0, xAdvance = 0;
  std::map<uint32_t, int16_t> kerning;  // previous code point -> amount
};

struct BitmapBake : TextBake {
  double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // row-major
  double scale = 1;  // e: size / native size
  uint8_t relayout = 1;
  uint8_t transformDirty = 1;
  int32_t glyphBox[4] = {0, 0, 0, 0};  // minX, minY, maxX, maxY
  double penEnd[2] = {0, 0};           // where the layout pass left the pen
  double layoutSpacing = 0;            // the spacing the lines were laid out at
};

class BitmapFont : public Font {
 public:
  void draw(Canvas* canvas, Text& text, uint32_t count) override;
  void bake(Text& text) override { measure(text); }
  void measure(Text& text) override;

  // The glyph a code point is drawn with: its own, else the one of the highest code
  // point; null when the font has no glyphs.
  const BitmapGlyph* glyphFor(uint32_t codePoint) const;
  // The layout pass: the glyph box of the text at the native size (lines lineHeight x
  // spacing apart, as drawn), and the pen's end.
  void layout(const Text& text, BitmapBake& bake) const;
  // The text's scale: size / native size once a size was given, else 1.
  double scaleOf(const Text& text) const;

  std::map<uint32_t, BitmapGlyph> glyphs;
  std::vector<Resource*> fontPages;  // the page Images ("alphaMap", sRGB), in file order
  uint16_t lineHeight = 0;
  uint16_t spareMetric = 0;
  uint16_t base = 0;
  uint16_t nativeSize = 0;
};

// The file's contents as the packer describes them.
struct BitmapFontTable {
  uint16_t nativeSize = 0, lineHeight = 0, base = 0, spareMetric = 0;
  std::vector<std::string> pages;
  struct Glyph {
    uint32_t codePoint;
    uint16_t x, y, width, height;
    int16_t xOffset, yOffset, xAdvance;
    uint8_t page;
  };
  std::vector<Glyph> glyphs;
  struct Kerning {
    uint32_t first, second;
    int16_t amount;
  };
  std::vector<Kerning> kerning;  // none: the file ends after the glyphs
};

// Reads the table from the decompressed block (the stream owns nothing of the font);
// links each page Image to `resource` softly. Null when the table ends early.
BitmapFont* readBitmapFont(BinaryStream& in, Resource* resource);

// The packer's side: the table as the block's bytes.
std::string writeBitmapFontTable(const BitmapFontTable& table);

// The setting every page Image name carries.
inline constexpr const char* fontPageSetting = "{\"alphaMap\":true}";

}  // namespace qv
