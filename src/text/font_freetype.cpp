#include "text/font_freetype.h"

#include <algorithm>
#include <cmath>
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
  if (charSize == 0 || setCharSize(face_, charSize) != 0) {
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
    FT_Set_Transform(face_, &matrix, &pen);
    if (FT_Load_Glyph(face_, glyph, glyphLoadFlags) != 0) continue;
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int32_t left = slot->bitmap_left, top = slot->bitmap_top;
    if (layout) {
      bounds.left = std::min(bounds.left, left);
      bounds.bottom = std::min(bounds.bottom, -top);
      bounds.right = std::max(bounds.right, left + int32_t(bitmap.width));
      bounds.top = std::max(bounds.top, int32_t(bitmap.rows) - top);
    } else {
      for (unsigned i = 0; i < bitmap.rows; ++i) {
        const int64_t y = int64_t(-top) - bounds.bottom + i;
        if (y < 0 || y >= bufferHeight) continue;  // a glyph bigger than the layout saw
        const uint8_t* row = bitmapRow(bitmap, i);
        for (unsigned j = 0; j < bitmap.width; ++j) {
          const int64_t x = int64_t(left) - bounds.left + j;
          if (x < 0 || x >= bufferWidth) continue;
          const uint8_t value = coverage(bitmap, row, j);
          if (value == 0) continue;
          uint8_t* pixel = buffer + (y * bufferWidth + x) * 4;
          for (int k = 0; k < 4; ++k) pixel[k] = uint8_t(pixel[k] + value);
        }
      }
    }
    pen.x += slot->advance.x;
    pen.y += slot->advance.y;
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
