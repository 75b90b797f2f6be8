/*
 * Draws frames of textured quads into an offscreen float image through a FloorDevice, which
 * supplies the device, the queue, the command buffers, their fences and the submissions. The
 * constructor builds everything once, in dependency order: target and render pass, texture, the
 * optional matrix and vertex buffers, then the pipeline that refers to them all. Each call to
 * frame() takes a slot from the device, records one draw per position pair and submits without
 * waiting for the result. The slot number ties together a command buffer, its fence and, in the
 * material mode, a third of the matrix buffer. finish() drains the GPU, so a caller can count the
 * work still in flight.
 */
#pragma once
// The floor of the image-drawing benchmark: a minimal Vulkan program of its own that draws
// the same quads into the same kind of target as the engine (640 x 360, 32-bit float
// RGBA, a 16 x 16 texture, nearest sampling), one draw call per quad, with three frames in
// flight. No engine code. It does one of two amounts of work:
// - kPushedPosition, the least: blending off, the quad's position pushed as a push
//   constant and its corners made in the vertex shader;
// - kTextureMaterialState, the state every draw of the engine's texture material must
//   have: premultiplied blending, positions and texture coordinates from two vertex
//   buffers, a 4 x 4 matrix in a dynamic uniform block whose offset moves every draw, and
//   an sRGB texture, as images are by default; and the engine's submission order, in
//   which a frame's work starts only once the frame before it has finished (each
//   submission waits for the timeline value the one before it signals). On the software
//   device that wait is what costs: the driver's queue thread then bins a frame's draws
//   only after its rasteriser threads have finished the last frame, where without it the
//   two overlap.

#include <volk.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "floor_device.h"
#include "floor_vulkan.h"

namespace floorbench {

// The included text is the array's initialiser, so the array's length comes from it and sizeof
// gives the byte count that makePipeline passes as codeSize.
inline const uint32_t kVertexCode[] =
#include "quad.vert.inc"
    ;
inline const uint32_t kMatrixVertexCode[] =
#include "quad_matrix.vert.inc"
    ;
inline const uint32_t kFragmentCode[] =
#include "quad.frag.inc"
    ;

// Fixed at construction: the texture format, the descriptor sets, the pipeline layout and the
// blending are all built for one of these, so changing it takes another FloorProgram.
enum class FloorWork { kPushedPosition, kTextureMaterialState };

// Owns every Vulkan object it makes except the render pass, which vk_ destroys. The raw handles
// are released by hand in the destructor while vk_ still holds a live device.
class FloorProgram {
 public:
  static constexpr uint32_t kWidth = 640, kHeight = 360;
  // Sizes each slot's region of the matrix buffer. In the material mode frame() stops drawing at
  // this count; the pushed-position mode stores nothing per quad and does not use it.
  static constexpr uint32_t kMaxQuads = 10000;

  explicit FloorProgram(FloorWork work = FloorWork::kPushedPosition)
      : vk_(nullptr, {}, {}), materialState_(work == FloorWork::kTextureMaterialState) {
    // Read before any image or buffer is made, because memoryType() searches this table for each
    // allocation.
    vkGetPhysicalDeviceMemoryProperties(vk_.physical, &memory_);
    makeTarget();
    makeTexture();
    // Must come before makePipeline, whose layout takes matrixSetLayout_, and after makeTexture,
    // whose upload goes straight to the queue and not through the clock.
    if (materialState_) makeMaterialState(), vk_.useSubmissionClock();
    makePipeline();
  }

  ~FloorProgram() {
    // Frames may still be running when the program ends, and Vulkan forbids destroying objects
    // that a pending command buffer uses.
    vk_.dt.vkDeviceWaitIdle(vk_.device);
    vk_.dt.vkDestroyPipeline(vk_.device, pipeline_, nullptr);
    vk_.dt.vkDestroyPipelineLayout(vk_.device, pipelineLayout_, nullptr);
    vk_.dt.vkDestroyDescriptorPool(vk_.device, descriptorPool_, nullptr);
    vk_.dt.vkDestroyDescriptorSetLayout(vk_.device, setLayout_, nullptr);
    // The matrix handles stay null in the pushed-position mode; Vulkan's destroy and free calls
    // ignore null handles, so no mode check is needed here. Destroying a pool also frees the set
    // allocated from it.
    vk_.dt.vkDestroyDescriptorPool(vk_.device, matrixPool_, nullptr);
    vk_.dt.vkDestroyDescriptorSetLayout(vk_.device, matrixSetLayout_, nullptr);
    // Freeing the memory also ends its mapping, so there is no unmap call.
    for (const Buffer& buffer : {matrices_, quad_}) {
      vk_.dt.vkDestroyBuffer(vk_.device, buffer.buffer, nullptr);
      vk_.dt.vkFreeMemory(vk_.device, buffer.memory, nullptr);
    }
    vk_.dt.vkDestroySampler(vk_.device, sampler_, nullptr);
    vk_.dt.vkDestroyImageView(vk_.device, textureView_, nullptr);
    vk_.dt.vkDestroyImage(vk_.device, texture_, nullptr);
    vk_.dt.vkFreeMemory(vk_.device, textureMemory_, nullptr);
    vk_.dt.vkDestroyFramebuffer(vk_.device, framebuffer_, nullptr);
    vk_.dt.vkDestroyImageView(vk_.device, targetView_, nullptr);
    vk_.dt.vkDestroyImage(vk_.device, target_, nullptr);
    vk_.dt.vkFreeMemory(vk_.device, targetMemory_, nullptr);
  }

  // One frame of `quads` draws, recorded and submitted; waits only for the frame that
  // used the same command buffer three frames ago.
  void frame(const std::vector<float>& positions) {
    // The wait has to come before any write below: once the slot's fence has signalled, the GPU no
    // longer reads this slot's command buffer or its part of the matrix buffer.
    const uint32_t slot = vk_.waitForSlot();
    VkCommandBuffer cb = vk_.beginPass(slot, renderPass_, framebuffer_, {kWidth, kHeight}, VkClearValue{});
    vk_.dt.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    // Set 0, the texture, stays bound for the whole frame. The material path rebinds set 1 alone,
    // which leaves this one in place.
    vk_.dt.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 0, 1, &set_, 0, nullptr);
    if (materialState_) {
      // One buffer serves both bindings: the four corner positions take bytes 0 to 31, and the
      // four texture coordinates start at byte 32.
      const VkBuffer buffers[2] = {quad_.buffer, quad_.buffer};
      const VkDeviceSize offsets[2] = {0, 32};
      vk_.dt.vkCmdBindVertexBuffers(cb, 0, 2, buffers, offsets);
      // Each slot writes its own region, so frames in flight do not overwrite each other's
      // matrices. With a stride of 64, slot 1 starts at 1 * 10000 * 64 = byte 640000.
      uint32_t offset = slot * kMaxQuads * matrixStride_;
      // Positions are x, y pairs, so a lone last float is ignored and an empty list leaves a frame
      // that just clears the target. The bound i / 2 < kMaxQuads keeps the writes inside the
      // slot's region.
      for (size_t i = 0; i + 1 < positions.size() && i / 2 < kMaxQuads; i += 2, offset += matrixStride_) {
        // The quad's matrix: pixels to clip coordinates, moved to the quad's position.
        const float x = positions[i], y = positions[i + 1];
        // The last four floats hold the translation. For a quad at (320, 180) it is 2 * 320 / 640
        // - 1 = 0 and 2 * 180 / 360 - 1 = 0, the centre of the target; the 16-pixel width scales
        // to 16 * 2 / 640 = 0.05 in clip space.
        const float matrix[16] = {2.0f / kWidth, 0, 0, 0, 0, 2.0f / kHeight, 0, 0,
                                  0, 0, 1, 0, 2 * x / kWidth - 1, 2 * y / kHeight - 1, 0, 1};
        // The memory is host-coherent, so the copy needs no flush; the submission that follows
        // makes it visible to the GPU.
        std::memcpy(static_cast<char*>(matrices_.mapped) + offset, matrix, sizeof matrix);
        // The same set is bound again for each draw with a different dynamic offset, which is
        // added to the descriptor's base of 0 and so selects this quad's matrix without updating
        // the descriptor.
        vk_.dt.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 1, 1, &matrixSet_, 1,
                                       &offset);
        vk_.dt.vkCmdDraw(cb, 4, 1, 0, 0);
      }
    } else {
      // No cap is needed here, since each position goes into the command buffer itself and not
      // into a buffer of fixed size.
      for (size_t i = 0; i + 1 < positions.size(); i += 2) {
        // Eight bytes are the x and y floats at i and i + 1, which the loop condition guarantees
        // to exist; they match the push constant range declared in makePipeline.
        vk_.dt.vkCmdPushConstants(cb, pipelineLayout_, VK_SHADER_STAGE_VERTEX_BIT, 0, 8, &positions[i]);
        vk_.dt.vkCmdDraw(cb, 4, 1, 0, 0);
      }
    }
    // The submit info is passed without semaphores of its own, as endPassAndSubmit requires when
    // the clock is on; that call also hands over the slot's fence, which a later waitForSlot waits
    // on.
    vk_.endPassAndSubmit(slot, record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO));
  }

  // frame() returns while its work may still be queued, so a timing that should include the last
  // frames has to end with this call.
  void finish() { vk_.dt.vkDeviceWaitIdle(vk_.device); }

 private:
  // Plain handles without a destructor: copies share the same objects, and ~FloorProgram releases
  // them once through quad_ and matrices_.
  struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Valid until the memory is freed. frame() writes the matrices through it on every material
    // draw.
    void* mapped = nullptr;
  };

  // A host-visible buffer, mapped for good.
  Buffer makeBuffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    Buffer made;
    auto info = record<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    check(vk_.dt.vkCreateBuffer(vk_.device, &info, nullptr, &made.buffer), "vkCreateBuffer");
    VkMemoryRequirements needs;
    vk_.dt.vkGetBufferMemoryRequirements(vk_.device, made.buffer, &needs);
    auto allocate = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // The driver's size is used and not the requested one, as alignment or padding can make it
    // larger.
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex =
        memoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    check(vk_.dt.vkAllocateMemory(vk_.device, &allocate, nullptr, &made.memory), "vkAllocateMemory");
    check(vk_.dt.vkBindBufferMemory(vk_.device, made.buffer, made.memory, 0), "vkBindBufferMemory");
    check(vk_.dt.vkMapMemory(vk_.device, made.memory, 0, VK_WHOLE_SIZE, 0, &made.mapped), "vkMapMemory");
    return made;
  }

  // A set layout with one descriptor at binding 0, a pool for one such set, and the set,
  // written with `image` or `buffer`.
  void makeOneBindingSet(VkDescriptorType type, VkShaderStageFlags stages, const VkDescriptorImageInfo* image,
                         const VkDescriptorBufferInfo* buffer, VkDescriptorSetLayout& layout, VkDescriptorPool& pool,
                         VkDescriptorSet& set) {
    // One descriptor at binding 0, visible to `stages`. Both the texture set and the matrix set
    // have this shape, which is why one helper makes them.
    VkDescriptorSetLayoutBinding binding{0, type, 1, stages, nullptr};
    auto setInfo = record<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setInfo.bindingCount = 1;
    setInfo.pBindings = &binding;
    check(vk_.dt.vkCreateDescriptorSetLayout(vk_.device, &setInfo, nullptr, &layout), "vkCreateDescriptorSetLayout");
    VkDescriptorPoolSize size{type, 1};
    auto poolInfo = record<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // The pool holds exactly the one set allocated below. It lacks the flag for freeing single
    // sets, so the set lives until its pool is destroyed.
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    check(vk_.dt.vkCreateDescriptorPool(vk_.device, &poolInfo, nullptr, &pool), "vkCreateDescriptorPool");
    auto allocate = record<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &layout;
    check(vk_.dt.vkAllocateDescriptorSets(vk_.device, &allocate, &set), "vkAllocateDescriptorSets");
    auto write = record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = type;
    // Callers pass one of the two pointers and null for the other; Vulkan reads the one that fits
    // the descriptor type.
    write.pImageInfo = image;
    write.pBufferInfo = buffer;
    vk_.dt.vkUpdateDescriptorSets(vk_.device, 1, &write, 0, nullptr);
  }

  // The texture material's inputs: the quad's corners and texture coordinates, and one
  // matrix block per quad and frame reached through one dynamic uniform set.
  void makeMaterialState() {
    quad_ = makeBuffer(64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    // Positions first, then texture coordinates, both in the order top left, bottom left, top
    // right, bottom right, so that a four-vertex strip covers the square with two triangles.
    const float corners[16] = {0, 0, 0, 16, 16, 0, 16, 16, 0, 0, 0, 1, 1, 0, 1, 1};
    std::memcpy(quad_.mapped, corners, sizeof corners);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(vk_.physical, &properties);
    const auto alignment = uint32_t(properties.limits.minUniformBufferOffsetAlignment);
    // Dynamic offsets must be multiples of the device's alignment, so the 64-byte matrix is
    // rounded up: an alignment of 256 gives 319 / 256 * 256 = 256, one of 16 gives 79 / 16 * 16 =
    // 64.
    matrixStride_ = (64 + alignment - 1) / alignment * alignment;
    matrices_ = makeBuffer(VkDeviceSize(FloorDevice::kFrames) * kMaxQuads * matrixStride_, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);

    // The range is a single matrix, not the whole buffer: the dynamic offset moves this 64-byte
    // window from quad to quad.
    const VkDescriptorBufferInfo block{matrices_.buffer, 0, 64};
    makeOneBindingSet(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_VERTEX_BIT, nullptr, &block,
                      matrixSetLayout_, matrixPool_, matrixSet_);
  }

  // Returns the first memory type that the resource allows (bit i of `bits`) and that has all of
  // `flags`; extra properties do no harm. With `bits` 0b0110, type 0 is skipped and types 1 and 2
  // are tried in turn.
  uint32_t memoryType(uint32_t bits, VkMemoryPropertyFlags flags) {
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (memory_.memoryTypes[i].propertyFlags & flags) == flags) return i;
    // Throwing ends the set-up here, as there is no index that could stand for a missing type.
    throw std::runtime_error("no memory type");
  }

  // Makes an image of one mip level and one layer, gives it memory of its own and a colour view.
  // The three results go to the caller's members, which the destructor releases.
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
    // A linear image is written by the CPU before its first transition, and the preinitialised
    // layout keeps those texels through it. From the undefined layout the contents could be
    // discarded, which suits the target, as each pass clears it.
    info.initialLayout = tiling == VK_IMAGE_TILING_LINEAR ? VK_IMAGE_LAYOUT_PREINITIALIZED : VK_IMAGE_LAYOUT_UNDEFINED;
    check(vk_.dt.vkCreateImage(vk_.device, &info, nullptr, &image), "vkCreateImage");
    VkMemoryRequirements needs;
    vk_.dt.vkGetImageMemoryRequirements(vk_.device, image, &needs);
    auto allocate = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = memoryType(needs.memoryTypeBits, flags);
    check(vk_.dt.vkAllocateMemory(vk_.device, &allocate, nullptr, &memory), "vkAllocateMemory");
    // The memory must be bound before the view is created, as Vulkan requires for a non-sparse
    // image.
    vk_.dt.vkBindImageMemory(vk_.device, image, memory, 0);
    auto viewInfo = record<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check(vk_.dt.vkCreateImageView(vk_.device, &viewInfo, nullptr, &view), "vkCreateImageView");
  }

  // Comes before makePipeline, which needs renderPass_, and makes the view before the framebuffer
  // that refers to it.
  void makeTarget() {
    makeImage(VK_FORMAT_R32G32B32A32_SFLOAT, kWidth, kHeight, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
              VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, target_, targetMemory_, targetView_);
    // The format must match the image's, and the final layout is the one the attachment already
    // has while being drawn to, so the pass ends without another transition.
    renderPass_ = vk_.makeColourPass(VK_FORMAT_R32G32B32A32_SFLOAT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, nullptr);
    auto fb = record<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb.renderPass = renderPass_;
    fb.attachmentCount = 1;
    fb.pAttachments = &targetView_;
    fb.width = kWidth;
    fb.height = kHeight;
    fb.layers = 1;
    check(vk_.dt.vkCreateFramebuffer(vk_.device, &fb, nullptr, &framebuffer_), "vkCreateFramebuffer");
  }

  // A linear, host-visible texture filled in place and moved to its sampled layout once.
  void makeTexture() {
    // An image's pixels are sRGB unless its game says otherwise, so the texture material
    // samples them through the sRGB decode.
    const VkFormat format = materialState_ ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
    makeImage(format, 16, 16, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_TILING_LINEAR,
              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, texture_, textureMemory_,
              textureView_);
    // A linear image may start at an offset and pad its rows, so the driver's layout is asked for
    // and a row is not assumed to be 16 * 4 = 64 bytes.
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout;
    vk_.dt.vkGetImageSubresourceLayout(vk_.device, texture_, &sub, &layout);
    void* mapped = nullptr;
    vk_.dt.vkMapMemory(vk_.device, textureMemory_, 0, VK_WHOLE_SIZE, 0, &mapped);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        // With a row pitch of 64 and an offset of 0, texel (2, 3) lies at 3 * 64 + 2 * 4 = byte
        // 200.
        uint8_t* p = static_cast<uint8_t*>(mapped) + layout.offset + y * layout.rowPitch + x * 4;
        // Two ramps from 0 to 15 * 16 = 240, which fit a byte, and full alpha. The bytes are the
        // same for both formats, so the x ramp is red in the RGBA texture and blue in the BGRA
        // one.
        p[0] = uint8_t(x * 16), p[1] = uint8_t(y * 16), p[2] = 128, p[3] = 255;
      }
    vk_.dt.vkUnmapMemory(vk_.device, textureMemory_);
    // Borrows slot 0's command buffer, since no frame has been recorded yet. beginPass resets it
    // before the first frame records into it.
    VkCommandBuffer cb = vk_.commands[0];
    auto begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vk_.dt.vkBeginCommandBuffer(cb, &begin);
    auto barrier = record<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // Makes the texels written by the CPU available to fragment shader reads and changes the
    // layout in the same step. The old layout has to be the one the image was created with.
    barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture_;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_.dt.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    vk_.dt.vkEndCommandBuffer(cb);
    auto submit = record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    // No fence is passed, so fence 0 stays signalled as it was created and the first waitForSlot
    // returns at once.
    vk_.dt.vkQueueSubmit(vk_.queue, 1, &submit, VK_NULL_HANDLE);
    // The command buffer must have finished before it can be reset for a frame; waiting here also
    // means that no later frame has to order itself after the upload.
    vk_.dt.vkQueueWaitIdle(vk_.queue);

    auto samplerInfo = record<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_NEAREST;
    samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    // The view has a single mip level, so this high limit never selects another one.
    samplerInfo.maxLod = 1000.0f;
    check(vk_.dt.vkCreateSampler(vk_.device, &samplerInfo, nullptr, &sampler_), "vkCreateSampler");
  }

  void makePipeline() {
    // The layout named here must be the one the barrier in makeTexture left the image in.
    const VkDescriptorImageInfo image{sampler_, textureView_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    makeOneBindingSet(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT, &image, nullptr,
                      setLayout_, descriptorPool_, set_);

    VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, 8};
    const VkDescriptorSetLayout setLayouts[2] = {setLayout_, matrixSetLayout_};
    auto layoutInfo = record<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    // In the pushed-position mode matrixSetLayout_ is null, and a count of 1 keeps Vulkan from
    // reading it. The texture is set 0 in both modes, so frame() binds it the same way.
    layoutInfo.setLayoutCount = materialState_ ? 2 : 1;
    layoutInfo.pSetLayouts = setLayouts;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    check(vk_.dt.vkCreatePipelineLayout(vk_.device, &layoutInfo, nullptr, &pipelineLayout_), "vkCreatePipelineLayout");

    VkShaderModule modules[2];
    // Pairs of code and size in bytes. The vertex shader differs between the modes because its
    // inputs do; the fragment shader is shared.
    const std::pair<const uint32_t*, size_t> codes[2] = {
        materialState_ ? std::pair<const uint32_t*, size_t>{kMatrixVertexCode, sizeof kMatrixVertexCode}
                       : std::pair<const uint32_t*, size_t>{kVertexCode, sizeof kVertexCode},
        {kFragmentCode, sizeof kFragmentCode}};
    for (int i = 0; i < 2; ++i) {
      auto info = record<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
      info.codeSize = codes[i].second;
      info.pCode = codes[i].first;
      check(vk_.dt.vkCreateShaderModule(vk_.device, &info, nullptr, &modules[i]), "vkCreateShaderModule");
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
    // Each binding steps 8 bytes per vertex, two 32-bit floats. The buffer offsets given in
    // frame(), 0 and 32, tell the two apart, so both attributes start at offset 0.
    const VkVertexInputBindingDescription bindings[2] = {{0, 8, VK_VERTEX_INPUT_RATE_VERTEX},
                                                         {1, 8, VK_VERTEX_INPUT_RATE_VERTEX}};
    const VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                             {1, 1, VK_FORMAT_R32G32_SFLOAT, 0}};
    // Without this the counts stay zero and the pipeline reads no vertex buffers, which is why the
    // pushed-position path in frame() binds none.
    if (materialState_) {
      vertexInput.vertexBindingDescriptionCount = 2;
      vertexInput.pVertexBindingDescriptions = bindings;
      vertexInput.vertexAttributeDescriptionCount = 2;
      vertexInput.pVertexAttributeDescriptions = attributes;
    }
    auto assembly = record<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    // Has to agree with the four-vertex draws in frame() and with the corner order in
    // makeMaterialState.
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    // Viewport and scissor are baked in, as the pipeline declares no dynamic state and the target
    // never changes size; frame() therefore sets neither.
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
    if (materialState_) {
      // Premultiplied colour over the target, as the engine's built-in materials blend.
      attachment.blendEnable = VK_TRUE;
      // The source colour is already multiplied by its alpha, so it is added whole: 0.25 at alpha
      // 0.5 over 0.8 gives 0.25 + 0.8 * (1 - 0.5) = 0.65.
      attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
      attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
      attachment.colorBlendOp = VK_BLEND_OP_ADD;
      // Alpha becomes source * (1 - target) + target, so 0.5 over 0.5 gives 0.75, the same result
      // as the usual "over" formula with the factors swapped.
      attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
      attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    }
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
    check(vk_.dt.vkCreateGraphicsPipelines(vk_.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_), "vkCreateGraphicsPipelines");
    // A finished pipeline no longer needs its shader modules, so they do not become members.
    for (VkShaderModule module : modules) vk_.dt.vkDestroyShaderModule(vk_.device, module, nullptr);
  }

  // Declared first so that it is built before everything that uses the device and destroyed after
  // it: the destructor's body runs before this member goes.
  FloorDevice vk_;
  VkPhysicalDeviceMemoryProperties memory_{};
  VkImage target_ = VK_NULL_HANDLE;
  VkDeviceMemory targetMemory_ = VK_NULL_HANDLE;
  VkImageView targetView_ = VK_NULL_HANDLE;
  // Owned by vk_, which keeps the passes it makes and destroys them itself; destroying it here as
  // well would free it twice.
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
  bool materialState_ = false;
  Buffer quad_, matrices_;
  // Distance in bytes between neighbouring matrices; makeMaterialState replaces it with the
  // aligned value before frame() uses it for its offsets.
  uint32_t matrixStride_ = 64;
  VkDescriptorSetLayout matrixSetLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool matrixPool_ = VK_NULL_HANDLE;
  VkDescriptorSet matrixSet_ = VK_NULL_HANDLE;
};

}  // namespace floorbench
