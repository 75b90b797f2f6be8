#pragma once
// The Vulkan set-up both floor programs stand on: an instance, the first device with its
// graphics queue, three command buffers with their fences (three frames in flight), the
// one-colour-attachment render pass they draw in and the loop that records a frame.

#include <volk.h>

#include <cstdint>
#include <vector>

#include "floor_vulkan.h"

namespace floorbench {

class FloorDevice {
 public:
  static constexpr uint32_t kFrames = 3;

  // `loader` null: the system's Vulkan loader; else the window library's, so the instance
  // matches the window's surface.
  FloorDevice(PFN_vkGetInstanceProcAddr loader, const std::vector<const char*>& instanceExtensions,
              const std::vector<const char*>& deviceExtensions) {
    if (loader)
      volkInitializeCustom(loader);
    else
      check(volkInitialize(), "volkInitialize");
    auto app = record<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_2;
    auto instanceInfo = record<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledExtensionCount = uint32_t(instanceExtensions.size());
    instanceInfo.ppEnabledExtensionNames = instanceExtensions.data();
    check(vkCreateInstance(&instanceInfo, nullptr, &instance), "vkCreateInstance");
    volkLoadInstance(instance);
    uint32_t count = 1;
    vkEnumeratePhysicalDevices(instance, &count, &physical);
    if (count == 0) fail("vkEnumeratePhysicalDevices", "no device");
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, props.data());
    for (uint32_t i = 0; i < families; ++i)
      if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        family = i;
        break;
      }
    const float priority = 1.0f;
    auto queueInfo = record<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    auto timeline = record<VkPhysicalDeviceTimelineSemaphoreFeatures>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES);
    timeline.timelineSemaphore = VK_TRUE;
    auto deviceInfo = record<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.pNext = &timeline;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = uint32_t(deviceExtensions.size());
    deviceInfo.ppEnabledExtensionNames = deviceExtensions.data();
    check(vkCreateDevice(physical, &deviceInfo, nullptr, &device), "vkCreateDevice");
    // The device functions through a table of its own: an engine alive in the same
    // process loads the global entry points for its device.
    volkLoadDeviceTable(&dt, device);
    dt.vkGetDeviceQueue(device, family, 0, &queue);

    auto poolInfo = record<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = family;
    check(dt.vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
    auto allocate = record<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = pool;
    allocate.commandBufferCount = kFrames;
    check(dt.vkAllocateCommandBuffers(device, &allocate, commands), "vkAllocateCommandBuffers");
    for (VkFence& fence : fences) {
      auto fenceInfo = record<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
      fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      check(dt.vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence");
    }
  }

  ~FloorDevice() {
    dt.vkDeviceWaitIdle(device);
    if (clock_) dt.vkDestroySemaphore(device, clock_, nullptr);
    for (VkRenderPass pass : renderPasses_) dt.vkDestroyRenderPass(device, pass, nullptr);
    for (VkFence fence : fences) dt.vkDestroyFence(device, fence, nullptr);
    dt.vkDestroyCommandPool(device, pool, nullptr);
    dt.vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
  }

  FloorDevice(const FloorDevice&) = delete;
  FloorDevice& operator=(const FloorDevice&) = delete;

  // A render pass of one colour attachment, cleared and stored, left in `finalLayout`;
  // `dependency` (may be null) orders it after what the frame waits for. The device owns it.
  VkRenderPass makeColourPass(VkFormat format, VkImageLayout finalLayout, const VkSubpassDependency* dependency) {
    VkAttachmentDescription colour{};
    colour.format = format;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    colour.finalLayout = finalLayout;
    VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    auto info = record<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 1;
    info.pAttachments = &colour;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = dependency ? 1 : 0;
    info.pDependencies = dependency;
    VkRenderPass pass = VK_NULL_HANDLE;
    check(dt.vkCreateRenderPass(device, &info, nullptr, &pass), "vkCreateRenderPass");
    renderPasses_.push_back(pass);
    return pass;
  }

  // The next frame's slot, once the frame that used it three frames ago is done.
  uint32_t waitForSlot() {
    const uint32_t slot = frameCounter_++ % kFrames;
    dt.vkWaitForFences(device, 1, &fences[slot], VK_TRUE, UINT64_MAX);
    return slot;
  }

  // The slot's command buffer, begun, inside `pass` cleared to `clear`.
  VkCommandBuffer beginPass(uint32_t slot, VkRenderPass pass, VkFramebuffer framebuffer, VkExtent2D extent,
                            const VkClearValue& clear) {
    dt.vkResetFences(device, 1, &fences[slot]);
    VkCommandBuffer cb = commands[slot];
    dt.vkResetCommandBuffer(cb, 0);
    auto begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    dt.vkBeginCommandBuffer(cb, &begin);
    auto passBegin = record<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    passBegin.renderPass = pass;
    passBegin.framebuffer = framebuffer;
    passBegin.renderArea = {{0, 0}, extent};
    passBegin.clearValueCount = 1;
    passBegin.pClearValues = &clear;
    dt.vkCmdBeginRenderPass(cb, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
    return cb;
  }

  // From here on every submission waits, at all stages, for the value of a timeline
  // semaphore that the submission before it signals when it ends: the GPU starts a frame
  // only once the previous one has finished, as the engine's submission clock orders it.
  void useSubmissionClock() {
    auto type = record<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    auto info = record<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    info.pNext = &type;
    check(dt.vkCreateSemaphore(device, &info, nullptr, &clock_), "vkCreateSemaphore");
  }

  // Ends the pass and the slot's command buffer and submits it; `submit` names what it
  // waits for and signals, this fills in the command buffer (and the clock's wait and
  // signal, when there is a clock; `submit` then names none of its own).
  void endPassAndSubmit(uint32_t slot, VkSubmitInfo submit) {
    VkCommandBuffer cb = commands[slot];
    dt.vkCmdEndRenderPass(cb);
    dt.vkEndCommandBuffer(cb);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    const uint64_t waitValue = clockValue_, signalValue = clockValue_ + 1;
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    auto values = record<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    if (clock_) {
      values.waitSemaphoreValueCount = 1;
      values.pWaitSemaphoreValues = &waitValue;
      values.signalSemaphoreValueCount = 1;
      values.pSignalSemaphoreValues = &signalValue;
      submit.pNext = &values;
      submit.waitSemaphoreCount = 1;
      submit.pWaitSemaphores = &clock_;
      submit.pWaitDstStageMask = &stage;
      submit.signalSemaphoreCount = 1;
      submit.pSignalSemaphores = &clock_;
      clockValue_ = signalValue;
    }
    check(dt.vkQueueSubmit(queue, 1, &submit, fences[slot]), "vkQueueSubmit");
  }

  VolkDeviceTable dt{};
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands[kFrames]{};
  VkFence fences[kFrames]{};

 private:
  std::vector<VkRenderPass> renderPasses_;
  uint64_t frameCounter_ = 0;
  VkSemaphore clock_ = VK_NULL_HANDLE;
  uint64_t clockValue_ = 0;
};

}  // namespace floorbench
