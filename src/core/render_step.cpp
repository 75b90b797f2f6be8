#include "core/render_step.h"

#include "core/frame_hooks.h"
#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/upscale_pass.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/swapchain.h"

namespace qv {

bool runRenderStep() {
  // Without a renderer (loop tests) the step still runs the draw hooks.
  if (!vkDevice.device || !windowCanvas.graphics) {
    runDrawHooks();
    return true;
  }
  DisplayTargets& targets = displayTargets;
  // No swapchain (a minimised window): nothing is drawn until one can be made.
  if (!targets.swapchain && recreateSwapchain() != kSwapchainDone) return true;
  Canvas& window = windowCanvas;
  const std::uint32_t slot = window.frameIndex;
  retireSubmitTicket(window.tickets[slot]);
  commandBufferForQueue(*window.graphics, vkDevice.graphicsQueue);
  commandBufferForQueue(*window.upload, vkDevice.graphicsQueue);

  const FrameOutcome acquired = acquireSwapchainImage(slot);
  if (acquired == FrameOutcome::Fatal) return false;
  if (acquired == FrameOutcome::Skip) return true;

  if (VkCommandBuffer commands = window.commands()) {
    VkRenderPassBeginInfo begin = vkRecord<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = targets.screenRenderPass;
    begin.framebuffer = targets.framebuffers[targets.imageIndex];
    begin.renderArea = targets.renderArea;
    begin.clearValueCount = std::uint32_t(window.clearValues.size());
    begin.pClearValues = window.clearValues.data();
    vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
  }
  resetCanvasState(window, targets.renderArea);
  if (gameCanvas) beginCanvas(gameCanvas);
  closeCanvasStack();
  runDrawHooks();
  // What a script pushed and did not pop is closed here.
  closeCanvasStack();
  if (gameCanvas) {
    if (--gameCanvas->pushCount == 0) endCanvas(gameCanvas);
    drawUpscalePass();
  }
  if (VkCommandBuffer commands = window.commands()) vkCmdEndRenderPass(commands);

  recycleUploadRing(window.uniformRings[slot], *window.upload, *window.graphics);
  recycleUploadRing(window.vertexRings[slot], *window.upload, *window.graphics);
  // The uploads may go with another thread's submission; the drawing goes with the frame's
  // own, which waits for the image (the ring buffers are the drawing's to hand back).
  queueCommandBuffer(*window.upload);
  submitWindowFrame(*window.graphics, window.tickets[slot], targets.imageAvailable[slot],
                    acquiredImageRenderFinished());
  if (presentSwapchainImage() == FrameOutcome::Fatal) return false;

  window.lastFrameIndex = slot;
  window.frameIndex = slot + 1 == window.frameCount ? 0 : slot + 1;
  window.graphics = &window.graphicsRecorders[window.frameIndex];
  window.upload = &window.uploadRecorders[window.frameIndex];
  return true;
}

}  // namespace qv
