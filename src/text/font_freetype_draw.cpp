#include <cmath>
#include <cstring>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/vulkan/texture_image.h"
#include "text/font_freetype.h"

namespace qv {

void releaseBakedImage(TextureImage* image) { unloadImage(image); }

void FreeTypeFont::bakeText(Text& text, FreeTypeBake& bake) {
  bake.rebake = 0;
  if (bake.relayout) render(text, bake, nullptr);
  const int64_t width = int64_t(text.bounds.right) - text.bounds.left;
  const int64_t height = int64_t(text.bounds.top) - text.bounds.bottom;
  if (width <= 0 || height <= 0 || width * height * 4 > INT32_MAX) return;  // the previous image stays
  PixelBuffer* pixels = createPixelBuffer(uint32_t(width), uint32_t(height));
  if (pixels == nullptr) return;
  std::memset(pixels->data, 0, pixelBufferBytes(pixels->width, pixels->height));
  render(text, bake, pixels->data);

  releaseBakedImage(bake.image);
  bake.image = newTextureImage();
  if (bake.image == nullptr) {
    freePixelBuffer(pixels);
    return;
  }
  if (createTextureImage(pixels, true, *bake.image) != kTextureDone) {
    freePixelBuffer(pixels);
    freeTextureImage(bake.image);
    bake.image = nullptr;
  }
}

void FreeTypeFont::draw(Canvas* canvas, Text& text, uint32_t count) {
  FreeTypeBake& bake = mergeDirty(text);
  if (bake.rebake) bakeText(text, bake);
  if (bake.image == nullptr || canvas == nullptr) return;
  pushMatrixLevel(*canvas);
  translateTopMatrix(*canvas, std::trunc(text.offset[0]) + text.bounds.left, std::trunc(text.offset[1]) + text.bounds.bottom);
  drawWholeTexture(*canvas, *bake.image, count);
  popMatrixLevel(*canvas);
}

}  // namespace qv
