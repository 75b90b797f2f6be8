/*
 * Manages an image's view, its memory and the layout state that barriers start from. The aspect
 * stored by createImageView2D is reused by transitionImageLayout, so the view has to be made
 * before the first transition. Each transition reads the recorded state as its source and then
 * replaces it, which means transitions must be requested in the order in which the GPU will run
 * them.
 */
#include "graphics/vulkan/gpu_image.h"

#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"

namespace qv {

void destroyCanvasImage(GpuImage& image) {
  // The view refers to the image, so it goes first.
  if (image.view) vkDestroyImageView(vkDevice.device, image.view, nullptr);
  if (image.allocation) vkDevice.allocator->destroyImage(image.image, image.allocation);
  // Clearing the handles makes a second call do nothing.
  image = GpuImage{};
}

std::uint32_t aspectForFormat(VkFormat format) {
  // The device's depth formats start out as VK_FORMAT_UNDEFINED; without the second test an
  // undefined format would match an unset field and count as depth.
  if (format == vkDevice.depthFormat && format != VK_FORMAT_UNDEFINED) return VK_IMAGE_ASPECT_DEPTH_BIT;
  if (format == vkDevice.depthStencilFormat && format != VK_FORMAT_UNDEFINED)
    return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

bool createImageView2D(GpuImage& image, VkFormat format) {
  image.aspect = aspectForFormat(format);
  VkImageViewCreateInfo view = vkRecord<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = image.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {image.aspect, 0, 1, 0, 1};
  if (vkCreateImageView(vkDevice.device, &view, nullptr, &image.view) != VK_SUCCESS || !image.view) {
    image.view = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

int transitionImageLayout(GpuImage& image, VkImageLayout newLayout, VkAccessFlags newAccess,
                          VkPipelineStageFlags newStage, GpuQueue* queue, CommandRecorder& recorder) {
  ImageLayoutState& state = image.state;
  VkImageMemoryBarrier barrier = vkRecord<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.oldLayout = state.layout;
  barrier.newLayout = newLayout;
  barrier.srcAccessMask = state.access;
  barrier.dstAccessMask = newAccess;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image.image;
  barrier.subresourceRange = {image.aspect, 0, 1, 0, 1};
  // An image without a queue yet adopts the target, so its first transition takes the
  // single-barrier path.
  if (!state.queue) state.queue = queue;
  commandBufferForQueue(recorder, state.queue);
  if (state.queue == queue || state.queue->familyIndex == queue->familyIndex) {
    if (recorder.current)
      vkCmdPipelineBarrier(recorder.current, state.stage, newStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  } else {
    barrier.srcQueueFamilyIndex = state.queue->familyIndex;
    barrier.dstQueueFamilyIndex = queue->familyIndex;
    // Vulkan wants an ownership transfer recorded twice, with the same layouts and family indices:
    // a release on the old queue, then an acquire on the new one. Access masks that have no
    // meaning on one side are zeroed.
    VkImageMemoryBarrier release = barrier;
    release.dstAccessMask = 0;
    if (recorder.current)
      vkCmdPipelineBarrier(recorder.current, state.stage, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &release);
    commandBufferForQueue(recorder, queue);
    VkImageMemoryBarrier acquire = barrier;
    acquire.srcAccessMask = 0;
    if (recorder.current)
      vkCmdPipelineBarrier(recorder.current, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, newStage, 0, 0, nullptr, 0, nullptr,
                           1, &acquire);
  }
  // Must come last, since the barriers above read the old stage and queue through this same
  // reference.
  state = {newLayout, newAccess, newStage, queue};
  return 0;
}

}  // namespace qv
