#include "text/font_freetype.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "text/text_utf8.h"

namespace qv {

FT_Library freeTypeLibrary = nullptr;
std::mutex freeTypeFaceMutex;

void initFreeType() {
  std::lock_guard lock(freeTypeFaceMutex);
  if (freeTypeLibrary == nullptr) FT_Init_FreeType(&freeTypeLibrary);
}

namespace {

// 12 points in 26.6 units: the size of a text whose size was never assigned.
constexpr FT_F26Dot6 defaultCharSize = 768;

int32_t truncDiv64(FT_Pos value) { return int32_t(value / 64); }

// Sets the face's scale for a char size at 96 dpi as FT_Set_Char_Size would, but asked
// for as scales: FreeType matches a nominal size against the face's embedded bitmap
// strikes and, on a match, scales the outlines to the strike's whole-pixel size (13 px
// for 10 points' 13.33), so a font with strikes would lay out smaller than its outlines.
FT_Error setCharSize(FT_Face face, FT_F26Dot6 charSize) {
  charSize = std::max<FT_F26Dot6>(charSize, 64);  // FT_Set_Char_Size's least size
  const FT_Long pixels = FT_Long((charSize * 96 + 36) / 72);
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_SCALES;
  request.width = request.height = FT_DivFix(pixels, face->units_per_EM);
  return FT_Request_Size(face, &request);
}

// Outlines only: a glyph loaded from an embedded bitmap strike gets neither the pen
// delta nor the matrix of FT_Set_Transform, and would be drawn at the text's origin.
constexpr FT_Int32 glyphLoadFlags = FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_NO_BITMAP;

// Row `i` of a glyph bitmap, whichever way its rows flow.
const uint8_t* bitmapRow(const FT_Bitmap& bitmap, unsigned i) {
  if (bitmap.pitch >= 0) return bitmap.buffer + size_t(i) * bitmap.pitch;
  return bitmap.buffer + size_t(bitmap.rows - 1 - i) * size_t(-bitmap.pitch);
}

// The coverage of pixel j of a bitmap row, for the pixel modes FreeType renders to:
// outline fonts give 8-bit grey, bitmap-only fonts one bit per pixel.
uint8_t coverage(const FT_Bitmap& bitmap, const uint8_t* row, unsigned j) {
  switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
      return (row[j >> 3] & (0x80 >> (j & 7))) ? 0xFF : 0;
    case FT_PIXEL_MODE_GRAY:
      return row[j];
    default:
      return 0;
  }
}

}  // namespace

FreeTypeBake::~FreeTypeBake() { releaseBakedImage(image); }

FreeTypeFont::~FreeTypeFont() {
  {
    std::lock_guard lock(freeTypeFaceMutex);
    FT_Done_Face(face_);
  }
  file_.reset();  // FreeType read it in place until now
}

Font* makeFreeTypeFont(std::unique_ptr<uint8_t[]> file, uint64_t size, FaceRefusal* refusal) {
  if (refusal) *refusal = FaceRefusal::none;
  FT_Face face = nullptr;
  {
    std::lock_guard lock(freeTypeFaceMutex);
    if (freeTypeLibrary == nullptr ||
        FT_New_Memory_Face(freeTypeLibrary, file.get(), FT_Long(size), 0, &face) != 0)
      return nullptr;
    // Texts are laid out and drawn at any size from outlines: a face of bitmaps alone
    // would stack its glyphs at the origin or draw nothing.
    if (!FT_IS_SCALABLE(face)) {
      if (refusal) *refusal = FT_HAS_COLOR(face) ? FaceRefusal::colourBitmapsOnly : FaceRefusal::bitmapsOnly;
      FT_Done_Face(face);
      return nullptr;
    }
  }
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  auto* font = new (std::nothrow) FreeTypeFont(face, std::move(file));
  if (font == nullptr) {
    std::lock_guard lock(freeTypeFaceMutex);
    FT_Done_Face(face);
  }
  return font;
}

FreeTypeBake& FreeTypeFont::mergeDirty(Text& text) {
  if (!text.bake) text.bake = std::make_unique<FreeTypeBake>();
  auto& bake = static_cast<FreeTypeBake&>(*text.bake);
  if (text.fontDirty || text.strDirty || text.layoutDirty) {
    bake.relayout = 1;
    bake.rebake = 1;
  } else if (bake.relayout || text.mipmapDirty) {
    bake.rebake = 1;
  }
  text.clearDirty();
  return bake;
}

void FreeTypeFont::measure(Text& text) {
  FreeTypeBake& bake = mergeDirty(text);
  if (bake.relayout) render(text, bake, nullptr);
}

void FreeTypeFont::bake(Text& text) {
  FreeTypeBake& bake = mergeDirty(text);
  if (bake.rebake) bakeText(text, bake);
}

size_t FreeTypeFont::GlyphKeyHash::operator()(const GlyphKey& key) const {
  uint64_t h = uint64_t(key.glyph) << 12 | key.fraction;
  for (const uint64_t part : {uint64_t(key.charSize), uint64_t(key.xx), uint64_t(key.xy)})
    h = (h ^ part) * 0x9E3779B97F4A7C15ull;
  return size_t(h ^ h >> 29);
}

bool FreeTypeFont::useCharSize(FT_F26Dot6 charSize) {
  if (charSizeSet_ == charSize) return true;
  charSizeSet_ = 0;
  if (setCharSize(face_, charSize) != 0) return false;
  charSizeSet_ = charSize;
  return true;
}

const FreeTypeFont::Glyph& FreeTypeFont::glyphAt(FT_F26Dot6 charSize, FT_Matrix& matrix, FT_UInt glyph, FT_Vector pen) {
  // Moving the pen by whole pixels moves FreeType's bitmap by as many pixels and leaves
  // its coverage as it is, so only the fractions are rendered apart.
  FT_Vector fraction{pen.x & 63, pen.y & 63};
  const GlyphKey key{charSize, matrix.xx, matrix.xy, glyph, uint32_t(fraction.x | fraction.y << 6)};
  const auto found = glyphs_.find(key);
  if (found != glyphs_.end()) return found->second;

  if (glyphBytes_ > glyphCacheBytes) {
    glyphs_.clear();
    glyphBytes_ = 0;
  }
  Glyph& made = glyphs_[key];
  glyphBytes_ += sizeof(Glyph) + sizeof(GlyphKey);
  FT_Set_Transform(face_, &matrix, &fraction);
  if (FT_Load_Glyph(face_, glyph, glyphLoadFlags) != 0) return made;
  const FT_GlyphSlot slot = face_->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  made.left = slot->bitmap_left;
  made.top = slot->bitmap_top;
  made.advance = slot->advance;
  const size_t bytes = size_t(bitmap.width) * bitmap.rows;
  if (bytes > 0) {
    made.coverage.reset(new (std::nothrow) uint8_t[bytes]);
    if (made.coverage == nullptr) return made;  // no memory: skipped as a glyph FreeType cannot load
    for (unsigned i = 0; i < bitmap.rows; ++i) {
      const uint8_t* row = bitmapRow(bitmap, i);
      for (unsigned j = 0; j < bitmap.width; ++j) made.coverage[size_t(i) * bitmap.width + j] = coverage(bitmap, row, j);
    }
    made.width = bitmap.width;
    made.rows = bitmap.rows;
    glyphBytes_ += bytes;
  }
  made.loaded = true;
  return made;
}

void FreeTypeFont::render(Text& text, FreeTypeBake& bake, uint8_t* buffer) {
  const bool layout = buffer == nullptr;
  TextBox& bounds = text.bounds;
  if (layout) {
    bounds = TextBox{};
    bake.relayout = 0;
  }
  const int64_t bufferWidth = int64_t(bounds.right) - bounds.left;
  const int64_t bufferHeight = int64_t(bounds.top) - bounds.bottom;

  const double sine = std::sin(text.angle), cosine = std::cos(text.angle);
  FT_F26Dot6 charSize = defaultCharSize;
  if (text.sizeGiven) {
    const double wanted = std::trunc(64 * text.size);
    // A size FreeType cannot take (NaN, negative, huge) lays out nothing.
    charSize = std::isfinite(wanted) && wanted >= 1 && wanted <= 64.0 * 16384 ? FT_F26Dot6(wanted) : 0;
  }
  if (charSize == 0 || !useCharSize(charSize)) {
    if (layout) text.advanceBox = bounds;
    return;
  }

  FT_Matrix matrix;
  matrix.xx = FT_Fixed(cosine * 65536);
  matrix.xy = FT_Fixed(-sine * 65536);
  matrix.yx = FT_Fixed(-sine * 65536);
  matrix.yy = FT_Fixed(-cosine * 65536);

  const bool hasKerning = FT_HAS_KERNING(face_);
  FT_Vector lineStart{0, 0};
  FT_Vector pen{0, 0};
  FT_UInt previous = 0;
  const double lineStep = std::floor(double(charSize) * 4 / 3 * text.spacing / 64) * 64;

  const std::string_view str = text.str;
  for (size_t at = 0; at < str.size();) {
    const char32_t c = utf8DecodeNext(str, at);
    if (c == '\n') {
      if (std::isfinite(lineStep)) {
        lineStart.x = FT_Pos(std::trunc(double(lineStart.x) + lineStep * sine));
        lineStart.y = FT_Pos(std::trunc(double(lineStart.y) + lineStep * cosine));
      }
      pen = lineStart;
      previous = 0;
      continue;
    }
    FT_UInt glyph = FT_Get_Char_Index(face_, c);
    if (glyph == 0) glyph = FT_Get_Char_Index(face_, '?');
    if (hasKerning) {
      FT_Vector kern{0, 0};
      FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &kern);
      const double kx = double(kern.x), ky = double(kern.y);
      pen.x = FT_Pos(std::trunc(kx * cosine - ky * sine + double(pen.x)));
      pen.y = FT_Pos(std::trunc(-kx * sine - ky * cosine + double(pen.y)));
    }
    const Glyph& g = glyphAt(charSize, matrix, glyph, pen);
    if (!g.loaded) continue;
    // The bitmap's place with the pen's whole pixels (floored, as the fractions were
    // taken) put back. FreeType places an empty bitmap (a space's) at the origin wherever
    // the pen is, which leaves the bounds as they are.
    const bool empty = g.width == 0 || g.rows == 0;
    const int32_t left = empty ? g.left : g.left + int32_t(pen.x >> 6);
    const int32_t top = empty ? g.top : g.top + int32_t(pen.y >> 6);
    if (layout) {
      bounds.left = std::min(bounds.left, left);
      bounds.bottom = std::min(bounds.bottom, -top);
      bounds.right = std::max(bounds.right, left + int32_t(g.width));
      bounds.top = std::max(bounds.top, int32_t(g.rows) - top);
    } else {
      // The columns inside the buffer (a glyph bigger than the layout saw is cut).
      const int64_t x0 = int64_t(left) - bounds.left;
      const int64_t begin = std::max<int64_t>(0, -x0), end = std::min<int64_t>(g.width, bufferWidth - x0);
      for (unsigned i = 0; i < g.rows && begin < end; ++i) {
        const int64_t y = int64_t(-top) - bounds.bottom + i;
        if (y < 0 || y >= bufferHeight) continue;
        const uint8_t* row = g.coverage.get() + size_t(i) * g.width;
        uint8_t* pixel = buffer + (y * bufferWidth + x0 + begin) * 4;
        // All four bytes of a pixel hold the same sum: add to one, write all four. The sum
        // stops at full coverage: glyphs that abut (block and box-drawing characters) share
        // their edge pixels, and a wrapped sum drew a dark seam inside a solid stroke.
        for (int64_t j = begin; j < end; ++j, pixel += 4) {
          const uint32_t four = std::min(255u, uint32_t(pixel[0]) + row[j]) * 0x01010101u;
          std::memcpy(pixel, &four, 4);
        }
      }
    }
    pen.x += g.advance.x;
    pen.y += g.advance.y;
    previous = glyph;
  }

  if (layout) {
    TextBox box = bounds;
    const int32_t penX = truncDiv64(pen.x), penY = truncDiv64(pen.y);
    box.left = std::min(box.left, penX);
    box.right = std::max(box.right, penX);
    box.bottom = std::min(box.bottom, penY);
    box.top = std::max(box.top, penY);
    text.advanceBox = box;
  }
}

}  // namespace qv
