#pragma once
// Descriptor-set layouts shared by every shader stage with the same resources, and the
// descriptor sets of stage instances, recycled per layout.
//
// How to use:
// - A shaper or painter loader (any thread) asks once per stage for
//   `getDescriptorSetLayout({uniformBytes, imageCount, stageFlags})`; the layout (with its
//   update template) is shared and lives until shutdown. Null when the driver refuses.
//   Bindings: 0 is the uniform block when uniformBytes > 0; the images follow, numbered on.
// - A stage instance embeds a `StageDescriptors`, set up with `initStageDescriptors`. It
//   writes its uniform data into `uniformData()`, its images into `imageInfo(i)` and
//   `images[i]`, and raises `dirty` (and `uniformDirty` for uniform changes).
// - When a draw is recorded, `updateDescriptorSets(target, stage)` makes `stage.set` current
//   (a no-op while nothing changed) and returns a code; bind `stage.set` after a 0, with
//   `stage.dynamicOffset` as the dynamic offset when the layout has a uniform block.
// The uniform block is a dynamic uniform buffer at offset 0 of its ring buffer: new
// uniform data is a new copy in the ring and a new dynamic offset, and the set is only
// rewritten when its images or its ring buffer change.

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/vulkan.h"

namespace qv {

struct KeepAlive;
struct UploadRing;

struct DescriptorLayoutKey {
  std::uint16_t uniformSize = 0;  // bytes of the uniform block; 0: no block
  std::uint16_t imageCount = 0;
  std::uint32_t stageFlags = 0;  // VK_SHADER_STAGE_* bits
  auto operator<=>(const DescriptorLayoutKey&) const = default;
};

// What a key turns into, worked out without a device.
struct DescriptorLayoutPlan {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::vector<VkDescriptorUpdateTemplateEntry> entries;
  std::uint32_t uniformStride = 0;
  // The stage instance's data block: the uniform data, padded to 8 bytes so the descriptor
  // records after it are aligned, then one VkDescriptorBufferInfo, then one
  // VkDescriptorImageInfo per image. Without a uniform block only the image records.
  std::uint32_t bufferInfoOffset = 0;
  std::uint32_t imageOffset = 0;
  std::uint32_t dataSize = 0;
};
DescriptorLayoutPlan planDescriptorLayout(const DescriptorLayoutKey& key, VkDeviceSize uniformAlignment);

struct DescriptorLayout {
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorUpdateTemplate updateTemplate = VK_NULL_HANDLE;  // null without bindings
  std::uint32_t imageCount = 0;
  std::uint32_t uniformSize = 0;
  std::uint32_t uniformStride = 0;  // a multiple of the device's uniform offset alignment
  std::uint32_t dataSize = 0;
  std::uint32_t bufferInfoOffset = 0;
  std::uint32_t imageOffset = 0;
  // Guards freeSets only; never held while descriptorPoolMutex is taken.
  std::mutex mutex;
  std::vector<VkDescriptorSet> freeSets;
};

DescriptorLayout* getDescriptorSetLayout(const DescriptorLayoutKey& key);

// The descriptor side of one stage instance.
struct StageDescriptors {
  DescriptorLayout* layout = nullptr;
  std::vector<KeepAlive*> images;  // one per image slot; null while the slot is empty
  bool dirty = true;               // the set must be rewritten
  bool uniformDirty = false;       // the uniform data changed since its last upload
  std::uint32_t dynamicOffset = 0;  // of the last upload in its ring buffer
  std::vector<std::uint64_t> storage;  // the data block, 8-byte aligned
  VkDescriptorSet set = VK_NULL_HANDLE;

  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(storage.data()); }
  std::uint8_t* uniformData() { return data(); }
  VkDescriptorBufferInfo& bufferInfo() {
    return *reinterpret_cast<VkDescriptorBufferInfo*>(data() + layout->bufferInfoOffset);
  }
  VkDescriptorImageInfo& imageInfo(std::uint32_t i) {
    return reinterpret_cast<VkDescriptorImageInfo*>(data() + layout->imageOffset)[i];
  }
};
// Sizes the data block for the layout (zeroed, range = block size) and marks it dirty.
void initStageDescriptors(StageDescriptors& stage, DescriptorLayout* layout);

// Where a draw records: the frame's graphics recorder (keep-alives and set returns), its
// upload recorder and its uniform ring.
struct DescriptorTarget {
  CommandRecorder* graphics = nullptr;
  CommandRecorder* upload = nullptr;
  UploadRing* uniformRing = nullptr;
};

enum DescriptorUpdateCode : int {
  kDescriptorsReady = 0,
  kDescriptorNoSet = 1,
  kDescriptorNoUniformSpace = 2,
  kDescriptorEmptyImage = 3,
};
int updateDescriptorSets(const DescriptorTarget& target, StageDescriptors& stage);

// Test switch: while set, no descriptor set can be had (free lists and pools alike), as
// when the driver runs out of pool memory.
extern bool descriptorSetsRefused;

// Retirement: the set goes back to its layout's free list.
void returnDescriptorSet(const SetReturn& returned);

// The engine's own count of what a pool still holds: drivers may hand out more than a
// pool was made for, so the counters, not the driver, decide when a pool is full.
struct DescriptorPoolRecord {
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::uint32_t samplerCapacity = 0;
  std::uint32_t samplersLeft = 0;
  std::uint32_t setsLeft = 0;
};
constexpr std::uint32_t kSetsPerPool = 512;
// The sampler count of the next pool, following the newest pool's images per set.
std::uint32_t nextPoolSamplerCount(const DescriptorPoolRecord* newest, std::uint32_t imageCount);
std::size_t descriptorPoolCount();

// Shutdown, in this order: every layout with its template, then every pool.
void destroyDescriptorLayouts();
void destroyDescriptorPools();

}  // namespace qv
