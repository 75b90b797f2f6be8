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

#include "floor_vulkan.h"

namespace floorbench {

class PresentFloor {
 public:
  static constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 3;

  PresentFloor() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail("SDL_InitSubSystem", SDL_GetError());
    window_ = SDL_CreateWindow("Present Floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight,
                               SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (!window_) fail("SDL_CreateWindow", SDL_GetError());
    volkInitializeCustom(reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr()));
    unsigned extensionCount = 0;
    SDL_Vulkan_GetInstanceExtensions(window_, &extensionCount, nullptr);
    std::vector<const char*> extensions(extensionCount);
    SDL_Vulkan_GetInstanceExtensions(window_, &extensionCount, extensions.data());
    auto app = record<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_2;
    auto instanceInfo = record<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledExtensionCount = extensionCount;
    instanceInfo.ppEnabledExtensionNames = extensions.data();
    check(vkCreateInstance(&instanceInfo, nullptr, &instance_), "vkCreateInstance");
    volkLoadInstance(instance_);
    if (!SDL_Vulkan_CreateSurface(window_, instance_, &surface_)) fail("SDL_Vulkan_CreateSurface", SDL_GetError());

    uint32_t count = 1;
    vkEnumeratePhysicalDevices(instance_, &count, &physical_);
    if (count == 0) fail("vkEnumeratePhysicalDevices", "no device");
    const float priority = 1.0f;
    auto queueInfo = record<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = 0;  // the software device's one family does everything
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    const char* swapchainExtension = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    auto deviceInfo = record<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = 1;
    deviceInfo.ppEnabledExtensionNames = &swapchainExtension;
    check(vkCreateDevice(physical_, &deviceInfo, nullptr, &device_), "vkCreateDevice");
    volkLoadDevice(device_);
    vkGetDeviceQueue(device_, 0, 0, &queue_);

    makeSwapchain();
    auto poolInfo = record<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    check(vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_), "vkCreateCommandPool");
    auto allocate = record<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = pool_;
    allocate.commandBufferCount = kFrames;
    check(vkAllocateCommandBuffers(device_, &allocate, commands_), "vkAllocateCommandBuffers");
    for (uint32_t i = 0; i < kFrames; ++i) {
      auto fenceInfo = record<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
      fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      check(vkCreateFence(device_, &fenceInfo, nullptr, &fences_[i]), "vkCreateFence");
      auto semaphoreInfo = record<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
      check(vkCreateSemaphore(device_, &semaphoreInfo, nullptr, &imageAvailable_[i]), "vkCreateSemaphore");
      check(vkCreateSemaphore(device_, &semaphoreInfo, nullptr, &renderFinished_[i]), "vkCreateSemaphore");
    }
  }

  ~PresentFloor() {
    vkDeviceWaitIdle(device_);
    for (uint32_t i = 0; i < kFrames; ++i) {
      vkDestroySemaphore(device_, renderFinished_[i], nullptr);
      vkDestroySemaphore(device_, imageAvailable_[i], nullptr);
      vkDestroyFence(device_, fences_[i], nullptr);
    }
    vkDestroyCommandPool(device_, pool_, nullptr);
    for (VkFramebuffer framebuffer : framebuffers_) vkDestroyFramebuffer(device_, framebuffer, nullptr);
    for (VkImageView view : views_) vkDestroyImageView(device_, view, nullptr);
    vkDestroyRenderPass(device_, renderPass_, nullptr);
    vkDestroySwapchainKHR(device_, swapchain_, nullptr);
    vkDestroyDevice(device_, nullptr);
    vkDestroySurfaceKHR(instance_, surface_, nullptr);
    vkDestroyInstance(instance_, nullptr);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // One cleared and presented frame; waits only for the frame that used the same slot
  // three frames ago.
  void frame() {
    const uint32_t slot = frameCounter_++ % kFrames;
    vkWaitForFences(device_, 1, &fences_[slot], VK_TRUE, UINT64_MAX);
    uint32_t image = 0;
    check(vkAcquireNextImageKHR(device_, swapchain_, UINT64_MAX, imageAvailable_[slot], VK_NULL_HANDLE, &image),
          "vkAcquireNextImageKHR");
    vkResetFences(device_, 1, &fences_[slot]);
    VkCommandBuffer cb = commands_[slot];
    vkResetCommandBuffer(cb, 0);
    auto begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    VkClearValue clear{};
    clear.color.float32[2] = 0.2f;
    auto pass = record<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = renderPass_;
    pass.framebuffer = framebuffers_[image];
    pass.renderArea = {{0, 0}, extent_};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdEndRenderPass(cb);
    vkEndCommandBuffer(cb);
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    auto submit = record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &imageAvailable_[slot];
    submit.pWaitDstStageMask = &stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &renderFinished_[slot];
    check(vkQueueSubmit(queue_, 1, &submit, fences_[slot]), "vkQueueSubmit");
    auto present = record<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &renderFinished_[slot];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain_;
    present.pImageIndices = &image;
    check(vkQueuePresentKHR(queue_, &present), "vkQueuePresentKHR");
  }

 private:
  static void fail(const char* what, const std::string& why) { throw std::runtime_error(std::string(what) + ": " + why); }
  static void check(VkResult result, const char* what) {
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) fail(what, std::to_string(result));
  }

  void makeSwapchain() {
    VkSurfaceCapabilitiesKHR capabilities;
    check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_, surface_, &capabilities), "surface capabilities");
    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical_, surface_, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical_, surface_, &formatCount, formats.data());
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
    check(vkCreateSwapchainKHR(device_, &info, nullptr, &swapchain_), "vkCreateSwapchainKHR");

    VkAttachmentDescription attachment{};
    attachment.format = format.format;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    auto passInfo = record<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &attachment;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    passInfo.dependencyCount = 1;
    passInfo.pDependencies = &dependency;
    check(vkCreateRenderPass(device_, &passInfo, nullptr, &renderPass_), "vkCreateRenderPass");

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device_, swapchain_, &imageCount, nullptr);
    std::vector<VkImage> images(imageCount);
    vkGetSwapchainImagesKHR(device_, swapchain_, &imageCount, images.data());
    for (VkImage image : images) {
      auto viewInfo = record<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
      viewInfo.image = image;
      viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
      viewInfo.format = format.format;
      viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      views_.push_back(VK_NULL_HANDLE);
      check(vkCreateImageView(device_, &viewInfo, nullptr, &views_.back()), "vkCreateImageView");
      auto framebufferInfo = record<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
      framebufferInfo.renderPass = renderPass_;
      framebufferInfo.attachmentCount = 1;
      framebufferInfo.pAttachments = &views_.back();
      framebufferInfo.width = extent_.width;
      framebufferInfo.height = extent_.height;
      framebufferInfo.layers = 1;
      framebuffers_.push_back(VK_NULL_HANDLE);
      check(vkCreateFramebuffer(device_, &framebufferInfo, nullptr, &framebuffers_.back()), "vkCreateFramebuffer");
    }
  }

  SDL_Window* window_ = nullptr;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkExtent2D extent_{};
  VkRenderPass renderPass_ = VK_NULL_HANDLE;
  std::vector<VkImageView> views_;
  std::vector<VkFramebuffer> framebuffers_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_[kFrames] = {};
  VkFence fences_[kFrames] = {};
  VkSemaphore imageAvailable_[kFrames] = {};
  VkSemaphore renderFinished_[kFrames] = {};
  uint64_t frameCounter_ = 0;
};

}  // namespace floorbench
