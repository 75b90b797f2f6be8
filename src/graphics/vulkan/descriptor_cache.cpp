/*
 * Builds descriptor-set layouts once per key and keeps each stage's descriptor set up to date for
 * drawing. planDescriptorLayout fixes the bindings and the byte offsets of a stage's data block,
 * getDescriptorSetLayout turns that plan into a cached layout and update template, and
 * updateDescriptorSets writes the data block through the template. Sets come first from the
 * layout's free list and then from the shared pools. A set that is replaced goes to the graphics
 * recorder's return list, and returnDescriptorSet makes it available again. Three kinds of mutex
 * guard the layout cache, each layout's free list and the pools.
 */
#include "graphics/vulkan/descriptor_cache.h"

#include <cstring>
#include <memory>
#include <new>

#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/upload_ring.h"

namespace qv {

namespace {

constexpr std::uint32_t kRecordSize = 24;  // VkDescriptorBufferInfo and VkDescriptorImageInfo
static_assert(sizeof(VkDescriptorBufferInfo) == kRecordSize && sizeof(VkDescriptorImageInfo) == kRecordSize);

// Held for a whole lookup, creation included.
std::mutex descriptorLayoutCacheMutex;
// Layouts are held by pointer, so the address given to callers stays valid while the map grows,
// until destroyDescriptorLayouts clears it.
std::map<DescriptorLayoutKey, std::unique_ptr<DescriptorLayout>> descriptorLayoutCache;

// Guards descriptorPools and every allocation from a pool. Taken after a layout's own
// mutex has been released, never inside it.
std::mutex descriptorPoolMutex;
std::vector<DescriptorPoolRecord> descriptorPools;  // newest last

VkDescriptorSet allocateFrom(DescriptorPoolRecord& record, DescriptorLayout& layout) {
  // The counters are tested before the driver is asked and lowered only after it succeeds, so a
  // refused allocation leaves the record unchanged.
  if (record.setsLeft == 0 || record.samplersLeft < layout.imageCount) return VK_NULL_HANDLE;
  VkDescriptorSetAllocateInfo info = vkRecord<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  info.descriptorPool = record.pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout.setLayout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vkAllocateDescriptorSets(vkDevice.device, &info, &set) != VK_SUCCESS || !set) return VK_NULL_HANDLE;
  record.samplersLeft -= layout.imageCount;
  record.setsLeft -= 1;
  return set;
}

// Tries the pools from newest to oldest and creates another only when none can serve the layout.
// Older pools stay in the search because they may still have room for a layout with fewer images.
VkDescriptorSet allocateSet(DescriptorLayout& layout) {
  if (descriptorSetsRefused) return VK_NULL_HANDLE;
  std::lock_guard lock(descriptorPoolMutex);
  for (auto it = descriptorPools.rbegin(); it != descriptorPools.rend(); ++it)
    if (VkDescriptorSet set = allocateFrom(*it, layout)) return set;
  const std::uint32_t samplers =
      nextPoolSamplerCount(descriptorPools.empty() ? nullptr : &descriptorPools.back(), layout.imageCount);
  // One dynamic uniform buffer per set is enough, since a layout has at most one uniform block.
  // Samplers vary with the layouts in use, so their number is worked out from the newest pool.
  VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, kSetsPerPool},
                                  {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, samplers}};
  VkDescriptorPoolCreateInfo info = vkRecord<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  info.maxSets = kSetsPerPool;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (vkCreateDescriptorPool(vkDevice.device, &info, nullptr, &pool) != VK_SUCCESS || !pool) return VK_NULL_HANDLE;
  descriptorPools.push_back({pool, samplers, samplers, kSetsPerPool});
  // The counters cannot refuse here: nextPoolSamplerCount returns at least imageCount, and all the
  // sets are still left. Only the driver can still fail, which gives a null set.
  return allocateFrom(descriptorPools.back(), layout);
}

}  // namespace

bool descriptorSetsRefused = false;

// Example with a 20-byte block, 2 images and an alignment of 64: the stride is 64, the buffer
// record sits at 24, the image records start at 48 and the data block takes 96 bytes. Without a
// uniform block both offsets are 0 and the same two images take 48 bytes.
DescriptorLayoutPlan planDescriptorLayout(const DescriptorLayoutKey& key, VkDeviceSize uniformAlignment) {
  DescriptorLayoutPlan plan;
  const std::uint32_t block = key.uniformSize;
  const bool uniform = block != 0;
  const std::uint32_t alignment = std::uint32_t(uniformAlignment ? uniformAlignment : 1);
  // This rounds up past the block: 20 bytes at alignment 64 give 64, but exactly 64 bytes give
  // 128. The stride is therefore larger than the block in every case.
  plan.uniformStride = block / alignment * alignment + alignment;
  plan.bufferInfoOffset = uniform ? (block + 7) / 8 * 8 : 0;
  plan.imageOffset = uniform ? plan.bufferInfoOffset + kRecordSize : 0;
  plan.dataSize = plan.imageOffset + key.imageCount * kRecordSize;
  std::uint32_t binding = 0;
  if (uniform) {
    plan.bindings.push_back({binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, key.stageFlags, nullptr});
    // Template offsets count from the first descriptor record, not from the start of the data
    // block. updateDescriptorSets passes a pointer already moved on by bufferInfoOffset, so the
    // two must change together.
    plan.entries.push_back({binding, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 0, 0});
    ++binding;
  }
  for (std::uint32_t i = 0; i < key.imageCount; ++i, ++binding) {
    plan.bindings.push_back({binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, key.stageFlags, nullptr});
    // With a uniform block the images lie at 24, 48 and so on, behind the buffer record; without
    // one they start at 0.
    plan.entries.push_back(
        {binding, 0, 1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, (uniform ? kRecordSize : 0) + kRecordSize * i, 0});
  }
  return plan;
}

// Two threads asking for the same key get the same layout, because the lock is held from the
// search to the insertion. Failures are not cached, so a later call with that key tries the driver
// again.
DescriptorLayout* getDescriptorSetLayout(const DescriptorLayoutKey& key) {
  std::lock_guard lock(descriptorLayoutCacheMutex);
  if (auto it = descriptorLayoutCache.find(key); it != descriptorLayoutCache.end()) return it->second.get();
  std::unique_ptr<DescriptorLayout> layout(new (std::nothrow) DescriptorLayout);
  if (!layout) return nullptr;
  const DescriptorLayoutPlan plan =
      planDescriptorLayout(key, vkDevice.properties.limits.minUniformBufferOffsetAlignment);

  VkDescriptorSetLayoutCreateInfo info =
      vkRecord<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  info.bindingCount = std::uint32_t(plan.bindings.size());
  info.pBindings = plan.bindings.data();
  if (vkCreateDescriptorSetLayout(vkDevice.device, &info, nullptr, &layout->setLayout) != VK_SUCCESS ||
      !layout->setLayout)
    return nullptr;
  // Vulkan does not allow a template without entries. A layout without bindings keeps a null
  // template, and updateDescriptorSets then skips the image checks and the write.
  if (!plan.entries.empty()) {
    VkDescriptorUpdateTemplateCreateInfo templateInfo =
        vkRecord<VkDescriptorUpdateTemplateCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO);
    templateInfo.descriptorUpdateEntryCount = std::uint32_t(plan.entries.size());
    templateInfo.pDescriptorUpdateEntries = plan.entries.data();
    templateInfo.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
    templateInfo.descriptorSetLayout = layout->setLayout;
    if (vkCreateDescriptorUpdateTemplate(vkDevice.device, &templateInfo, nullptr, &layout->updateTemplate) !=
            VK_SUCCESS ||
        !layout->updateTemplate) {
      vkDestroyDescriptorSetLayout(vkDevice.device, layout->setLayout, nullptr);
      return nullptr;
    }
  }
  layout->imageCount = key.imageCount;
  layout->uniformSize = key.uniformSize;
  layout->uniformStride = plan.uniformStride;
  layout->dataSize = plan.dataSize;
  layout->bufferInfoOffset = plan.bufferInfoOffset;
  layout->imageOffset = plan.imageOffset;
  DescriptorLayout* made = layout.get();
  descriptorLayoutCache.emplace(key, std::move(layout));
  return made;
}

void initStageDescriptors(StageDescriptors& stage, DescriptorLayout* layout) {
  stage.layout = layout;
  // Storage is counted in 8-byte words, rounded up, so a data block of 96 bytes takes 12 words.
  // The bufferInfo reference below is only valid once this has been sized.
  stage.storage.assign((layout->dataSize + 7) / 8, 0);
  stage.images.assign(layout->imageCount, nullptr);
  if (layout->uniformSize) stage.bufferInfo().range = layout->uniformSize;
  stage.dirty = true;
  stage.uniformDirty = layout->uniformSize > 0;
  stage.dynamicOffset = 0;
  stage.set = VK_NULL_HANDLE;
}

// Scales the samplers used per set in the newest pool to a full pool. If 500 sets took 1000
// samplers, the next pool gets 1000 * 512 / 500 = 1024. The ratio is capped at 2048 and is at
// least 1, but a layout with more images than that still gets its full count. An untouched or
// missing pool gives no ratio, which also keeps the divisor above zero.
std::uint32_t nextPoolSamplerCount(const DescriptorPoolRecord* newest, std::uint32_t imageCount) {
  std::uint32_t count = kSetsPerPool;
  if (newest && newest->setsLeft != kSetsPerPool) {
    const std::uint64_t usedSets = kSetsPerPool - newest->setsLeft;
    const std::uint64_t usedSamplers = std::uint64_t(newest->samplerCapacity - newest->samplersLeft) * kSetsPerPool;
    count = usedSamplers < usedSets ? 1 : std::uint32_t(std::min<std::uint64_t>(usedSamplers / usedSets, 2048));
  }
  return std::max(count, imageCount);
}

namespace {

// A new copy of the uniform block in the frame's ring; the set reaches it through the
// dynamic offset, so new data alone does not rewrite the set. The uniforms stay dirty
// until a set names the copy: a set refused now is retried in a later frame, whose ring
// no longer holds this copy.
bool uploadUniforms(const DescriptorTarget& target, StageDescriptors& stage, VkBuffer& buffer) {
  const DescriptorLayout& layout = *stage.layout;
  VkDeviceSize offset = 0;
  void* to = allocateUpload(*target.uniformRing, *target.upload, layout.uniformStride, &buffer, &offset);
  if (!to) return false;
  std::memcpy(to, stage.uniformData(), layout.uniformSize);
  stage.dynamicOffset = std::uint32_t(offset);
  return true;
}

}  // namespace

// The dirty flags are cleared only on success, so after an error code the next call tries again. A
// clean stage returns at once, and a stage with only new uniform data needs no new set as long as
// the ring stays in the same buffer.
int updateDescriptorSets(const DescriptorTarget& target, StageDescriptors& stage) {
  DescriptorLayout& layout = *stage.layout;
  bool uploaded = false;
  if (!stage.dirty) {
    if (!stage.uniformDirty || !layout.uniformSize) return kDescriptorsReady;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (!uploadUniforms(target, stage, buffer)) return kDescriptorNoUniformSpace;
    // The set already names this buffer, so the new dynamic offset alone makes the draw read the
    // new copy.
    if (buffer == stage.bufferInfo().buffer) {
      stage.uniformDirty = false;
      return kDescriptorsReady;
    }
    // The ring moved on to another buffer: the set must name it.
    stage.bufferInfo().buffer = buffer;
    stage.dirty = true;
    uploaded = true;
  }
  if (stage.set) {
    // Draws already recorded may still use the old set, so it is not rewritten in place. It is
    // queued for return and another set is taken.
    target.graphics->setReturns.push_back({stage.set, &layout});
    stage.set = VK_NULL_HANDLE;
  }
  if (!descriptorSetsRefused) {
    // This scope releases the layout's mutex before allocateSet takes the pool mutex, which keeps
    // to the lock order stated above.
    std::lock_guard lock(layout.mutex);
    if (!layout.freeSets.empty()) {
      stage.set = layout.freeSets.back();
      layout.freeSets.pop_back();
    }
  }
  if (!stage.set) stage.set = allocateSet(layout);
  if (!stage.set) return kDescriptorNoSet;

  if (layout.updateTemplate) {
    for (KeepAlive* image : stage.images) {
      // The stage keeps its new set but stays dirty, so the next call queues that set for return
      // and starts afresh.
      if (!image) return kDescriptorEmptyImage;
      keepAliveThisFrame(*target.graphics, *image);
    }
    // The uploaded flag stops a second copy when the uniforms were already written above and only
    // the ring buffer changed.
    if (stage.uniformDirty && layout.uniformSize && !uploaded) {
      VkBuffer buffer = VK_NULL_HANDLE;
      if (!uploadUniforms(target, stage, buffer)) return kDescriptorNoUniformSpace;
      stage.bufferInfo().buffer = buffer;
    }
    vkUpdateDescriptorSetWithTemplate(vkDevice.device, stage.set, layout.updateTemplate,
                                      stage.data() + layout.bufferInfoOffset);
  }
  stage.dirty = false;
  stage.uniformDirty = false;
  return kDescriptorsReady;
}

void returnDescriptorSet(const SetReturn& returned) {
  std::lock_guard lock(returned.layout->mutex);
  returned.layout->freeSets.push_back(returned.set);
}

std::size_t descriptorPoolCount() {
  std::lock_guard lock(descriptorPoolMutex);
  return descriptorPools.size();
}

// The sets still in the free lists are not freed one by one; they go when their pools are
// destroyed. Every pointer from getDescriptorSetLayout is invalid afterwards.
void destroyDescriptorLayouts() {
  std::lock_guard lock(descriptorLayoutCacheMutex);
  for (auto& [key, layout] : descriptorLayoutCache) {
    if (layout->updateTemplate) vkDestroyDescriptorUpdateTemplate(vkDevice.device, layout->updateTemplate, nullptr);
    vkDestroyDescriptorSetLayout(vkDevice.device, layout->setLayout, nullptr);
  }
  descriptorLayoutCache.clear();
}

void destroyDescriptorPools() {
  std::lock_guard lock(descriptorPoolMutex);
  for (DescriptorPoolRecord& record : descriptorPools) vkDestroyDescriptorPool(vkDevice.device, record.pool, nullptr);
  descriptorPools.clear();
}

}  // namespace qv
