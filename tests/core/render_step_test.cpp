// The window's frame when another thread submits at the worst moments: right after each
// recorder the frame queues, as a loader thread's synchronous upload (on a device that
// stages its uploads) submits everything pending, and another thread's graphics work is
// queued ahead of the frame's drawing. The drawing into the acquired image must still wait
// for that image, not the work queued before it, and the frame's ring memory must stay the frame's until the
// drawing that reads it has run.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/frame_hooks.h"
#include "core/render_step.h"
#include "graphics/canvas.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/swapchain.h"
#include "graphics/vulkan/upload_ring.h"
#include "support/vulkan_display.h"

namespace {

// Runs as the test switch after every queueing: another submission takes what is pending.
void submitEverythingPending() { qv::finishPendingWork(); }

// Another thread's graphics work (a loader's texture upload on a device without a transfer
// family), queued after a submission took everything and before the frame's drawing is
// queued: the frame then submits it too, ahead of the drawing. A frame whose image wait went
// on the first graphics batch pending would give it to this work, and one without such
// work pending cannot tell where its wait went.
qv::CommandRecorder foreignWork;
bool queueingForeignWork = false;

void submitEverythingAndQueueForeignWork() {
  if (queueingForeignWork) return;
  submitEverythingPending();
  queueingForeignWork = true;
  qv::commandBufferForQueue(foreignWork, qv::vkDevice.graphicsQueue);
  if (foreignWork.current != VK_NULL_HANDLE) qv::queueCommandBuffer(foreignWork);
  queueingForeignWork = false;
}

class RenderStep : public qvtest::GraphicsTest {
 protected:
  void TearDown() override {
    qv::afterQueueingCommandBuffer = nullptr;
    qv::finishPendingWork();
    GraphicsTest::TearDown();
  }
};

// The command buffers that began the window's render pass and are still to be submitted,
// and for each such submission whether it waited for an image-available semaphore (pools
// hand the same command buffers out again frame after frame).
std::vector<VkCommandBuffer> unsubmittedPasses;
std::vector<bool> passSubmitWaitedForImage;
PFN_vkCmdBeginRenderPass realBeginRenderPass;
PFN_vkQueueSubmit realQueueSubmit;

void noteBeginRenderPass(VkCommandBuffer buffer, const VkRenderPassBeginInfo* begin, VkSubpassContents contents) {
  if (begin->renderPass == qv::displayTargets.screenRenderPass) unsubmittedPasses.push_back(buffer);
  realBeginRenderPass(buffer, begin, contents);
}

VkResult noteSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* infos, VkFence fence) {
  const auto& available = qv::displayTargets.imageAvailable;
  for (std::uint32_t i = 0; i < count; ++i) {
    const VkSubmitInfo& info = infos[i];
    bool waitsForImage = false;
    for (std::uint32_t w = 0; w < info.waitSemaphoreCount; ++w)
      waitsForImage = waitsForImage ||
                      std::find(available.begin(), available.end(), info.pWaitSemaphores[w]) != available.end();
    for (std::uint32_t b = 0; b < info.commandBufferCount; ++b) {
      auto pass = std::find(unsubmittedPasses.begin(), unsubmittedPasses.end(), info.pCommandBuffers[b]);
      if (pass == unsubmittedPasses.end()) continue;
      unsubmittedPasses.erase(pass);
      passSubmitWaitedForImage.push_back(waitsForImage);
    }
  }
  return realQueueSubmit(queue, count, infos, fence);
}

TEST_F(RenderStep, TheDrawingWaitsForItsImageWhateverIsSubmittedBetweenTheQueueings) {
  ASSERT_EQ(initGraphics(), "");
  unsubmittedPasses.clear();
  passSubmitWaitedForImage.clear();
  realBeginRenderPass = vkCmdBeginRenderPass;
  realQueueSubmit = vkQueueSubmit;
  vkCmdBeginRenderPass = &noteBeginRenderPass;
  vkQueueSubmit = &noteSubmit;
  qv::afterQueueingCommandBuffer = &submitEverythingAndQueueForeignWork;
  // Every frame slot once, and one more.
  constexpr std::uint32_t kFrames = qv::kFramesInFlight + 1;
  for (std::uint32_t frame = 0; frame < kFrames; ++frame) EXPECT_TRUE(qv::runRenderStep());
  qv::afterQueueingCommandBuffer = nullptr;
  vkCmdBeginRenderPass = realBeginRenderPass;
  vkQueueSubmit = realQueueSubmit;
  EXPECT_TRUE(unsubmittedPasses.empty());
  EXPECT_EQ(passSubmitWaitedForImage, std::vector<bool>(kFrames, true))
      << "the window's drawing went out without waiting for its image";
}

// The frame's vertex and uniform buffers, taken by a draw hook as the window's draws take
// them, and whether any was back in its pool while the frame's drawing was still to come.
struct FrameRings {
  std::vector<VkBuffer> buffers;
  bool frameSubmitted = false;
  bool backTooEarly = false;
} rings;

bool inPool(qv::UploadRingPool& pool, VkBuffer buffer) {
  std::lock_guard lock(pool.mutex);
  for (const auto& [size, list] : pool.free)
    for (const qv::PooledBuffer& pooled : list)
      if (pooled.buffer.buffer == buffer) return true;
  return false;
}

bool anyFrameRingInPool() {
  for (VkBuffer buffer : rings.buffers)
    if (inPool(qv::uploadRings.vertex, buffer) || inPool(qv::uploadRings.uniform, buffer)) return true;
  return false;
}

TEST_F(RenderStep, TheFramesRingBuffersGoBackOnlyWithTheDrawingThatReadsThem) {
  ASSERT_EQ(initGraphics(), "");
  rings = {};
  qv::addDrawHook({[] {
                     qv::Canvas& window = qv::windowCanvas;
                     for (qv::UploadRing* ring : {&window.vertexRings[window.frameIndex],
                                                  &window.uniformRings[window.frameIndex]}) {
                       VkBuffer buffer = VK_NULL_HANDLE;
                       VkDeviceSize offset = 0;
                       ASSERT_NE(qv::allocateUpload(*ring, *window.upload, 64, &buffer, &offset), nullptr);
                       rings.buffers.push_back(buffer);
                     }
                   },
                   0});
  qv::afterQueueingCommandBuffer = [] {
    submitEverythingPending();
    if (!rings.frameSubmitted && anyFrameRingInPool()) rings.backTooEarly = true;
  };
  const std::uint32_t slot = qv::windowCanvas.frameIndex;
  EXPECT_TRUE(qv::runRenderStep());
  rings.frameSubmitted = true;
  qv::afterQueueingCommandBuffer = nullptr;
  qv::drawHooks().pop_back();
  ASSERT_EQ(rings.buffers.size(), 2u);
  EXPECT_FALSE(rings.backTooEarly) << "a submission between the frame's uploads and its drawing gave its rings back";
  // They do go back, with the frame's own ticket.
  EXPECT_FALSE(anyFrameRingInPool());
  qv::retireSubmitTicket(qv::windowCanvas.tickets[slot]);
  EXPECT_TRUE(inPool(qv::uploadRings.vertex, rings.buffers[0]));
  EXPECT_TRUE(inPool(qv::uploadRings.uniform, rings.buffers[1]));
}

}  // namespace
