/*
 * Builds the window's swapchain with a view and framebuffer per image, and acquires and presents
 * its images around each drawn frame. Nearly every function works on the one displayTargets
 * record: acquiring writes imageIndex, and presenting uses it to pick the image and its semaphore.
 * A resize, or a result saying the surface has changed, leads to a rebuild that waits for the GPU,
 * destroys the old targets and creates new ones. Teardown expects the device to be idle already,
 * because the destroy functions do not wait.
 */
#include "graphics/vulkan/swapchain.h"

#include <algorithm>

#include "core/log.h"
#include "core/quit_request.h"
#include "core/window_record.h"
#include "graphics/canvas.h"
#include "graphics/game_size.h"
#include "resources/resource_loading.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"

namespace qv {

DisplayTargets displayTargets;

// The low 32 bits are the width and the high 32 bits the height, so 0x0000043800000780 gives 1920
// x 1080. One atomic load thus yields a pair that belongs together.
WindowSize unpackWindowSize(std::uint64_t packed) {
  return {std::uint32_t(packed & 0xFFFFFFFFu), std::uint32_t(packed >> 32)};
}

WindowSize chooseSwapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities, WindowSize window) {
  // A current extent of 0xFFFFFFFF means the surface takes its size from the swapchain; any other
  // value is the size the swapchain has to match, whatever the window record says.
  if (capabilities.currentExtent.width != 0xFFFFFFFFu)
    return {capabilities.currentExtent.width, capabilities.currentExtent.height};
  // Each side is clamped on its own: a 5000 x 600 window with a maximum of 4096 x 4096 gives 4096
  // x 600.
  return {std::clamp(window.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
          std::clamp(window.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

std::uint32_t chooseSwapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities) {
  std::uint32_t count = std::max(kFramesInFlight, capabilities.minImageCount);
  // A maximum of 0 means the surface sets no upper limit. With three frames in flight, a minimum
  // of 2 gives 3 images and a minimum of 4 gives 4, while a maximum of 2 brings the count down to
  // 2.
  if (capabilities.maxImageCount != 0) count = std::min(count, capabilities.maxImageCount);
  return count;
}

// The order of the list is the preference: opaque comes first, so the desktop does not show
// through the window where the surface supports it.
VkCompositeAlphaFlagBitsKHR chooseCompositeAlpha(VkCompositeAlphaFlagsKHR supported) {
  for (VkCompositeAlphaFlagBitsKHR mode :
       {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
        VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
    if (supported & mode) return mode;
  return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
}

int createSwapchain() {
  DisplayTargets& targets = displayTargets;
  VkSurfaceCapabilitiesKHR capabilities;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vkDevice.physicalDevice, targets.surface, &capabilities) != VK_SUCCESS)
    return kSwapchainNoCapabilities;
  const WindowSize window = unpackWindowSize(resizedSize.load());
  // Noted before anything can fail, so presentSwapchainImage compares later resizes with the size
  // this attempt was based on.
  targets.notedWindowSize = window;
  targets.extent = chooseSwapchainExtent(capabilities, window);
  // Vulkan forbids a swapchain with a zero side, which some platforms report for a minimised
  // window. Nothing has been created yet, so there is nothing to undo.
  if (targets.extent.width == 0 || targets.extent.height == 0) return kSwapchainZeroExtent;

  noteDisplaySize(std::int32_t(targets.extent.width), std::int32_t(targets.extent.height),
                  std::int32_t(window.width), std::int32_t(window.height));
  setWindowCanvasExtent(targets.extent.width, targets.extent.height);

  targets.renderArea = {{0, 0}, {targets.extent.width, targets.extent.height}};

  VkSwapchainCreateInfoKHR info = vkRecord<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  info.surface = targets.surface;
  info.minImageCount = chooseSwapchainImageCount(capabilities);
  info.imageFormat = targets.surfaceFormat.format;
  info.imageColorSpace = targets.surfaceFormat.colorSpace;
  info.imageExtent = targets.renderArea.extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Declared outside the branch because info keeps a pointer to it until vkCreateSwapchainKHR has
  // run.
  const std::uint32_t families[] = {vkDevice.graphicsQueue->familyIndex, vkDevice.presentQueue->familyIndex};
  if (vkDevice.graphicsQueue == vkDevice.presentQueue) {
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  } else {
    // Concurrent sharing lets the present queue's family use an image the graphics family drew
    // without an ownership transfer between them.
    info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
    info.queueFamilyIndexCount = 2;
    info.pQueueFamilyIndices = families;
  }
  info.preTransform = capabilities.currentTransform;
  info.compositeAlpha = chooseCompositeAlpha(capabilities.supportedCompositeAlpha);
  info.presentMode = targets.presentMode;
  info.clipped = VK_TRUE;
  if (vkCreateSwapchainKHR(vkDevice.device, &info, nullptr, &targets.swapchain) != VK_SUCCESS) {
    targets.swapchain = VK_NULL_HANDLE;
    return kSwapchainCreateFailed;
  }

  // The driver may create more images than minImageCount asked for, so everything below is sized
  // by the count it reports.
  std::uint32_t count = 0;
  vkGetSwapchainImagesKHR(vkDevice.device, targets.swapchain, &count, nullptr);
  std::vector<VkImage> images(count);
  if (count) vkGetSwapchainImagesKHR(vkDevice.device, targets.swapchain, &count, images.data());
  images.resize(count);
  targets.imageCount = count;
  VkSemaphoreCreateInfo binary = vkRecord<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  // Only the missing semaphores are made: with 3 in the list, a 4-image swapchain adds one, and a
  // later 3-image swapchain adds none and removes none.
  while (targets.renderFinished.size() < count) {
    VkSemaphore made = VK_NULL_HANDLE;
    if (vkCreateSemaphore(vkDevice.device, &binary, nullptr, &made) != VK_SUCCESS) {
      destroySwapchainTargets();
      return kSwapchainTargetsFailed;
    }
    targets.renderFinished.push_back(made);
  }

  for (VkImage image : images) {
    GpuImage target;
    target.image = image;
    if (!createImageView2D(target, targets.surfaceFormat.format)) {
      destroySwapchainTargets();
      return kSwapchainTargetsFailed;
    }
    // Stored before the framebuffer is made, so that destroySwapchainTargets finds the view if
    // that step fails. Both lists follow the order of the swapchain's images, so imageIndex fits
    // either.
    targets.swapchainImages.push_back(target);
    VkFramebufferCreateInfo framebuffer = vkRecord<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    framebuffer.renderPass = targets.screenRenderPass;
    framebuffer.attachmentCount = 1;
    framebuffer.pAttachments = &target.view;
    framebuffer.width = targets.extent.width;
    framebuffer.height = targets.extent.height;
    framebuffer.layers = 1;
    VkFramebuffer made = VK_NULL_HANDLE;
    if (vkCreateFramebuffer(vkDevice.device, &framebuffer, nullptr, &made) != VK_SUCCESS || !made) {
      destroySwapchainTargets();
      return kSwapchainTargetsFailed;
    }
    targets.framebuffers.push_back(made);
  }
  return kSwapchainDone;
}

int recreateSwapchain() {
  if (displayTargets.swapchain) {
    // Called before the lock is taken, since submitting needs submitMutex too and a std::mutex
    // cannot be locked twice by one thread. The idle wait afterwards also covers queue work that
    // no ticket tracks.
    finishPendingWork();
    // The idle wait uses every queue of the device, so it needs the lock that every other
    // use of a queue takes: a loader thread may be submitting an upload meanwhile.
    std::lock_guard lock(submitMutex);
    vkDeviceWaitIdle(vkDevice.device);
  }
  // The old swapchain goes first because a surface cannot serve two live swapchains at once.
  destroySwapchainTargets();
  return createSwapchain();
}

void destroySwapchainTargets() {
  DisplayTargets& targets = displayTargets;
  // Without a swapchain there are no views or framebuffers either, so a repeated call, or one
  // after a failed creation, does nothing.
  if (!targets.swapchain) return;
  for (GpuImage& image : targets.swapchainImages) {
    if (image.view) vkDestroyImageView(vkDevice.device, image.view, nullptr);
    // Images obtained from the swapchain are owned by it and go with vkDestroySwapchainKHR; only
    // an image with its own allocation is destroyed here.
    if (image.allocation) vkDevice.allocator->destroyImage(image.image, image.allocation);
  }
  for (VkFramebuffer framebuffer : targets.framebuffers) vkDestroyFramebuffer(vkDevice.device, framebuffer, nullptr);
  vkDestroySwapchainKHR(vkDevice.device, targets.swapchain, nullptr);
  targets.swapchain = VK_NULL_HANDLE;
  targets.swapchainImages.clear();
  targets.framebuffers.clear();
}

void releaseDisplayTargets() {
  DisplayTargets& targets = displayTargets;
  releaseWindowCanvas();
  for (VkSemaphore& semaphore : targets.imageAvailable) {
    if (semaphore) vkDestroySemaphore(vkDevice.device, semaphore, nullptr);
    semaphore = VK_NULL_HANDLE;
  }
  for (VkSemaphore semaphore : targets.renderFinished)
    if (semaphore) vkDestroySemaphore(vkDevice.device, semaphore, nullptr);
  targets.renderFinished.clear();
  if (gameCanvas) {
    releaseCanvas(gameCanvas);
    gameCanvas = nullptr;
  }
  if (resourcesOnline.load()) holdUpscaleMaterial(nullptr);
  destroySwapchainTargets();
}

FrameOutcome acquireSwapchainImage(std::uint32_t slot) {
  DisplayTargets& targets = displayTargets;
  VkResult result = vkAcquireNextImageKHR(vkDevice.device, targets.swapchain, UINT64_MAX, targets.imageAvailable[slot],
                                          VK_NULL_HANDLE, &targets.imageIndex);
  // An out-of-date acquire hands out no image and leaves the semaphore unsignalled, so the second
  // try can use the same slot's semaphore. That try is the last: a second out-of-date result ends
  // as Fatal.
  if (result == VK_ERROR_OUT_OF_DATE_KHR) {
    if (recreateSwapchain() != kSwapchainDone) return FrameOutcome::Skip;
    result = vkAcquireNextImageKHR(vkDevice.device, targets.swapchain, UINT64_MAX, targets.imageAvailable[slot],
                                   VK_NULL_HANDLE, &targets.imageIndex);
  }
  // A suboptimal acquire still delivers an image and signals the semaphore, so the frame has to be
  // drawn; any rebuild is left to the present step.
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) return FrameOutcome::Go;
  logError("panic S");
  requestQuit();
  return FrameOutcome::Fatal;
}

FrameOutcome presentSwapchainImage() {
  DisplayTargets& targets = displayTargets;
  VkResult result;
  {
    std::lock_guard lock(submitMutex);
    // After a failed submission the render-finished semaphore will never be signalled:
    // presenting would wait on it forever. The game is already ending.
    if (submission.submitFailed) return FrameOutcome::Fatal;
    VkPresentInfoKHR info = vkRecord<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &targets.renderFinished[targets.imageIndex];
    info.swapchainCount = 1;
    info.pSwapchains = &targets.swapchain;
    info.pImageIndices = &targets.imageIndex;
    result = vkQueuePresentKHR(vkDevice.presentQueue->queue, &info);
  }
  // The lock has been released by now, which the rebuilds below depend on: recreateSwapchain takes
  // submitMutex itself.
  const WindowSize size = unpackWindowSize(resizedSize.load());
  // Both comparisons matter. If the surface dictates 1600 x 1200 while the window record says 800
  // x 600, the size never equals the extent, but it equals the noted size, so the swapchain is not
  // rebuilt every frame.
  if (!(size == targets.notedWindowSize) && !(size == targets.extent)) {
    recreateSwapchain();
  } else if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    recreateSwapchain();
  } else if (result != VK_SUCCESS) {
    logError("panic E");
    requestQuit();
    return FrameOutcome::Fatal;
  } else if (!(size == targets.notedWindowSize)) {
    // Reached when the window has changed to the size the swapchain already has: the images still
    // fit, so only the records are updated. A zero side is noted but not passed on as a display
    // size.
    targets.notedWindowSize = size;
    if (size.width != 0 && size.height != 0)
      noteDisplaySize(std::int32_t(size.width), std::int32_t(size.height), std::int32_t(size.width),
                      std::int32_t(size.height));
  }
  return FrameOutcome::Go;
}

}  // namespace qv
