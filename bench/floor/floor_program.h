#pragma once
// The floor of the image-drawing benchmark: a minimal Vulkan program of its own that draws
// the same quads into the same kind of target as the engine (640 x 360, 32-bit float
// RGBA, a 16 x 16 texture, nearest sampling, blending off), one draw call per quad, its
// position pushed as a push constant, with three frames in flight. No engine code.

#include <volk.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "floor_vulkan.h"

namespace floorbench {

inline const uint32_t kVertexCode[] =
#include "quad.vert.inc"
    ;
inline const uint32_t kFragmentCode[] =
#include "quad.frag.inc"
    ;

inline void check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

class FloorProgram {
 public:
  static constexpr uint32_t kWidth = 640, kHeight = 360, kFrames = 3;

  FloorProgram() {
    check(volkInitialize(), "volkInitialize");
    auto app = record<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_2;
    auto instanceInfo = record<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &app;
    check(vkCreateInstance(&instanceInfo, nullptr, &instance_), "vkCreateInstance");
    volkLoadInstance(instance_);
    uint32_t count = 1;
    vkEnumeratePhysicalDevices(instance_, &count, &physical_);
    if (count == 0) throw std::runtime_error("no device");
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, props.data());
    for (uint32_t i = 0; i < families; ++i)
      if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        family_ = i;
        break;
      }
    const float priority = 1.0f;
    auto queueInfo = record<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = family_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    auto deviceInfo = record<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    check(vkCreateDevice(physical_, &deviceInfo, nullptr, &device_), "vkCreateDevice");
    // The device functions through a table of its own: the engine, alive in the same
    // process, loads the global entry points for its device.
    volkLoadDeviceTable(&dt_, device_);
    dt_.vkGetDeviceQueue(device_, family_, 0, &queue_);
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);

    auto poolInfo = record<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = family_;
    check(dt_.vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_), "vkCreateCommandPool");
    auto allocate = record<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = pool_;
    allocate.commandBufferCount = kFrames;
    check(dt_.vkAllocateCommandBuffers(device_, &allocate, commands_), "vkAllocateCommandBuffers");
    for (VkFence& fence : fences_) {
      auto fenceInfo = record<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
      fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      check(dt_.vkCreateFence(device_, &fenceInfo, nullptr, &fence), "vkCreateFence");
    }
    makeTarget();
    makeTexture();
    makePipeline();
  }

  ~FloorProgram() {
    dt_.vkDeviceWaitIdle(device_);
    dt_.vkDestroyPipeline(device_, pipeline_, nullptr);
    dt_.vkDestroyPipelineLayout(device_, pipelineLayout_, nullptr);
    dt_.vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
    dt_.vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
    dt_.vkDestroySampler(device_, sampler_, nullptr);
    dt_.vkDestroyImageView(device_, textureView_, nullptr);
    dt_.vkDestroyImage(device_, texture_, nullptr);
    dt_.vkFreeMemory(device_, textureMemory_, nullptr);
    dt_.vkDestroyFramebuffer(device_, framebuffer_, nullptr);
    dt_.vkDestroyRenderPass(device_, renderPass_, nullptr);
    dt_.vkDestroyImageView(device_, targetView_, nullptr);
    dt_.vkDestroyImage(device_, target_, nullptr);
    dt_.vkFreeMemory(device_, targetMemory_, nullptr);
    for (VkFence fence : fences_) dt_.vkDestroyFence(device_, fence, nullptr);
    dt_.vkDestroyCommandPool(device_, pool_, nullptr);
    dt_.vkDestroyDevice(device_, nullptr);
    vkDestroyInstance(instance_, nullptr);
  }

  // One frame of `quads` draws, recorded and submitted; waits only for the frame that
  // used the same command buffer three frames ago.
  void frame(const std::vector<float>& positions) {
    const uint32_t slot = frameCounter_++ % kFrames;
    dt_.vkWaitForFences(device_, 1, &fences_[slot], VK_TRUE, UINT64_MAX);
    dt_.vkResetFences(device_, 1, &fences_[slot]);
    VkCommandBuffer cb = commands_[slot];
    dt_.vkResetCommandBuffer(cb, 0);
    auto begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    dt_.vkBeginCommandBuffer(cb, &begin);
    VkClearValue clear{};
    auto pass = record<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = renderPass_;
    pass.framebuffer = framebuffer_;
    pass.renderArea = {{0, 0}, {kWidth, kHeight}};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    dt_.vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
    dt_.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    dt_.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 0, 1, &set_, 0, nullptr);
    for (size_t i = 0; i + 1 < positions.size(); i += 2) {
      dt_.vkCmdPushConstants(cb, pipelineLayout_, VK_SHADER_STAGE_VERTEX_BIT, 0, 8, &positions[i]);
      dt_.vkCmdDraw(cb, 4, 1, 0, 0);
    }
    dt_.vkCmdEndRenderPass(cb);
    dt_.vkEndCommandBuffer(cb);
    auto submit = record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    check(dt_.vkQueueSubmit(queue_, 1, &submit, fences_[slot]), "vkQueueSubmit");
  }

  void finish() { dt_.vkDeviceWaitIdle(device_); }

 private:
  uint32_t memoryType(uint32_t bits, VkMemoryPropertyFlags flags) {
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (memory_.memoryTypes[i].propertyFlags & flags) == flags) return i;
    throw std::runtime_error("no memory type");
  }

  void makeImage(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageTiling tiling,
                 VkMemoryPropertyFlags flags, VkImage& image, VkDeviceMemory& memory, VkImageView& view) {
    auto info = record<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {w, h, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = tiling;
    info.usage = usage;
    info.initialLayout = tiling == VK_IMAGE_TILING_LINEAR ? VK_IMAGE_LAYOUT_PREINITIALIZED : VK_IMAGE_LAYOUT_UNDEFINED;
    check(dt_.vkCreateImage(device_, &info, nullptr, &image), "vkCreateImage");
    VkMemoryRequirements needs;
    dt_.vkGetImageMemoryRequirements(device_, image, &needs);
    auto allocate = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = memoryType(needs.memoryTypeBits, flags);
    check(dt_.vkAllocateMemory(device_, &allocate, nullptr, &memory), "vkAllocateMemory");
    dt_.vkBindImageMemory(device_, image, memory, 0);
    auto viewInfo = record<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check(dt_.vkCreateImageView(device_, &viewInfo, nullptr, &view), "vkCreateImageView");
  }

  void makeTarget() {
    makeImage(VK_FORMAT_R32G32B32A32_SFLOAT, kWidth, kHeight, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
              VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, target_, targetMemory_, targetView_);
    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R32G32B32A32_SFLOAT;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    colour.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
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
    check(dt_.vkCreateRenderPass(device_, &info, nullptr, &renderPass_), "vkCreateRenderPass");
    auto fb = record<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb.renderPass = renderPass_;
    fb.attachmentCount = 1;
    fb.pAttachments = &targetView_;
    fb.width = kWidth;
    fb.height = kHeight;
    fb.layers = 1;
    check(dt_.vkCreateFramebuffer(device_, &fb, nullptr, &framebuffer_), "vkCreateFramebuffer");
  }

  // A linear, host-visible texture filled in place and moved to its sampled layout once.
  void makeTexture() {
    makeImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_TILING_LINEAR,
              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, texture_, textureMemory_,
              textureView_);
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout;
    dt_.vkGetImageSubresourceLayout(device_, texture_, &sub, &layout);
    void* mapped = nullptr;
    dt_.vkMapMemory(device_, textureMemory_, 0, VK_WHOLE_SIZE, 0, &mapped);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        uint8_t* p = static_cast<uint8_t*>(mapped) + layout.offset + y * layout.rowPitch + x * 4;
        p[0] = uint8_t(x * 16), p[1] = uint8_t(y * 16), p[2] = 128, p[3] = 255;
      }
    dt_.vkUnmapMemory(device_, textureMemory_);
    VkCommandBuffer cb = commands_[0];
    auto begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    dt_.vkBeginCommandBuffer(cb, &begin);
    auto barrier = record<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture_;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    dt_.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    dt_.vkEndCommandBuffer(cb);
    auto submit = record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    dt_.vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE);
    dt_.vkQueueWaitIdle(queue_);

    auto samplerInfo = record<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_NEAREST;
    samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    samplerInfo.maxLod = 1000.0f;
    check(dt_.vkCreateSampler(device_, &samplerInfo, nullptr, &sampler_), "vkCreateSampler");
  }

  void makePipeline() {
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                         nullptr};
    auto setInfo = record<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setInfo.bindingCount = 1;
    setInfo.pBindings = &binding;
    check(dt_.vkCreateDescriptorSetLayout(device_, &setInfo, nullptr, &setLayout_), "vkCreateDescriptorSetLayout");
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    auto poolInfo = record<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    check(dt_.vkCreateDescriptorPool(device_, &poolInfo, nullptr, &descriptorPool_), "vkCreateDescriptorPool");
    auto allocate = record<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = descriptorPool_;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout_;
    check(dt_.vkAllocateDescriptorSets(device_, &allocate, &set_), "vkAllocateDescriptorSets");
    VkDescriptorImageInfo image{sampler_, textureView_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    auto write = record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set_;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    dt_.vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

    VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, 8};
    auto layoutInfo = record<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout_;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    check(dt_.vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &pipelineLayout_), "vkCreatePipelineLayout");

    VkShaderModule modules[2];
    const std::pair<const uint32_t*, size_t> codes[2] = {{kVertexCode, sizeof kVertexCode},
                                                         {kFragmentCode, sizeof kFragmentCode}};
    for (int i = 0; i < 2; ++i) {
      auto info = record<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
      info.codeSize = codes[i].second;
      info.pCode = codes[i].first;
      check(dt_.vkCreateShaderModule(device_, &info, nullptr, &modules[i]), "vkCreateShaderModule");
    }
    VkPipelineShaderStageCreateInfo stages[2] = {
        record<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
        record<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = modules[0];
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = modules[1];
    stages[1].pName = "main";
    auto vertexInput = record<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = record<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    VkViewport viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
    VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
    auto viewportState = record<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    auto raster = record<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    auto multisample = record<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = 0xF;
    auto blend = record<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    auto info = record<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.layout = pipelineLayout_;
    info.renderPass = renderPass_;
    check(dt_.vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_), "vkCreateGraphicsPipelines");
    for (VkShaderModule module : modules) dt_.vkDestroyShaderModule(device_, module, nullptr);
  }

  VolkDeviceTable dt_{};
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_{};
  uint32_t family_ = 0;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_[kFrames]{};
  VkFence fences_[kFrames]{};
  uint64_t frameCounter_ = 0;
  VkImage target_ = VK_NULL_HANDLE;
  VkDeviceMemory targetMemory_ = VK_NULL_HANDLE;
  VkImageView targetView_ = VK_NULL_HANDLE;
  VkRenderPass renderPass_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  VkImage texture_ = VK_NULL_HANDLE;
  VkDeviceMemory textureMemory_ = VK_NULL_HANDLE;
  VkImageView textureView_ = VK_NULL_HANDLE;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
};

}  // namespace floorbench
