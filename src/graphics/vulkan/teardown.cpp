#include "graphics/canvas.h"
#include "graphics/game_size.h"
#include "graphics/lua_canvas.h"
#include "graphics/vulkan/builtin_meshes.h"
#include "graphics/vulkan/descriptor_cache.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/instance.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "graphics/vulkan/render_pass.h"
#include "graphics/vulkan/sampler_cache.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/swapchain.h"
#include "graphics/vulkan/upload_ring.h"

namespace qv {

// The reverse of set-up, children before parents, acting only on what exists: after a
// failed set-up there may be only an instance, or an instance and a surface.
void shutdownGraphics() {
  if (vkDevice.device) {
    // Script code that ran after the last frame (a Deactivated method, a call flushed at
    // the end, a finaliser while Lua closed) may have pushed canvases that no render step
    // ends any more. Their frames end here like any other, so their command buffers and
    // the uses they took (the canvas itself, its materials) come back with the wait below.
    // The canvases of handles Lua never finalised (made by a finaliser while it closed)
    // are released first, as their finalisers would have been.
    releaseRemainingCanvasHandles();
    closeCanvasStack();
    // Every submitted command buffer finishes and its kept-alive objects, descriptor sets
    // and ring buffers are released.
    if (!submission.timelineSemaphores.empty()) finishPendingWork();
    vkDeviceWaitIdle(vkDevice.device);
    // Some drivers (the software device among them) destroy pipelines that were used only
    // when their queue next runs: one empty submission per queue lets them go before the
    // device does.
    const VkSubmitInfo empty = vkRecord<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    for (auto& queue : vkDevice.queues) {
      vkQueueSubmit(queue->queue, 1, &empty, VK_NULL_HANDLE);
      vkQueueWaitIdle(queue->queue);
    }

    destroyBuiltinMeshes();
    destroySamplers();
    savePipelineCache();
    destroyRenderPasses();
    releaseDisplayTargets();
    destroyRingPool(uploadRings.uniform);
    destroyRingPool(uploadRings.vertex);
    destroyDescriptorLayouts();
    destroyDescriptorPools();
    for (auto& queue : vkDevice.queues) destroyCommandPools(queue.get());
    destroyTimelineSemaphores();
    // A cache whose file could not be written is still the device's child.
    destroyPipelineCache();
    vkDevice.allocator.reset();
    vkDestroyDevice(vkDevice.device, nullptr);
  }
  if (vkInstance.instance && displayTargets.surface)
    vkDestroySurfaceKHR(vkInstance.instance, displayTargets.surface, nullptr);
  destroyVulkanInstance();
  // Nothing of the renderer is left: a later set-up in the same process starts afresh.
  vkDevice = GraphicsDevice{};
  displayTargets = DisplayTargets{};
  resetGameSize();
}

}  // namespace qv
