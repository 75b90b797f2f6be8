#include "graphics/vulkan/texture_image.h"

#include <new>

#include "graphics/vulkan/canvas_buffer.h"
#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/memory.h"

namespace qv {

PixelBuffer* createPixelBuffer(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t limit = vkDevice.properties.limits.maxImageDimension2D;
  if (width == 0 || height == 0 || width > limit || height > limit) return nullptr;
  auto* pixels = new (std::nothrow) PixelBuffer;
  if (!pixels) return nullptr;
  pixels->keepAlive.owner = pixels;
  pixels->width = width;
  pixels->height = height;
  if (createBuffer(pixelBufferBytes(width, height), false, true, pixels->buffer) != 0 || !pixels->buffer.data) {
    destroyMappedBuffer(pixels->buffer);
    delete pixels;
    return nullptr;
  }
  pixels->data = static_cast<std::uint8_t*>(pixels->buffer.data);
  return pixels;
}

void freePixelBuffer(void* pixelBuffer) {
  auto* pixels = static_cast<PixelBuffer*>(pixelBuffer);
  if (!pixels) return;
  destroyMappedBuffer(pixels->buffer);
  delete pixels;
}

TextureImage* newTextureImage() {
  auto* texture = new (std::nothrow) TextureImage;
  if (texture) texture->keepAlive.owner = texture;
  return texture;
}

int createTextureImage(PixelBuffer* pixels, bool srgb, TextureImage& texture) {
  if (!pixels->buffer.coherent &&
      vkDevice.allocator->flush(pixels->buffer.allocation, 0, VK_WHOLE_SIZE) != VK_SUCCESS)
    return kTextureFlushFailed;
  const VkFormat format = srgb ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_B8G8R8A8_UNORM;
  VkImageCreateInfo info = vkRecord<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {pixels->width, pixels->height, pixels->depth};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Transfer source too, so a texture can be copied out (read back, or into a canvas).
  info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  GpuImage& image = texture.image;
  if (vkDevice.allocator->createImage(info, {0, 0.5f}, &image.image, &image.allocation) != VK_SUCCESS)
    return kTextureImageFailed;
  if (!createImageView2D(image, format)) return kTextureViewFailed;

  CommandRecorder recorder;
  transitionImageLayout(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, vkDevice.transferQueue, recorder);
  bool recorded = recorder.current != VK_NULL_HANDLE;
  if (recorded) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = info.extent;
    vkCmdCopyBufferToImage(recorder.current, pixels->buffer.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           1, &region);
  }
  transitionImageLayout(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, vkDevice.graphicsQueue, recorder);
  recorded = recorded && recorder.current != VK_NULL_HANDLE;
  // Without the copy and both barriers the texture would be sampled uninitialised (or in
  // the wrong layout): that is a failed upload, not a loaded image.
  const int code = !recorded ? kTextureUploadFailed
                   : createCanvasBuffer(pixels->width, pixels->height, recorder, texture.sizeBuffer) != 0
                       ? kTextureSizeBufferFailed
                       : kTextureDone;
  if (code != kTextureDone) {
    // The copy must never run: the pixel buffer stays the caller's, who may free it at
    // once. The recorded work is dropped and its pools go back to their queues.
    discardRecorder(recorder);
    image.state = ImageLayoutState{};
    return code;
  }
  texture.width = pixels->width;
  texture.height = pixels->height;
  keepAliveThisFrame(recorder, pixels->keepAlive);
  // The upload writes the image too: a texture unloaded before its copy has run must wait
  // for it, or the copy would write freed memory.
  keepAliveThisFrame(recorder, texture.keepAlive);
  queueCommandBuffer(recorder);
  releaseKeepAlive(pixels->keepAlive, &freePixelBuffer);
  return kTextureDone;
}

void freeTextureImage(void* pointer) {
  auto* texture = static_cast<TextureImage*>(pointer);
  if (texture->sizeBuffer.buffer) destroyBuffer(texture->sizeBuffer);
  destroyCanvasImage(texture->image);
  delete texture;
}

void unloadImage(void* pointer) {
  auto* texture = static_cast<TextureImage*>(pointer);
  if (!texture) return;
  releaseKeepAlive(texture->keepAlive, &freeTextureImage);
}

}  // namespace qv
