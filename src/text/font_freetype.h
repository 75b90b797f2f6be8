#pragma once
// Outline fonts read by FreeType from memory. A FreeType text is laid out and rasterised
// into one image only when its dirty flags say so; drawing it is one textured quad.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "text/font.h"

namespace qv {

struct TextureImage;

// The library object every face is made from. Face creation and destruction on the
// loader threads share it, so they are serialised by freeTypeFaceMutex; glyph loading on
// a face happens only under its Font resource's mutex.
extern FT_Library freeTypeLibrary;
extern std::mutex freeTypeFaceMutex;

// Creates freeTypeLibrary once (start-up, right after the Font kind is registered).
void initFreeType();

// Lets a baked image go by its keep-alive rule (at once when no frame uses it).
void releaseBakedImage(TextureImage* image);

struct FreeTypeBake : TextBake {
  ~FreeTypeBake() override;
  TextureImage* image = nullptr;  // none until the first bake
  uint8_t rebake = 1;
  uint8_t relayout = 1;
  uint8_t warnedTooLarge = 0;  // told once that the raster exceeds the largest image
};

class FreeTypeFont : public Font {
 public:
  // Takes the face and the file memory it reads in place.
  FreeTypeFont(FT_Face face, std::unique_ptr<uint8_t[]> file) : face_(face), file_(std::move(file)) {}
  ~FreeTypeFont() override;

  void draw(Canvas* canvas, Text& text, uint32_t count) override;
  void bake(Text& text) override;
  void measure(Text& text) override;

  // The layout pass (buffer null: fills bounds and the advance box) or the raster pass
  // into a zeroed RGBA buffer of the bounds' size, in which each glyph's coverage is
  // added to all four bytes (overlapping glyphs add up, to full coverage at most).
  void render(Text& text, FreeTypeBake& bake, uint8_t* buffer);

  FT_Face face() const { return face_; }

  // Glyphs are rendered once per size, turn and sub-pixel pen offset and kept: a text
  // laid out again (each word wrapText measures, the layout pass, the raster pass) reads
  // them back. Past this many coverage bytes the kept glyphs are dropped and made anew.
  static constexpr size_t glyphCacheBytes = size_t(8) << 20;

 private:
  // A glyph as FreeType renders it with the pen at a sub-pixel offset: its bitmap's place
  // relative to the pen's whole pixels, its coverage (width x rows bytes) and its advance.
  struct Glyph {
    bool loaded = false;  // false: FreeType could not load it, and the character is skipped
    int32_t left = 0, top = 0;
    uint32_t width = 0, rows = 0;
    FT_Vector advance{0, 0};
    std::unique_ptr<uint8_t[]> coverage;
  };
  // What a rendered glyph depends on: the char size, the matrix (its other two entries
  // follow from these in a text's turn), the glyph and the pen's 26.6 fractions.
  struct GlyphKey {
    FT_F26Dot6 charSize;
    FT_Fixed xx, xy;
    FT_UInt glyph;
    uint32_t fraction;  // x fraction | y fraction << 6
    bool operator==(const GlyphKey&) const = default;
  };
  struct GlyphKeyHash {
    size_t operator()(const GlyphKey& key) const;
  };

  FreeTypeBake& mergeDirty(Text& text);
  void bakeText(Text& text, FreeTypeBake& bake);
  // Sets the face's size unless it has it already; false when FreeType refuses it.
  bool useCharSize(FT_F26Dot6 charSize);
  // The glyph with the pen at `pen` (26.6), rendered now if it is not kept.
  const Glyph& glyphAt(FT_F26Dot6 charSize, FT_Matrix& matrix, FT_UInt glyph, FT_Vector pen);

  FT_Face face_;
  std::unique_ptr<uint8_t[]> file_;
  FT_F26Dot6 charSizeSet_ = 0;  // the size the face was last set to, 0 when none
  std::unordered_map<GlyphKey, Glyph, GlyphKeyHash> glyphs_;
  size_t glyphBytes_ = 0;
};

// Why a file FreeType opens made no font: its face has bitmaps only, no outlines, and
// whether they are colour bitmaps (a colour emoji font) or plain ones (a pixel font).
enum class FaceRefusal : uint8_t { none, bitmapsOnly, colourBitmapsOnly };

// A FreeType font over the decompressed file, or null when FreeType refuses it.
// Null when FreeType cannot open the file, or when its face has no outlines (`refusal`
// then says which kind of face it is).
Font* makeFreeTypeFont(std::unique_ptr<uint8_t[]> file, uint64_t size, FaceRefusal* refusal = nullptr);

}  // namespace qv
