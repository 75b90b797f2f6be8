/*
 * Reads an image's size from its loaded texture, for callers that measure it without drawing.
 */
#include "maps/tile_images.h"

#include <mutex>

#include "graphics/vulkan/texture_image.h"
#include "resources/resource_registry.h"

namespace qv {

bool loadedImageSize(Resource* image, double& width, double& height) {
  if (image == nullptr) return false;
  std::lock_guard lock(image->mutex);
  // On false, width and height keep whatever the caller had in them.
  if (image->state != ResourceState::Loaded || image->loadedData == nullptr) return false;
  const auto* texture = static_cast<const TextureImage*>(image->loadedData);
  width = texture->width;
  height = texture->height;
  return true;
}

}  // namespace qv
