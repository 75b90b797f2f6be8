/*
 * Lays out and measures text set in bitmap fonts, and reads and writes the binary table such a
 * font is stored in. Measuring folds the text's dirty flags into flags kept in its bake, runs the
 * layout pass in unscaled font pixels when needed, then scales and turns the resulting box into
 * the text's bounds and advance box. Drawing measures first and takes its scale from the same
 * bake. The reader and the writer share one fixed field order, so a change to one must be made to
 * the other.
 */
#include "text/font_bitmap.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "core/log.h"
#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "resources/resource_loading.h"
#include "text/text_utf8.h"

namespace qv {

const BitmapGlyph* BitmapFont::glyphFor(uint32_t codePoint) const {
  auto found = glyphs.find(codePoint);
  if (found != glyphs.end()) return &found->second;
  if (glyphs.empty()) return nullptr;
  // The map is ordered by code point, so its last entry is the highest: if that is the tilde, an
  // accented letter the font lacks is drawn as a tilde.
  return &glyphs.rbegin()->second;
}

double BitmapFont::scaleOf(const Text& text) const {
  if (!text.sizeGiven) return 1;
  // A font made at size 0 has no size to scale from: it draws at its own pixels.
  if (nativeSize == 0) return 1;
  return text.size / nativeSize;
}

namespace {

// Extents a script's size, angle or spacing can push beyond 32 bits are clamped, not
// wrapped; a NaN counts as 0.
int32_t clamp32(double value) {
  // Only a NaN differs from itself. It has to go first, since std::clamp would pass it through and
  // converting it to an integer is undefined.
  if (!(value == value)) return 0;
  return int32_t(std::clamp(value, -2147483648.0, 2147483647.0));
}

}  // namespace

void BitmapFont::layout(const Text& text, BitmapBake& bake) const {
  // Lines step down by lineHeight x spacing, as the draw pass moves them, so that the
  // bounds are those of what is drawn.
  const double lineStep = double(lineHeight) * text.spacing;
  // Y grows upwards and the pen starts at base: with base 12, a glyph of yOffset 2 and height 8
  // spans y 2 to 10. The box starts at 0 to 1 both ways, so an empty text still gets one pixel.
  double minY = 0, maxY = 1, penY = base;
  int64_t minX = 0, maxX = 1, penX = 0;
  uint32_t previous = 0;
  const std::string_view str = text.str;
  for (size_t at = 0; at < str.size();) {
    const uint32_t c = utf8DecodeNext(str, at);
    if (c == '\n') {
      penY -= lineStep;
      penX = 0;
    } else if (const BitmapGlyph* glyph = glyphFor(c)) {
      // Kerning moves both this glyph and the pen after it: with the pen at 20, k -2, xOffset 1
      // and xAdvance 9, the glyph starts at 19 and the pen goes on to 27.
      auto kern = glyph->kerning.find(previous);
      const int64_t k = kern == glyph->kerning.end() ? 0 : kern->second;
      const int64_t x0 = penX + k + glyph->xOffset;
      const double y0 = penY - glyph->yOffset;
      minX = std::min<int64_t>(minX, x0);
      minY = std::min(minY, y0 - glyph->height);
      maxX = std::max<int64_t>(maxX, x0 + glyph->width);
      maxY = std::max(maxY, y0);
      penX += glyph->xAdvance + k;
    }
    // Newlines and characters without a glyph count as the previous one too, so no kerning pair
    // reaches across them.
    previous = c;
  }
  bake.glyphBox[0] = clamp32(double(minX));
  bake.glyphBox[1] = clamp32(std::floor(minY));
  bake.glyphBox[2] = clamp32(double(maxX));
  bake.glyphBox[3] = clamp32(std::ceil(maxY));
  bake.penEnd[0] = double(penX);
  bake.penEnd[1] = penY - base;  // from the first line's pen, as FreeType counts it
  bake.layoutSpacing = text.spacing;
}

void BitmapFont::measure(Text& text) {
  if (!text.bake) text.bake = std::make_unique<BitmapBake>();
  auto& bake = static_cast<BitmapBake&>(*text.bake);
  // The requests are copied into the bake because clearDirty wipes the text's own flags. A new
  // bake starts with both flags set, so its first measure does all the work.
  if (text.fontDirty || text.strDirty) bake.relayout = 1;
  // The line step follows the spacing (a NaN spacing lays out every time, harmlessly).
  if (text.layoutDirty && !(text.spacing == bake.layoutSpacing)) bake.relayout = 1;
  if (text.layoutDirty) bake.transformDirty = 1;
  text.clearDirty();
  if (bake.relayout) layout(text, bake);
  if (!bake.relayout && !bake.transformDirty) return;

  const double e = scaleOf(text);
  const double sine = std::sin(text.angle), cosine = std::cos(text.angle);
  if (bake.transformDirty) {
    const double matrix[16] = {cosine * e, sine * e, 0, 0, -sine * e, cosine * e, 0, 0,
                               0, 0, 1, 0, text.offset[0], text.offset[1], 0, 1};
    std::copy(std::begin(matrix), std::end(matrix), bake.transform);
    bake.scale = e;
  }
  const double corners[4][2] = {{double(bake.glyphBox[0]), double(bake.glyphBox[1])},
                                {double(bake.glyphBox[2]), double(bake.glyphBox[1])},
                                {double(bake.glyphBox[0]), double(bake.glyphBox[3])},
                                {double(bake.glyphBox[2]), double(bake.glyphBox[3])}};
  double lowX = 0, lowY = 0, highX = 0, highY = 0;
  bool first = true;
  // After a turn, any corner can be the outermost. A box from 0,0 to 10,20 at scale 1, turned a
  // quarter counter-clockwise, reaches from x -20 to 0 and from y 0 to 10.
  for (const auto& corner : corners) {
    const double x = std::trunc(e * (corner[0] * cosine - corner[1] * sine));
    const double y = std::trunc(e * (corner[0] * sine + corner[1] * cosine));
    if (first || x < lowX) lowX = x;
    if (first || y < lowY) lowY = y;
    if (first || x > highX) highX = x;
    if (first || y > highY) highY = y;
    first = false;
  }
  // The bounds take in the origin and reach at least 1 to the right and up, so their width and
  // height are not zero.
  text.bounds.left = std::min(0, clamp32(lowX));
  text.bounds.bottom = std::min(0, clamp32(lowY));
  text.bounds.right = highX > 0 ? clamp32(highX) : 1;
  text.bounds.top = highY > 0 ? clamp32(highY) : 1;
  // The advance box, which word wrapping reads, as the FreeType font fills it: the
  // bounds extended to the pen's end point.
  const double penX = std::trunc(e * (bake.penEnd[0] * cosine - bake.penEnd[1] * sine));
  const double penY = std::trunc(e * (bake.penEnd[0] * sine + bake.penEnd[1] * cosine));
  text.advanceBox = text.bounds;
  text.advanceBox.left = std::min(text.advanceBox.left, clamp32(penX));
  text.advanceBox.right = std::max(text.advanceBox.right, clamp32(penX));
  text.advanceBox.bottom = std::min(text.advanceBox.bottom, clamp32(penY));
  text.advanceBox.top = std::max(text.advanceBox.top, clamp32(penY));
  bake.relayout = 0;
  bake.transformDirty = 0;
}

BitmapFont* readBitmapFont(BinaryStream& in, Resource* resource) {
  std::unique_ptr<BitmapFont> font(new (std::nothrow) BitmapFont);
  if (!font) {
    logMessage("ERROR", "OOM", LogLevel::Error);
    return nullptr;
  }
  Stream& stream = *in.stream;
  font->nativeSize = uint16_t(in.readInt16());
  font->lineHeight = uint16_t(in.readInt16());
  font->base = uint16_t(in.readInt16());
  font->spareMetric = uint16_t(in.readInt16());
  // Only the low byte counts, so 0x0103 means 3 pages; a glyph's page number is one byte as well.
  const unsigned pageCount = uint16_t(in.readInt16()) & 0xFF;
  if (stream.atEnd()) return nullptr;
  font->fontPages.reserve(pageCount);
  for (unsigned i = 0; i < pageCount; ++i) {
    std::string name = readPackedString(in);
    if (stream.atEnd()) return nullptr;
    name += fontPageSetting;
    Resource* page = findOrCreateResource("Image", name);
    font->fontPages.push_back(page);
    if (resource != nullptr) addDependency(resource, page);
  }
  const uint32_t glyphCount = uint32_t(in.readInt32());
  // A count the block cannot hold fails here rather than after reading past its end.
  if (stream.atEnd() || uint64_t(glyphCount) * 19 > uint64_t(streamLength(stream) - stream.tell()))
    return nullptr;
  for (uint32_t i = 0; i < glyphCount; ++i) {
    BitmapGlyph glyph;
    glyph.x = uint16_t(in.readInt16());
    glyph.y = uint16_t(in.readInt16());
    glyph.width = uint16_t(in.readInt16());
    glyph.height = uint16_t(in.readInt16());
    glyph.xOffset = in.readInt16();
    glyph.yOffset = in.readInt16();
    glyph.xAdvance = in.readInt16();
    glyph.page = in.readByte();
    const uint32_t codePoint = uint32_t(in.readInt32());
    // A repeated code point replaces the earlier entry, kerning included, which is why the pairs
    // are read after the glyphs.
    font->glyphs[codePoint] = std::move(glyph);
  }
  if (stream.atEnd()) return nullptr;
  const uint32_t kerningCount = uint32_t(in.readInt32());
  // This relies on atEnd turning true only once a read has run past the end: a table without
  // kerning passes the check before the count and stops here.
  if (stream.atEnd()) return font.release();  // no kerning table
  if (uint64_t(kerningCount) * 10 > uint64_t(streamLength(stream) - stream.tell())) return nullptr;
  for (uint32_t i = 0; i < kerningCount; ++i) {
    const uint32_t first = uint32_t(in.readInt32());
    const uint32_t second = uint32_t(in.readInt32());
    const int16_t amount = in.readInt16();
    font->glyphs[second].kerning[first] = amount;  // a pair for a missing glyph makes it empty
  }
  if (stream.atEnd()) return nullptr;
  return font.release();
}

std::string writeBitmapFontTable(const BitmapFontTable& table) {
  auto* writer = new MemoryWriter;
  BinaryStream out(writer);
  out.writeInt16(int16_t(table.nativeSize));
  out.writeInt16(int16_t(table.lineHeight));
  out.writeInt16(int16_t(table.base));
  out.writeInt16(int16_t(table.spareMetric));
  out.writeInt16(int16_t(table.pages.size()));
  for (const std::string& page : table.pages) writePackedString(out, page);
  out.writeInt32(int32_t(table.glyphs.size()));
  for (const auto& glyph : table.glyphs) {
    out.writeInt16(int16_t(glyph.x));
    out.writeInt16(int16_t(glyph.y));
    out.writeInt16(int16_t(glyph.width));
    out.writeInt16(int16_t(glyph.height));
    out.writeInt16(glyph.xOffset);
    out.writeInt16(glyph.yOffset);
    out.writeInt16(glyph.xAdvance);
    out.writeByte(glyph.page);
    out.writeInt32(int32_t(glyph.codePoint));
  }
  // An empty list writes no count at all, which the reader takes as a font without kerning.
  if (!table.kerning.empty()) {
    out.writeInt32(int32_t(table.kerning.size()));
    for (const auto& pair : table.kerning) {
      out.writeInt32(int32_t(pair.first));
      out.writeInt32(int32_t(pair.second));
      out.writeInt16(pair.amount);
    }
  }
  return writer->text();
}

}  // namespace qv
