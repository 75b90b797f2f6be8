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

}  // namespace qv
