#pragma once
// Render passes built from a two-part description and shared by every target and pipeline
// with the same description. The key fixes compatibility (attachments, formats, samples);
// the subkey how targets are used across frames (frame count, colour layouts).

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "graphics/vulkan/vulkan.h"

namespace qv {

struct RenderPassKey {
  std::uint8_t colourCount = 0;
  std::uint8_t depth = 0;
  std::uint8_t stencil = 0;
  std::int32_t colourFormat = 0;
  std::int32_t samples = 1;
  auto operator<=>(const RenderPassKey&) const = default;
};

struct RenderPassSubkey {
  std::uint32_t frameCount = 0;
  std::int32_t initialLayout = 0;
  std::int32_t finalLayout = 0;
  auto operator<=>(const RenderPassSubkey&) const = default;
};

// The one layout a depth attachment lives in: the render pass starts and ends in it, so
// whoever creates a depth image must transition it to exactly this layout.
constexpr VkImageLayout kDepthAttachmentLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

// Lock order: renderPassCacheMutex is held for a whole lookup, creation included, and
// nothing else is taken under it.
extern std::mutex renderPassCacheMutex;
extern std::map<RenderPassKey, std::map<RenderPassSubkey, VkRenderPass>> renderPassCache;

// The cached render pass, created on first request; null when it cannot be made (not cached).
VkRenderPass getRenderPass(const RenderPassKey& key, const RenderPassSubkey& subkey);

// What createRenderPass hands to vkCreateRenderPass, separated so it can be checked
// without a device. depthFormat is the device's chosen format for the key's depth kind.
struct RenderPassDescription {
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkAttachmentReference> colourReferences;
  bool hasDepth = false;
  VkAttachmentReference depthReference{};
  VkSubpassDependency dependency{};
};
bool describeRenderPass(const RenderPassKey& key, const RenderPassSubkey& subkey, VkFormat depthFormat,
                        RenderPassDescription& out);

VkRenderPass createRenderPass(const RenderPassKey& key, const RenderPassSubkey& subkey);

// Shutdown: destroys every cached render pass and empties the cache.
void destroyRenderPasses();

}  // namespace qv
