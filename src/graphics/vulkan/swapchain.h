#pragma once
// What stands between the renderer and the window: the surface, the swapchain with its
// views and framebuffers, the screen render pass and the three frame slots.
//
// A frame slot's image-available semaphore is free again once the slot's last frame has
// retired (its submission waited on it). A render-finished semaphore is waited on by a
// present, and nothing says when a present has consumed it, except that the image it
// presented has been acquired again: so there is one per swapchain image, not per slot,
// signalled again only for a frame drawn into that image.

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/vulkan.h"

namespace qv {

constexpr std::uint32_t kFramesInFlight = 3;

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct DisplayTargets {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSurfaceFormatKHR surfaceFormat{};
  VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkRenderPass screenRenderPass = VK_NULL_HANDLE;  // belongs to the render-pass cache
  std::array<VkSemaphore, kFramesInFlight> imageAvailable{};
  // One per swapchain image (at least kFramesInFlight, made at set-up; a swapchain of more
  // images adds the rest). They live until shutdown.
  std::vector<VkSemaphore> renderFinished;
  std::vector<GpuImage> swapchainImages;
  std::vector<VkFramebuffer> framebuffers;
  std::uint32_t imageCount = 0;
  VkRect2D renderArea{};
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  WindowSize extent;
  WindowSize notedWindowSize;
  std::uint32_t imageIndex = 0;
};

extern DisplayTargets displayTargets;

// createSwapchain's codes.
enum SwapchainCode : int {
  kSwapchainDone = 0,
  kSwapchainZeroExtent = 1,
  kSwapchainNoCapabilities = 2,
  kSwapchainCreateFailed = 3,
  kSwapchainTargetsFailed = 4,
};

int createSwapchain();
// Waits for all submitted work, destroys the old targets and builds new ones.
int recreateSwapchain();
void destroySwapchainTargets();
// The frame semaphores and the swapchain (and, once they exist, the window canvas's frame
// bindings, the game canvas and the upscale material's reference).
void releaseDisplayTargets();

// The pure choices of createSwapchain.
WindowSize chooseSwapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities, WindowSize window);
std::uint32_t chooseSwapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities);
VkCompositeAlphaFlagBitsKHR chooseCompositeAlpha(VkCompositeAlphaFlagsKHR supported);
WindowSize unpackWindowSize(std::uint64_t packed);

// Acquire and present for the render step, with the rebuilds the surface asks for.
enum class FrameOutcome {
  Go,     // acquired / presented
  Skip,   // no image this step (no swapchain could be made); try again next step
  Fatal,  // logged ("panic S" / "panic E") and the quit requested; the game thread ends
};
FrameOutcome acquireSwapchainImage(std::uint32_t slot);
// Presents the acquired image, waiting on its render-finished semaphore.
FrameOutcome presentSwapchainImage();
// The semaphore that the frame drawn into the acquired image signals for its present.
inline VkSemaphore acquiredImageRenderFinished() { return displayTargets.renderFinished[displayTargets.imageIndex]; }

}  // namespace qv
