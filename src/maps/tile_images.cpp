#include "maps/tile_images.h"

#include <mutex>

#include "graphics/image_drawing.h"
#include "graphics/vulkan/texture_image.h"
#include "resources/resource_registry.h"

namespace qv {

bool loadedImageSize(Resource* image, double& width, double& height) {
  if (image == nullptr) return false;
  std::lock_guard lock(image->mutex);
  if (image->state != ResourceState::Loaded || image->loadedData == nullptr) return false;
  const auto* texture = static_cast<const TextureImage*>(image->loadedData);
  width = texture->width;
  height = texture->height;
  return true;
}

void drawWholeTexture(Canvas& canvas, TextureImage& texture, uint32_t instances) {
  drawImageImpl(canvas, texture.sizeBuffer, texture.image.view, texture.keepAlive, instances);
}

void drawTextureRect(Canvas& canvas, TextureImage& texture, float x1, float y1, float x2, float y2,
                     uint32_t instances) {
  drawTexturePart(canvas, texture.image.view, texture.keepAlive, texture.width, texture.height, x1, y1, x2, y2,
                  instances);
}

}  // namespace qv
