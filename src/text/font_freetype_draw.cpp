#include <cmath>
#include <cstring>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/texture_image.h"
#include "text/font_freetype.h"

namespace qv {

void releaseBakedImage(TextureImage* image) { unloadImage(image); }

void FreeTypeFont::bakeText(Text& text, FreeTypeBake& bake) {
  bake.rebake = 0;
  if (bake.relayout) render(text, bake, nullptr);
  const int64_t width = int64_t(text.bounds.right) - text.bounds.left;
  const int64_t height = int64_t(text.bounds.top) - text.bounds.bottom;
  if (width <= 0 || height <= 0) return;  // the previous image stays
  const int64_t limit = vkDevice.properties.limits.maxImageDimension2D;
  if (limit > 0 && (width > limit || height > limit || width * height * 4 > INT32_MAX)) {
    // The raster cannot be an image: the old string's picture must not stand in for the
    // new one, and the text would draw nothing without a word.
    releaseBakedImage(bake.image);
    bake.image = nullptr;
    if (!bake.warnedTooLarge) {
      bake.warnedTooLarge = 1;
      std::string start = text.str.substr(0, 24);
      while (!start.empty() && start.size() < text.str.size() && (uint8_t(text.str[start.size()]) & 0xC0) == 0x80)
        start.pop_back();  // cut before a whole character
      if (start.size() < text.str.size()) start += "...";
      for (char& c : start)
        if (c == '\n') c = ' ';
      bake.notice = "the text \"" + start + "\" is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, larger than the largest image (" + std::to_string(limit) + " x " + std::to_string(limit) +
                    "): it draws nothing until it fits";
    }
    return;
  }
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
  // A linear texture: each texel reads as colour = alpha = coverage, premultiplied white
  // in linear light as the blend wants it, so text edges blend as images' soft edges do.
  // Sampled as sRGB, the colour read back as a darker grey than its alpha (white text
  // at coverage 128 showed 128 over black instead of 188).
  if (createTextureImage(pixels, false, *bake.image) != kTextureDone) {
    freePixelBuffer(pixels);
    freeTextureImage(bake.image);
    bake.image = nullptr;
    return;
  }
  bake.warnedTooLarge = 0;  // a later growth past the limit is told again
}

void FreeTypeFont::draw(Canvas* canvas, Text& text, uint32_t count) {
  FreeTypeBake& bake = mergeDirty(text);
  if (bake.rebake) bakeText(text, bake);
  if (bake.image == nullptr || canvas == nullptr) return;
  pushMatrixLevel(*canvas);
  // The offset is added whole and the sum is placed by the snap, as a bitmap text's or an
  // image's place is: cut toward zero first, a label centred by an offset of -width / 2
  // with an odd width landed a pixel right of an image at the same place.
  translateTopMatrix(*canvas, text.offset[0] + text.bounds.left, text.offset[1] + text.bounds.bottom);
  // The raster is one texel per pixel: placed between pixels (a text centred on an odd
  // width) the nearest sampler would lose or double its columns.
  snapTranslationToPixels(*canvas);
  drawWholeTexture(*canvas, *bake.image, count);
  popMatrixLevel(*canvas);
}

}  // namespace qv
