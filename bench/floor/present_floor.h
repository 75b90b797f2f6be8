#pragma once
// The present floor: a minimal SDL and Vulkan program of its own that does what every
// rendered frame of a game that draws nothing must do and nothing else: acquire a
// swapchain image of a 1280 x 720 window, clear it in one render pass, submit and present,
// three frames in flight. Its swapchain is made as the engine makes its own (the same
// preferred surface formats, first-in first-out, max(3, the surface's least) images,
// opaque). It submits in one of two ways:
// - kEngineOrder, the engine's order: a frame's (empty) upload command buffer and its
//   drawing command buffer, each in a submission of its own that waits for the end of the
//   frame before it on a timeline semaphore (the submission clock), the drawing one also
//   for the acquired image; a last submit without commands waits for both and moves the
//   clock on, signalling the image's render-finished semaphore; the CPU waits for a
//   frame's clock value before it reuses the frame's slot. No fences.
// - kOneSubmit, the least: one submission of the drawing command buffer that waits for the
//   acquired image and signals render-finished, a fence per slot.
// No engine code.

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

  enum Submission { kEngineOrder, kOneSubmit };

  explicit PresentFloor(Submission submission = kEngineOrder)
      : window_("Present Floor", kWidth, kHeight),
        vk_(FloorWindow::loader(), window_.instanceExtensions(), {VK_KHR_SWAPCHAIN_EXTENSION_NAME}),
        submission_(submission) {
    if (!SDL_Vulkan_CreateSurface(window_.window, vk_.instance, &surface_))
      fail("SDL_Vulkan_CreateSurface", SDL_GetError());
    makeSwapchain();
    for (uint32_t i = 0; i < kFrames; ++i) {
      auto semaphoreInfo = record<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
      check(vk_.dt.vkCreateSemaphore(vk_.device, &semaphoreInfo, nullptr, &imageAvailable_[i]), "vkCreateSemaphore");
      check(vk_.dt.vkCreateSemaphore(vk_.device, &semaphoreInfo, nullptr, &renderFinished_[i]), "vkCreateSemaphore");
    }
    if (submission_ == kEngineOrder) {
      for (VkSemaphore& timeline : timelines_) {
        auto type = record<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
        type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        auto info = record<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        info.pNext = &type;
        check(vk_.dt.vkCreateSemaphore(vk_.device, &info, nullptr, &timeline), "vkCreateSemaphore");
      }
      auto allocate = record<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
      allocate.commandPool = vk_.pool;
      allocate.commandBufferCount = kFrames;
      check(vk_.dt.vkAllocateCommandBuffers(vk_.device, &allocate, uploads_), "vkAllocateCommandBuffers");
    }
  }

  ~PresentFloor() {
    vk_.dt.vkDeviceWaitIdle(vk_.device);
    for (VkSemaphore timeline : timelines_)
      if (timeline) vk_.dt.vkDestroySemaphore(vk_.device, timeline, nullptr);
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
    if (submission_ == kEngineOrder) return engineOrderFrame();
    const uint32_t slot = vk_.waitForSlot();
    const uint32_t image = acquire(slot);
    vk_.beginPass(slot, renderPass_, framebuffers_[image], extent_, clearValue());
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    auto submit = record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &imageAvailable_[slot];
    submit.pWaitDstStageMask = &stage;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &renderFinished_[slot];
    vk_.endPassAndSubmit(slot, submit);
    present(slot, image);
  }

 private:
  static VkClearValue clearValue() {
    VkClearValue clear{};
    clear.color.float32[2] = 0.2f;
    return clear;
  }

  uint32_t acquire(uint32_t slot) {
    uint32_t image = 0;
    check(vk_.dt.vkAcquireNextImageKHR(vk_.device, swapchain_, UINT64_MAX, imageAvailable_[slot], VK_NULL_HANDLE,
                                       &image),
          "vkAcquireNextImageKHR");
    return image;
  }

  void present(uint32_t slot, uint32_t image) {
    auto present = record<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &renderFinished_[slot];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain_;
    present.pImageIndices = &image;
    check(vk_.dt.vkQueuePresentKHR(vk_.queue, &present), "vkQueuePresentKHR");
  }

  // The engine's frame, submitted as the engine submits it (see the top of this file).
  void engineOrderFrame() {
    const uint32_t slot = uint32_t(frameCounter_++ % kFrames);
    auto wait = record<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    wait.semaphoreCount = 1;
    wait.pSemaphores = &timelines_[0];
    wait.pValues = &slotTicket_[slot];
    if (slotTicket_[slot]) vk_.dt.vkWaitSemaphores(vk_.device, &wait, UINT64_MAX);
    auto begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk_.dt.vkResetCommandBuffer(uploads_[slot], 0);
    vk_.dt.vkBeginCommandBuffer(uploads_[slot], &begin);
    const uint32_t image = acquire(slot);
    VkCommandBuffer drawing = vk_.beginPass(slot, renderPass_, framebuffers_[image], extent_, clearValue());
    vk_.dt.vkCmdEndRenderPass(drawing);
    vk_.dt.vkEndCommandBuffer(uploads_[slot]);
    vk_.dt.vkEndCommandBuffer(drawing);

    const VkPipelineStageFlags all = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    const uint64_t c0 = clock_;
    // The upload buffer: after the frame before, moves the clock on.
    const uint64_t uploadWait = c0, uploadSignal = ++clock_;
    auto uploadValues = record<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    uploadValues.waitSemaphoreValueCount = 1;
    uploadValues.pWaitSemaphoreValues = &uploadWait;
    uploadValues.signalSemaphoreValueCount = 1;
    uploadValues.pSignalSemaphoreValues = &uploadSignal;
    auto upload = record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    upload.pNext = &uploadValues;
    upload.waitSemaphoreCount = 1;
    upload.pWaitSemaphores = &timelines_[0];
    upload.pWaitDstStageMask = &all;
    upload.commandBufferCount = 1;
    upload.pCommandBuffers = &uploads_[slot];
    upload.signalSemaphoreCount = 1;
    upload.pSignalSemaphores = &timelines_[0];
    check(vk_.dt.vkQueueSubmit(vk_.queue, 1, &upload, VK_NULL_HANDLE), "vkQueueSubmit");

    // The drawing buffer: after the frame before and the acquired image, signals a
    // semaphore of its own; then the submit that ends the frame.
    const VkSemaphore drawWaits[] = {timelines_[0], imageAvailable_[slot]};
    const VkPipelineStageFlags drawStages[] = {all, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
    const uint64_t drawWaitValues[] = {c0, 0}, drawSignal = ++drawn_;
    auto drawValues = record<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    drawValues.waitSemaphoreValueCount = 2;
    drawValues.pWaitSemaphoreValues = drawWaitValues;
    drawValues.signalSemaphoreValueCount = 1;
    drawValues.pSignalSemaphoreValues = &drawSignal;
    const VkSemaphore endWaits[] = {timelines_[0], timelines_[1]};
    const VkPipelineStageFlags endStages[] = {all, all};
    const uint64_t endWaitValues[] = {clock_, drawn_}, endSignals[] = {++clock_, 0};
    const VkSemaphore endSignalSemaphores[] = {timelines_[0], renderFinished_[slot]};
    auto endValues = record<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    endValues.waitSemaphoreValueCount = 2;
    endValues.pWaitSemaphoreValues = endWaitValues;
    endValues.signalSemaphoreValueCount = 2;
    endValues.pSignalSemaphoreValues = endSignals;
    VkSubmitInfo infos[2] = {record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO),
                             record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO)};
    infos[0].pNext = &drawValues;
    infos[0].waitSemaphoreCount = 2;
    infos[0].pWaitSemaphores = drawWaits;
    infos[0].pWaitDstStageMask = drawStages;
    infos[0].commandBufferCount = 1;
    infos[0].pCommandBuffers = &drawing;
    infos[0].signalSemaphoreCount = 1;
    infos[0].pSignalSemaphores = &timelines_[1];
    infos[1].pNext = &endValues;
    infos[1].waitSemaphoreCount = 2;
    infos[1].pWaitSemaphores = endWaits;
    infos[1].pWaitDstStageMask = endStages;
    infos[1].signalSemaphoreCount = 2;
    infos[1].pSignalSemaphores = endSignalSemaphores;
    check(vk_.dt.vkQueueSubmit(vk_.queue, 2, infos, VK_NULL_HANDLE), "vkQueueSubmit");
    slotTicket_[slot] = clock_;
    present(slot, image);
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
    bool chosen = false;
    for (VkFormat preferred : {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8_SRGB,
                               VK_FORMAT_R8G8B8_SRGB, VK_FORMAT_A8B8G8R8_SRGB_PACK32})
      for (const VkSurfaceFormatKHR& f : formats)
        if (!chosen && f.format == preferred && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
          format = f;
          chosen = true;
        }
    extent_ = capabilities.currentExtent.width == UINT32_MAX ? VkExtent2D{kWidth, kHeight} : capabilities.currentExtent;

    auto info = record<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface_;
    info.minImageCount = std::max(kFrames, capabilities.minImageCount);
    if (capabilities.maxImageCount != 0) info.minImageCount = std::min(info.minImageCount, capabilities.maxImageCount);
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
  Submission submission_;
  // kEngineOrder: the submission clock and the drawing buffers' own semaphore, their last
  // values, each slot's clock value to wait for and each slot's upload command buffer.
  VkSemaphore timelines_[2] = {};
  uint64_t clock_ = 0, drawn_ = 0;
  uint64_t slotTicket_[kFrames] = {};
  uint64_t frameCounter_ = 0;
  VkCommandBuffer uploads_[kFrames] = {};
};

}  // namespace floorbench
