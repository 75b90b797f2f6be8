#include "maps/tile_images.h"

#include <mutex>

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

// The seam to the renderer's image drawing (drawImageImpl, drawTexturePart): they take
// the texture's quad buffer, view and keep-alive header once they exist.
void drawWholeTexture(Canvas&, TextureImage&, uint32_t) {}
void drawTextureRect(Canvas&, TextureImage&, float, float, float, float, uint32_t) {}

}  // namespace qv
