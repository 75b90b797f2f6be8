#pragma once
// The floor of the idle-game benchmark: a minimal SDL and Vulkan program of its own that
// does what every rendered step of an idle game must do and nothing else: acquire a
// swapchain image of a 1280 x 720 window, clear it in one render pass, submit and present
// (first-in first-out, three frames in flight). No engine code.

#include <SDL.h>
#include <SDL_vulkan.h>
#include <volk.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "floor_device.h"
#include "floor_vulkan.h"

namespace floorbench {

// The window comes first and goes last: the instance is made for its surface.
struct FloorWindow {
  FloorWindow(const char* title, uint32_t width, uint32_t height) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail("SDL_InitSubSystem", SDL_GetError());
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, int(width), int(height),
                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (!window) fail("SDL_CreateWindow", SDL_GetError());
  }
  ~FloorWindow() {
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  FloorWindow(const FloorWindow&) = delete;
  FloorWindow& operator=(const FloorWindow&) = delete;

  static PFN_vkGetInstanceProcAddr loader() {
    return reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  }
  std::vector<const char*> instanceExtensions() const {
    unsigned count = 0;
    SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr);
    std::vector<const char*> extensions(count);
    SDL_Vulkan_GetInstanceExtensions(window, &count, extensions.data());
    return extensions;
  }

  SDL_Window* window = nullptr;
};

class PresentFloor {
 public:
  static constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = FloorDevice::kFrames;

  PresentFloor()
      : window_("Present Floor", kWidth, kHeight),
        vk_(FloorWindow::loader(), window_.instanceExtensions(), {VK_KHR_SWAPCHAIN_EXTENSION_NAME}) {
    if (!SDL_Vulkan_CreateSurface(window_.window, vk_.instance, &surface_))
      fail("SDL_Vulkan_CreateSurface", SDL_GetError());
    makeSwapchain();
    for (uint32_t i = 0; i < kFrames; ++i) {
      auto semaphoreInfo = record<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
      check(vk_.dt.vkCreateSemaphore(vk_.device, &semaphoreInfo, nullptr, &imageAvailable_[i]), "vkCreateSemaphore");
      check(vk_.dt.vkCreateSemaphore(vk_.device, &semaphoreInfo, nullptr, &renderFinished_[i]), "vkCreateSemaphore");
    }
  }

  ~PresentFloor() {
    vk_.dt.vkDeviceWaitIdle(vk_.device);
    for (uint32_t i = 0; i < kFrames; ++i) {
      vk_.dt.vkDestroySemaphore(vk_.device, renderFinished_[i], nullptr);
      vk_.dt.vkDestroySemaphore(vk_.device, imageAvailable_[i], nullptr);
    }
    for (VkFramebuffer framebuffer : framebuffers_) vk_.dt.vkDestroyFramebuffer(vk_.device, framebuffer, nullptr);
    for (VkImageView view : views_) vk_.dt.vkDestroyImageView(vk_.device, view, nullptr);
    vk_.dt.vkDestroySwapchainKHR(vk_.device, swapchain_, nullptr);
    vkDestroySurfaceKHR(vk_.instance, surface_, nullptr);
  }

  // One cleared and presented frame; waits only for the frame that used the same slot
  // three frames ago.
  void frame() {
    const uint32_t slot = vk_.waitForSlot();
    uint32_t image = 0;
    check(vk_.dt.vkAcquireNextImageKHR(vk_.device, swapchain_, UINT64_MAX, imageAvailable_[slot], VK_NULL_HANDLE,
                                       &image),
          "vkAcquireNextImageKHR");
    VkClearValue clear{};
    clear.color.float32[2] = 0.2f;
    vk_.beginPass(slot, renderPass_, framebuffers_[image], extent_, clear);
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    auto submit = record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &imageAvailable_[slot];
    submit.pWaitDstStageMask = &stage;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &renderFinished_[slot];
    vk_.endPassAndSubmit(slot, submit);
    auto present = record<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &renderFinished_[slot];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain_;
    present.pImageIndices = &image;
    check(vk_.dt.vkQueuePresentKHR(vk_.queue, &present), "vkQueuePresentKHR");
  }

 private:
  void makeSwapchain() {
    VkSurfaceCapabilitiesKHR capabilities;
    check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk_.physical, surface_, &capabilities), "surface capabilities");
    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(vk_.physical, surface_, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(vk_.physical, surface_, &formatCount, formats.data());
    if (formats.empty()) fail("vkGetPhysicalDeviceSurfaceFormatsKHR", "no format");
    VkSurfaceFormatKHR format = formats.front();
    for (const VkSurfaceFormatKHR& f : formats)
      if (f.format == VK_FORMAT_B8G8R8A8_UNORM) format = f;
    extent_ = capabilities.currentExtent.width == UINT32_MAX ? VkExtent2D{kWidth, kHeight} : capabilities.currentExtent;

    auto info = record<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface_;
    info.minImageCount = std::max(kFrames, capabilities.minImageCount);
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = extent_;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    info.clipped = VK_TRUE;
    check(vk_.dt.vkCreateSwapchainKHR(vk_.device, &info, nullptr, &swapchain_), "vkCreateSwapchainKHR");

    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    renderPass_ = vk_.makeColourPass(format.format, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, &dependency);

    uint32_t imageCount = 0;
    vk_.dt.vkGetSwapchainImagesKHR(vk_.device, swapchain_, &imageCount, nullptr);
    std::vector<VkImage> images(imageCount);
    vk_.dt.vkGetSwapchainImagesKHR(vk_.device, swapchain_, &imageCount, images.data());
    for (VkImage image : images) {
      auto viewInfo = record<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
      viewInfo.image = image;
      viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
      viewInfo.format = format.format;
      viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      views_.push_back(VK_NULL_HANDLE);
      check(vk_.dt.vkCreateImageView(vk_.device, &viewInfo, nullptr, &views_.back()), "vkCreateImageView");
      auto framebufferInfo = record<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
      framebufferInfo.renderPass = renderPass_;
      framebufferInfo.attachmentCount = 1;
      framebufferInfo.pAttachments = &views_.back();
      framebufferInfo.width = extent_.width;
      framebufferInfo.height = extent_.height;
      framebufferInfo.layers = 1;
      framebuffers_.push_back(VK_NULL_HANDLE);
      check(vk_.dt.vkCreateFramebuffer(vk_.device, &framebufferInfo, nullptr, &framebuffers_.back()), "vkCreateFramebuffer");
    }
  }

  FloorWindow window_;
  FloorDevice vk_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkExtent2D extent_{};
  VkRenderPass renderPass_ = VK_NULL_HANDLE;
  std::vector<VkImageView> views_;
  std::vector<VkFramebuffer> framebuffers_;
  VkSemaphore imageAvailable_[kFrames] = {};
  VkSemaphore renderFinished_[kFrames] = {};
};

}  // namespace floorbench
