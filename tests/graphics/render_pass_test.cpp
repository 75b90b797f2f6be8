/*
 * Checks how a render pass key and subkey become a Vulkan render pass. The first test needs no
 * device: it fills one description from several keys and reads its attachments, references and
 * dependency. The second creates passes on a device and shows that the cache gives the same pass
 * for the same pair and keeps nothing for a refused one.
 */
#include "graphics/vulkan/render_pass.h"

#include <gtest/gtest.h>

#include "graphics/vulkan/device.h"
#include "support/vulkan_display.h"

namespace {

constexpr std::int32_t kColour = VK_FORMAT_R32G32B32A32_SFLOAT;
const qv::RenderPassSubkey kCanvasFrames{3, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};

TEST(RenderPassKeys, Descriptions) {
  // Reused for all the keys, so the shrinking attachment list below also shows that each call
  // starts afresh.
  qv::RenderPassDescription d;
  // One frame in flight is refused for any key.
  EXPECT_FALSE(qv::describeRenderPass({1, 0, 0, kColour, 1}, {1, 0, 0}, VK_FORMAT_D32_SFLOAT, d));

  // The first two key fields switch colour and depth on: {1, 0} gives one attachment, {1, 1} adds
  // depth as number 1, and {0, 1} leaves depth alone as number 0.
  ASSERT_TRUE(qv::describeRenderPass({1, 0, 0, kColour, 1}, kCanvasFrames, VK_FORMAT_D32_SFLOAT, d));
  ASSERT_EQ(d.attachments.size(), 1u);
  EXPECT_EQ(d.attachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
  EXPECT_EQ(d.attachments[0].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
  EXPECT_FALSE(d.hasDepth);
  EXPECT_EQ(d.dependency.dstAccessMask, VkAccessFlags(VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));

  ASSERT_TRUE(qv::describeRenderPass({1, 1, 0, kColour, 1}, kCanvasFrames, VK_FORMAT_D32_SFLOAT, d));
  ASSERT_EQ(d.attachments.size(), 2u);
  EXPECT_EQ(d.depthReference.attachment, 1u);
  EXPECT_EQ(d.attachments[1].format, VK_FORMAT_D32_SFLOAT);
  // One layout for the depth attachment, before, during and after the pass: the layout a
  // depth image's creator must transition to.
  EXPECT_EQ(d.attachments[1].initialLayout, qv::kDepthAttachmentLayout);
  EXPECT_EQ(d.attachments[1].finalLayout, qv::kDepthAttachmentLayout);
  EXPECT_EQ(d.depthReference.layout, qv::kDepthAttachmentLayout);
  EXPECT_TRUE(d.dependency.srcStageMask & VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
  EXPECT_TRUE(d.dependency.dstAccessMask & VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);

  // Depth alone: the depth reference is number 0 and there is no colour reference.
  ASSERT_TRUE(qv::describeRenderPass({0, 1, 0, kColour, 1}, kCanvasFrames, VK_FORMAT_D32_SFLOAT, d));
  EXPECT_EQ(d.attachments.size(), 1u);
  EXPECT_TRUE(d.colourReferences.empty());
  EXPECT_EQ(d.depthReference.attachment, 0u);

  // Keys that differ only in depth, or only in the frame count, must not compare as equal, or two
  // different passes would share a cache entry.
  EXPECT_LT((qv::RenderPassKey{1, 0, 0, kColour, 1}), (qv::RenderPassKey{1, 1, 0, kColour, 1}));
  EXPECT_LT((qv::RenderPassSubkey{2, 0, 0}), (qv::RenderPassSubkey{3, 0, 0}));
}

class RenderPassCache : public qvtest::GraphicsTest {};

TEST_F(RenderPassCache, OnePassPerDescription) {
  ASSERT_EQ(initGraphics(), "");
  const qv::RenderPassKey key{1, 1, 0, kColour, 1};
  VkRenderPass a = qv::getRenderPass(key, kCanvasFrames);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(qv::getRenderPass(key, kCanvasFrames), a);
  const qv::RenderPassSubkey twoFrames{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  // Only the frame count differs from the first request, and that alone has to give a separate
  // pass.
  VkRenderPass b = qv::getRenderPass(key, twoFrames);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(qv::getRenderPass(key, {1, 0, 0}), nullptr);
  EXPECT_EQ(qv::renderPassCache[key].size(), 2u);  // the refused one is not cached
}

}  // namespace
