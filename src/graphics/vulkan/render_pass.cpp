/*
 * Turns a key and subkey into a Vulkan render pass and keeps one per distinct pair. A request
 * enters at getRenderPass, which searches the two-level map and on a miss calls createRenderPass;
 * that picks the depth format, has describeRenderPass fill in plain data and passes it to the
 * driver. A refused description or a driver error comes back as a null handle and is not stored.
 * The vkDevice handle and formats must be set before the first request, and destroyRenderPasses
 * must run while the device still exists.
 */
#include "graphics/vulkan/render_pass.h"

#include <vector>

#include "graphics/vulkan/device.h"

namespace qv {

std::mutex renderPassCacheMutex;
std::map<RenderPassKey, std::map<RenderPassSubkey, VkRenderPass>> renderPassCache;

// Makes no Vulkan calls: the result depends on the arguments alone. frameCount is checked but not
// written into the description, so frame counts 2 and 3 give equal descriptions, though
// getRenderPass caches them as two passes.
bool describeRenderPass(const RenderPassKey& key, const RenderPassSubkey& subkey, VkFormat depthFormat,
                        RenderPassDescription& out) {
  // Reset first, so a reused `out` carries no attachments over, and a refused call leaves it
  // empty.
  out = RenderPassDescription{};
  // One frame in flight is never asked for: targets are always double or triple buffered.
  if (subkey.frameCount < 2) return false;
  const auto samples = static_cast<VkSampleCountFlagBits>(key.samples);
  for (std::uint32_t i = 0; i < key.colourCount; ++i) {
    VkAttachmentDescription colour{};
    colour.format = static_cast<VkFormat>(key.colourFormat);
    colour.samples = samples;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = static_cast<VkImageLayout>(subkey.initialLayout);
    colour.finalLayout = static_cast<VkImageLayout>(subkey.finalLayout);
    out.attachments.push_back(colour);
    // The reference holds the attachment's position in the list, so colours must be pushed first,
    // in order from 0.
    out.colourReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
  }
  if (key.depth || key.stencil) {
    VkAttachmentDescription depth{};
    depth.format = depthFormat;
    depth.samples = samples;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    depth.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    depth.initialLayout = kDepthAttachmentLayout;
    depth.finalLayout = kDepthAttachmentLayout;
    out.attachments.push_back(depth);
    out.hasDepth = true;
    // Depth is pushed after the colours, so its index equals colourCount: with two colours at 0
    // and 1, depth is 2.
    out.depthReference = {key.colourCount, kDepthAttachmentLayout};
  }
  VkSubpassDependency& dependency = out.dependency;
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.srcAccessMask = 0;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  // A stencil-only key is treated like depth: the attachment is cleared, so its writes
  // need the same ordering.
  if (key.depth || key.stencil) {
    dependency.srcStageMask |= VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.dstStageMask |= VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.dstAccessMask |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  }
  return true;
}

VkRenderPass createRenderPass(const RenderPassKey& key, const RenderPassSubkey& subkey) {
  RenderPassDescription description;
  // Stencil decides: a key with both depth and stencil gets the combined format. A key with
  // neither also picks depthFormat here, but describeRenderPass then ignores it.
  VkFormat depthFormat = key.stencil ? vkDevice.depthStencilFormat : vkDevice.depthFormat;
  if (!describeRenderPass(key, subkey, depthFormat, description)) return VK_NULL_HANDLE;
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = std::uint32_t(description.colourReferences.size());
  subpass.pColorAttachments = description.colourReferences.empty() ? nullptr : description.colourReferences.data();
  subpass.pDepthStencilAttachment = description.hasDepth ? &description.depthReference : nullptr;
  VkRenderPassCreateInfo info = vkRecord<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  info.attachmentCount = std::uint32_t(description.attachments.size());
  // `info` and `subpass` point into `description` and its vectors, so these locals must stay alive
  // and unchanged until vkCreateRenderPass returns.
  info.pAttachments = description.attachments.data();
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &description.dependency;
  VkRenderPass pass = VK_NULL_HANDLE;
  if (vkCreateRenderPass(vkDevice.device, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
  return pass;
}

VkRenderPass getRenderPass(const RenderPassKey& key, const RenderPassSubkey& subkey) {
  std::lock_guard lock(renderPassCacheMutex);
  // Looked up with find, not operator[], so a failed creation leaves no empty inner map or null
  // pass behind.
  auto outer = renderPassCache.find(key);
  if (outer != renderPassCache.end()) {
    auto inner = outer->second.find(subkey);
    if (inner != outer->second.end()) return inner->second;
  }
  VkRenderPass pass = createRenderPass(key, subkey);
  if (pass) renderPassCache[key][subkey] = pass;
  return pass;
}

void destroyRenderPasses() {
  std::lock_guard lock(renderPassCacheMutex);
  for (auto& [key, passes] : renderPassCache)
    for (auto& [subkey, pass] : passes) vkDestroyRenderPass(vkDevice.device, pass, nullptr);
  // Handles given out earlier are dead now; emptying the map keeps a later getRenderPass from
  // returning one.
  renderPassCache.clear();
}

}  // namespace qv
