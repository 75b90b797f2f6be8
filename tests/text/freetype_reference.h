#pragma once
// FreeType called directly, apart from the engine's fonts: a text laid out and rasterised
// glyph by glyph as FreeType renders each one with the whole pen in its transform, for
// tests that compare what the engine draws with what FreeType makes of the same text.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "text/font.h"
#include "text/text_utf8.h"

namespace qvtest {

// What a font makes of a text: its bounds, its advance box and its raster.
struct Layout {
  qv::TextBox bounds, advance;
  std::vector<uint8_t> raster;
  bool operator==(const Layout&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Layout& l) {
  return out << "bounds " << l.bounds.left << " " << l.bounds.bottom << " " << l.bounds.right << " " << l.bounds.top
             << ", advance right " << l.advance.right;
}

// How a raster pass adds the coverage of glyphs that share a pixel.
enum class Sum { toFullCoverage, wrapping };

// A text as FreeType lays it out glyph by glyph, each rendered with the whole pen in its
// transform (what texts were drawn as before the font kept its glyphs), from a face of its
// own at a nominal size (the font has no strikes, so the size is the same).
inline Layout freeTypeReference(FT_Face face, const std::string& str, double size, double angle,
                         Sum sum = Sum::toFullCoverage) {
  Layout out;
  const FT_F26Dot6 charSize = FT_F26Dot6(std::trunc(64 * size));
  EXPECT_EQ(FT_Set_Char_Size(face, charSize, 0, 96, 0), 0);
  const double sine = std::sin(angle), cosine = std::cos(angle);
  FT_Matrix matrix{FT_Fixed(cosine * 65536), FT_Fixed(-sine * 65536), FT_Fixed(-sine * 65536), FT_Fixed(-cosine * 65536)};
  const double lineStep = std::floor(double(charSize) * 4 / 3 * 1.5 / 64) * 64;
  qv::TextBox& b = out.bounds;
  auto pass = [&](uint8_t* buffer) {
    const int64_t w = b.right - b.left, h = b.top - b.bottom;
    FT_Vector lineStart{0, 0}, pen{0, 0};
    FT_UInt previous = 0;
    for (size_t at = 0; at < str.size();) {
      const char32_t c = qv::utf8DecodeNext(str, at);
      if (c == '\n') {
        lineStart.x = FT_Pos(std::trunc(double(lineStart.x) + lineStep * sine));
        lineStart.y = FT_Pos(std::trunc(double(lineStart.y) + lineStep * cosine));
        pen = lineStart;
        previous = 0;
        continue;
      }
      FT_UInt glyph = FT_Get_Char_Index(face, c);
      if (glyph == 0) glyph = FT_Get_Char_Index(face, '?');
      FT_Vector kern{0, 0};
      FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
      pen.x = FT_Pos(std::trunc(double(kern.x) * cosine - double(kern.y) * sine + double(pen.x)));
      pen.y = FT_Pos(std::trunc(-double(kern.x) * sine - double(kern.y) * cosine + double(pen.y)));
      FT_Set_Transform(face, &matrix, &pen);
      if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT) != 0) continue;
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bitmap = slot->bitmap;
      const int left = slot->bitmap_left, top = slot->bitmap_top;
      if (buffer == nullptr) {
        b.left = std::min(b.left, left);
        b.bottom = std::min(b.bottom, -top);
        b.right = std::max(b.right, left + int(bitmap.width));
        b.top = std::max(b.top, int(bitmap.rows) - top);
      } else {
        for (unsigned i = 0; i < bitmap.rows; ++i)
          for (unsigned j = 0; j < bitmap.width; ++j) {
            const int64_t x = left - b.left + int64_t(j), y = -top - b.bottom + int64_t(i);
            for (int k = 0; k < 4; ++k) {
              uint8_t& byte = buffer[(y * w + x) * 4 + k];
              const unsigned added = byte + bitmap.buffer[i * unsigned(bitmap.pitch) + j];
              byte = uint8_t(sum == Sum::wrapping ? added & 0xFF : std::min(added, 255u));
            }
          }
      }
      pen.x += slot->advance.x;
      pen.y += slot->advance.y;
      previous = glyph;
    }
    if (buffer == nullptr) {
      out.advance = b;
      out.advance.left = std::min(out.advance.left, int32_t(pen.x / 64));
      out.advance.right = std::max(out.advance.right, int32_t(pen.x / 64));
      out.advance.bottom = std::min(out.advance.bottom, int32_t(pen.y / 64));
      out.advance.top = std::max(out.advance.top, int32_t(pen.y / 64));
    }
    (void)h;
  };
  pass(nullptr);
  out.raster.assign(size_t(b.right - b.left) * size_t(b.top - b.bottom) * 4, 0);
  pass(out.raster.data());
  return out;
}

// A face of its own for a font file, opened apart from the engine's library.
struct ReferenceFace {
  explicit ReferenceFace(const std::string& path) : bytes(qvtest::readFile(path)) {
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face), 0);
  }
  ~ReferenceFace() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  std::string bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

}  // namespace qvtest
