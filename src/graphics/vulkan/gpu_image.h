#pragma once
// One GPU image with its view and the state after its last barrier. Textures, canvas
// images and the swapchain's images share the record; swapchain images own no memory.

#include <cstdint>

#include "graphics/vulkan/vulkan.h"

namespace qv {

struct Allocation;
struct GpuQueue;

struct ImageLayoutState {
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkAccessFlags access = 0;
  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  GpuQueue* queue = nullptr;
};

struct GpuImage {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t aspect = 0;
  Allocation* allocation = nullptr;
  ImageLayoutState state;
};

// Destroys the view, then the image with its memory when it owns an allocation; the record
// is empty afterwards. Swapchain images (no allocation) keep their VkImage to the swapchain.
void destroyCanvasImage(GpuImage& image);

// Aspect of an image of `format`: depth, depth and stencil for the device's chosen depth
// formats, else colour.
std::uint32_t aspectForFormat(VkFormat format);

// Sets the image's aspect for `format` and makes its 2D view of the whole image; false
// (view left null) when Vulkan refuses it.
bool createImageView2D(GpuImage& image, VkFormat format);

struct CommandRecorder;

// The image barrier of textures and canvases: from the state after the image's last
// barrier to the new layout, access and stages, handing the image to `queue` (a release
// and an acquire across families). Always 0.
int transitionImageLayout(GpuImage& image, VkImageLayout newLayout, VkAccessFlags newAccess,
                          VkPipelineStageFlags newStage, GpuQueue* queue, CommandRecorder& recorder);

}  // namespace qv
