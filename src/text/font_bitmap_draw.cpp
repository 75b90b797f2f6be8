#include <cmath>
#include <mutex>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/vulkan/texture_image.h"
#include "resources/resource_registry.h"
#include "text/font_bitmap.h"
#include "text/text_utf8.h"

namespace qv {
namespace {

// The text's own transform on the top level, in the level's frame, as the matrix
// functions apply theirs: translate by the offset, turn counter-clockwise, scale.
void applyTextTransform(Canvas& canvas, const Text& text, double scale) {
  translateTopMatrix(canvas, text.offset[0], text.offset[1]);
  DrawMatrix& top = topMatrix(canvas);
  const double sine = std::sin(text.angle), cosine = std::cos(text.angle);
  for (int i = 0; i < 3; ++i) {
    const double right = top.right[i], up = top.up[i];
    top.right[i] = (cosine * right + sine * up) * scale;
    top.up[i] = (-sine * right + cosine * up) * scale;
  }
  matrixChanged(canvas);
}

}  // namespace

void BitmapFont::draw(Canvas* canvas, Text& text, uint32_t count) {
  measure(text);
  if (canvas == nullptr) return;
  pushMatrixLevel(*canvas);
  applyTextTransform(*canvas, text, static_cast<BitmapBake&>(*text.bake).scale);
  translateTopMatrix(*canvas, 0, base);
  // Glyphs are one texel a pixel: a text only moved (a label centred at 160 - width / 2
  // with an odd width) is put on whole pixels, or the nearest sampler loses or doubles
  // its columns and shows the atlas's neighbouring glyphs. Advances, offsets and kerning
  // are whole; a line step (lineHeight x spacing) may not be, so each line's place is
  // taken to its nearest whole pixel from the first line's, without drifting line by line.
  const bool whole = snapTranslationToPixels(*canvas);
  double lineY = 0, drawnLineY = 0;
  double penX = 0;
  uint32_t previous = 0;
  const std::string_view str = text.str;
  for (size_t at = 0; at < str.size();) {
    const uint32_t c = utf8DecodeNext(str, at);
    if (c == '\n') {
      const double step = -double(lineHeight) * text.spacing;
      lineY += step;
      const double y = nearestWholePixel(lineY);
      if (whole && std::isfinite(y)) {
        translateTopMatrix(*canvas, -penX, y - drawnLineY);
        drawnLineY = y;
      } else {
        translateTopMatrix(*canvas, -penX, step);
      }
      penX = 0;
      previous = c;
      continue;
    }
    const BitmapGlyph* glyph = glyphFor(c);
    if (glyph != nullptr) {
      auto kern = glyph->kerning.find(previous);
      const double k = kern == glyph->kerning.end() ? 0 : kern->second;
      bool drawn = false;
      // A glyph on a page the font lacks, or whose page is not loaded yet, leaves a gap
      // of its advance, so the rest of the line keeps its place.
      if (glyph->page < fontPages.size()) {
        Resource* page = fontPages[glyph->page];
        std::lock_guard lock(page->mutex);
        if (page->state == ResourceState::Loaded && page->loadedData != nullptr) {
          auto* texture = static_cast<TextureImage*>(page->loadedData);
          translateTopMatrix(*canvas, k + glyph->xOffset, -glyph->yOffset);
          drawTextureRect(*canvas, *texture, float(glyph->x), float(glyph->y), float(glyph->x + glyph->width),
                          float(glyph->y - glyph->height), count);
          translateTopMatrix(*canvas, glyph->xAdvance - glyph->xOffset, glyph->yOffset);
          drawn = true;
        }
      }
      if (!drawn) translateTopMatrix(*canvas, glyph->xAdvance + k, 0);
      penX += glyph->xAdvance + k;
    }
    previous = c;
  }
  popMatrixLevel(*canvas);
}

}  // namespace qv
