#include "text/font_freetype.h"

namespace qv {

void releaseBakedImage(TextureImage*) {}

void FreeTypeFont::bakeText(Text& text, FreeTypeBake& bake) {
  bake.rebake = 0;
  if (bake.relayout) render(text, bake, nullptr);
}

void FreeTypeFont::draw(Canvas*, Text& text, uint32_t) {
  FreeTypeBake& bake = mergeDirty(text);
  if (bake.rebake) bakeText(text, bake);
}

}  // namespace qv
