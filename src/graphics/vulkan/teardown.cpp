#include "graphics/vulkan/device.h"
#include "graphics/vulkan/instance.h"
#include "graphics/vulkan/render_pass.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/swapchain.h"

namespace qv {

// The reverse of set-up, children before parents, acting only on what exists: after a
// failed set-up there may be only an instance, or an instance and a surface.
void shutdownGraphics() {
  if (vkDevice.device) {
    // Every submitted command buffer finishes and its kept-alive objects are released.
    if (!submission.timelineSemaphores.empty()) finishPendingWork();
    vkDeviceWaitIdle(vkDevice.device);

    // Once they exist, in this order: the built-in meshes, the sampler cache, and the
    // pipeline cache (written to its file, then destroyed).

    destroyRenderPasses();
    releaseDisplayTargets();

    // Once they exist, in this order: the uniform and vertex upload ring pools, the
    // descriptor layouts with their update templates, the descriptor pools.

    for (auto& queue : vkDevice.queues) destroyCommandPools(queue.get());
    destroyTimelineSemaphores();
    vkDevice.allocator.reset();
    vkDestroyDevice(vkDevice.device, nullptr);
  }
  if (vkInstance.instance && displayTargets.surface)
    vkDestroySurfaceKHR(vkInstance.instance, displayTargets.surface, nullptr);
  destroyVulkanInstance();
  // Nothing of the renderer is left: a later set-up in the same process starts afresh.
  vkDevice = GraphicsDevice{};
  displayTargets = DisplayTargets{};
}

}  // namespace qv
