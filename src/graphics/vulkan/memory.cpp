/*
 * Creates Vulkan buffers and images together with the device memory behind them. createBuffer and
 * createImage make the object and pass it to backWithMemory, which queries its needs, gets memory
 * from allocate and binds the two. allocate picks a memory type with chooseMemoryType, then takes
 * a VkDeviceMemory for this resource alone or carves a piece out of a shared block, trying another
 * type when one runs out. release gives pieces back and drops surplus empty blocks. Block lists,
 * live allocations and the object count share one mutex; allocateMemory, freeMemory and
 * subAllocate change that state without locking, so their caller must hold it.
 */
#include "graphics/vulkan/memory.h"

#include <algorithm>
#include <bit>
#include <map>
#include <string>

#include "core/log.h"

namespace qv {

bool allocatorHidesHostMemory = false;
std::uint32_t allocatorMemoryObjectLimit = 0;

namespace {

// 16 MiB. allocate gives any request above half a block its own memory, so with this size the line
// lies at 8 MiB.
constexpr VkDeviceSize kDefaultBlockSize = VkDeviceSize(16) << 20;
constexpr VkMemoryPropertyFlags kHostFlags =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
// A buffer whose usage has no bit outside this mask counts as a staging buffer in
// chooseMemoryType.
constexpr VkBufferUsageFlags kTransferUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
// Memory kinds the engine never asks for.
constexpr VkMemoryPropertyFlags kNeverWanted =
    VK_MEMORY_PROPERTY_PROTECTED_BIT | 0x40u /* DEVICE_COHERENT_AMD */ | 0x80u /* DEVICE_UNCACHED_AMD */;

// Division instead of bit masks, so the alignment need not be a power of two: 300 aligned to 64
// gives (300 + 63) / 64 * 64 = 320. An alignment of 0 or 1 returns the value unchanged and avoids
// dividing by zero.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}
VkDeviceSize alignDown(VkDeviceSize value, VkDeviceSize alignment) {
  return alignment <= 1 ? value : value / alignment * alignment;
}

// True only when the caller insists on CPU access. With kAllocationAllowTransferInstead the caller
// can stage its data, so such a request counts as device-side even though it carries a host flag.
bool hostAccessOf(std::uint32_t flags) {
  return (flags & (kAllocationHostSequentialWrite | kAllocationHostRandom)) != 0 &&
         (flags & kAllocationAllowTransferInstead) == 0;
}

}  // namespace

// A run of one VkDeviceMemory carved into sub-allocations; `free` maps offsets of free
// ranges to their sizes, neighbours always merged.
struct MemoryAllocator::Block {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  // CPU address of the block's first byte, or null if the block is not mapped. Every allocation in
  // the block copies it and adds its own offset in info().
  void* mapped = nullptr;
  std::map<VkDeviceSize, VkDeviceSize> free;
  // Number of allocations now living in the block; at zero, release considers freeing the block.
  std::size_t used = 0;
};

struct Allocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;      // what the resource asked for
  VkDeviceSize reserved = 0;  // what was taken from the block (size rounded up)
  // Size of the whole VkDeviceMemory, not of this piece. Flush and invalidate ranges are clipped
  // to it.
  VkDeviceSize memorySize = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  void* mapped = nullptr;  // CPU address of offset 0 when the memory is mapped
  // The properties from reportedProperties, which can hold fewer bits than the real memory type.
  // syncRange and info() decide by these.
  VkMemoryPropertyFlags properties = 0;
  void* block = nullptr;  // the owning Block, null for a dedicated allocation
};

// Filters out types that lack a required property, then scores the rest by how many preferred bits
// are missing and how many avoided bits are present. Example: a vertex buffer with sequential
// writes, and types 0 = device-local, 1 = host-visible, 2 = both. Type 0 is skipped, type 1 costs
// 1, type 2 costs 0 and wins. For a staging buffer device-local is avoided instead, so type 1
// costs 0 and wins over type 2.
std::optional<std::uint32_t> chooseMemoryType(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t typeBits,
                                              std::uint32_t flags, VkBufferUsageFlags bufferUsage,
                                              std::uint32_t excluded) {
  VkMemoryPropertyFlags required = 0, preferred = 0, avoided = 0;
  const bool sequential = flags & kAllocationHostSequentialWrite;
  const bool random = flags & kAllocationHostRandom;
  const bool transferInstead = flags & kAllocationAllowTransferInstead;
  // A buffer used only for copies is a staging buffer: it belongs in system memory.
  const bool stagingOnly = bufferUsage != 0 && (bufferUsage & ~kTransferUsage) == 0;
  // Random access is tested first, so it decides when both host flags are set. Cached memory is
  // only preferred, because CPU reads from uncached memory are slow but still work.
  if (random) {
    required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  } else if (sequential && !transferInstead) {
    required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    if (stagingOnly)
      avoided |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    else
      preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  } else if (sequential) {
    // Nothing is required here: plain device-local memory will do, since the caller stages
    // whenever it gets no pointer.
    preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  } else {
    preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  }

  std::optional<std::uint32_t> best;
  int bestCost = 1 << 30;
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    // Vulkan allows at most 32 memory types, so one bit of a 32-bit mask stands for each type in
    // both typeBits and excluded.
    if (!(typeBits & (1u << i)) || (excluded & (1u << i))) continue;
    VkMemoryPropertyFlags props = memory.memoryTypes[i].propertyFlags;
    if ((props & required) != required || (props & kNeverWanted)) continue;
    int cost = std::popcount(preferred & ~props) + std::popcount(avoided & props);
    // The strict comparison keeps the lowest index on a tie. Vulkan orders its types so that among
    // otherwise equal ones the earlier is the better choice.
    if (cost < bestCost) {
      bestCost = cost;
      best = i;
    }
  }
  return best;
}

// Example: an allocation at 256 of 100 bytes, with offset 10, size 20 and atom 64. The bytes 266
// to 286 widen to 256 to 320, so the result is offset 256, size 64.
MemoryRange alignedMemoryRange(VkDeviceSize allocationOffset, VkDeviceSize allocationSize, VkDeviceSize offset,
                               VkDeviceSize size, VkDeviceSize atom, VkDeviceSize memorySize) {
  // An offset past the end is clamped first, so the subtraction on the next line can't wrap below
  // zero. Comparing size with what is left, rather than adding first, also keeps a huge size from
  // overflowing.
  offset = std::min(offset, allocationSize);
  VkDeviceSize end = (size == VK_WHOLE_SIZE || size > allocationSize - offset) ? allocationSize : offset + size;
  VkDeviceSize start = alignDown(allocationOffset + offset, atom);
  // Memory need not end on an atom boundary. Vulkan accepts a range that stops exactly at the end
  // of the memory, so the rounded end is cut there.
  VkDeviceSize stop = std::min(alignUp(allocationOffset + end, atom), memorySize);
  return {start, stop - start};
}

// The test switches are copied here, so changing them later has no effect on an allocator that
// already exists.
MemoryAllocator::MemoryAllocator(const AllocatorCreateInfo& info)
    : device_(info.device), memoryPriority_(info.memoryPriority), hideHostMemory_(allocatorHidesHostMemory) {
  vkGetPhysicalDeviceMemoryProperties(info.physicalDevice, &memory_);
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(info.physicalDevice, &properties);
  nonCoherentAtom_ = std::max<VkDeviceSize>(1, properties.limits.nonCoherentAtomSize);
  maxMemoryObjects_ = properties.limits.maxMemoryAllocationCount ? properties.limits.maxMemoryAllocationCount : 4096;
  // The test limit can lower the device's limit but never raise it.
  if (allocatorMemoryObjectLimit) maxMemoryObjects_ = std::min(maxMemoryObjects_, allocatorMemoryObjectLimit);
}

MemoryAllocator::~MemoryAllocator() {
  std::lock_guard lock(mutex_);
  if (!live_.empty()) logWarning(std::to_string(live_.size()) + " GPU allocation(s) still alive at shutdown");
  for (Allocation* allocation : live_) {
    // Only dedicated memory is freed per allocation. Pieces of a block share one VkDeviceMemory,
    // which the loop below frees once. The buffers and images themselves are not destroyed here.
    if (!allocation->block) freeMemory(allocation->memory);
    delete allocation;
  }
  for (BlockList& list : blockLists_)
    for (Block* block : list.blocks) {
      freeMemory(block->memory);
      delete block;
    }
}

// With hiding on, a host-access allocation keeps host-visible but loses coherent, so flushes
// really reach the driver. A device-side one loses all host bits, so its user gets no pointer and
// has to stage.
VkMemoryPropertyFlags MemoryAllocator::reportedProperties(std::uint32_t type, bool hostAccess) const {
  VkMemoryPropertyFlags props = memory_.memoryTypes[type].propertyFlags;
  if (hideHostMemory_) {
    if (hostAccess)
      props &= ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    else
      props &= ~kHostFlags;
  }
  return props;
}

// A 256 MiB heap has an eighth of 32 MiB and gets the default 16 MiB. A 64 MiB heap gets 8 MiB,
// and a 4 MiB heap is held at the 1 MiB minimum.
VkDeviceSize MemoryAllocator::blockSizeFor(std::uint32_t type) const {
  VkDeviceSize heap = memory_.memoryHeaps[memory_.memoryTypes[type].heapIndex].size;
  // Small heaps (a BAR window, say) get smaller blocks so one block never hogs them.
  return heap / 8 < kDefaultBlockSize ? std::max<VkDeviceSize>(heap / 8, 1 << 20) : kDefaultBlockSize;
}

// Builds the pNext chain from local structs, which therefore live until vkAllocateMemory returns.
// Shared blocks pass null for both handles, because a dedicated allocation may back only the one
// resource it names.
VkResult MemoryAllocator::allocateMemory(std::uint32_t type, VkDeviceSize size, float priority,
                                         VkBuffer dedicatedBuffer, VkImage dedicatedImage, VkDeviceMemory* memory) {
  VkMemoryAllocateInfo info = vkRecord<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  info.allocationSize = size;
  info.memoryTypeIndex = type;
  const void** tail = &info.pNext;
  VkMemoryDedicatedAllocateInfo dedicated =
      vkRecord<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
  if (dedicatedBuffer || dedicatedImage) {
    dedicated.buffer = dedicatedBuffer;
    dedicated.image = dedicatedImage;
    *tail = &dedicated;
    // Moving the tail lets the priority record follow the dedicated one, or take its place when
    // there is none.
    tail = &dedicated.pNext;
  }
  VkMemoryPriorityAllocateInfoEXT priorityInfo =
      vkRecord<VkMemoryPriorityAllocateInfoEXT>(VK_STRUCTURE_TYPE_MEMORY_PRIORITY_ALLOCATE_INFO_EXT);
  // The record may be chained only when the device feature is enabled. Vulkan demands a priority
  // from 0 to 1, hence the clamp.
  if (memoryPriority_) {
    priorityInfo.priority = std::clamp(priority, 0.0f, 1.0f);
    *tail = &priorityInfo;
  }
  // Drivers refuse (or misbehave) past maxMemoryAllocationCount device memory objects.
  if (memoryObjects_ >= maxMemoryObjects_) return VK_ERROR_TOO_MANY_OBJECTS;
  VkResult result = vkAllocateMemory(device_, &info, nullptr, memory);
  // Counted only on success; freeMemory takes the count down again. allocate compares it with the
  // limit, so each VkDeviceMemory has to pass through this pair of methods.
  if (result == VK_SUCCESS) ++memoryObjects_;
  return result;
}

void MemoryAllocator::freeMemory(VkDeviceMemory memory) {
  vkFreeMemory(device_, memory, nullptr);
  --memoryObjects_;
}

// First fit over the free ranges in offset order. Example: the range 100 to 1100, a size of 512
// and an alignment of 256. The start rounds up to 256 and the piece ends at 768, so the range is
// replaced by 100 to 256 and 768 to 1100. Returns false and changes nothing if no range is large
// enough.
bool MemoryAllocator::subAllocate(Block& block, VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset) {
  for (auto it = block.free.begin(); it != block.free.end(); ++it) {
    VkDeviceSize start = alignUp(it->first, alignment);
    VkDeviceSize end = it->first + it->second;
    if (start + size > end) continue;
    // Copied before the erase, which invalidates the iterator.
    VkDeviceSize freeStart = it->first;
    block.free.erase(it);
    if (start > freeStart) block.free[freeStart] = start - freeStart;
    if (end > start + size) block.free[start + size] = end - (start + size);
    *offset = start;
    ++block.used;
    return true;
  }
  return false;
}

// Each turn of the loop tries one memory type. Running out of memory adds that type to `excluded`
// and starts over with the next best; any other failure is returned at once. The loop ends because
// every retry removes a type.
VkResult MemoryAllocator::allocate(const VkMemoryRequirements& requirements, bool dedicated, std::uint32_t flags,
                                   float priority, VkBufferUsageFlags bufferUsage, VkBuffer dedicatedBuffer,
                                   VkImage dedicatedImage, Allocation** out, bool requiresDedicated, bool forImage) {
  const bool hostAccess = hostAccessOf(flags);
  std::lock_guard lock(mutex_);
  std::uint32_t excluded = 0;
  for (;;) {
    std::optional<std::uint32_t> type =
        chooseMemoryType(memory_, requirements.memoryTypeBits, flags, bufferUsage, excluded);
    // Reached when no type suits the request, and also when each suitable one has run out of
    // memory.
    if (!type) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    const VkMemoryPropertyFlags props = memory_.memoryTypes[*type].propertyFlags;
    const bool hostVisible = props & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    const VkMemoryPropertyFlags reported = reportedProperties(*type, hostAccess);
    // Follows the reported properties for device-side requests, so hidden memory is not mapped
    // either. All users of a block agree on this, because hostAccess is part of the block key.
    const bool visible = hostVisible && (hostAccess || (reported & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT));
    // Blocks stay mapped for whatever buffer lands in them later; dedicated memory is
    // mapped only when its user asked for a pointer or will touch it from the CPU.
    const bool mapDedicated = visible && (hostAccess || (flags & kAllocationMapped));

    auto* allocation = new Allocation;
    allocation->size = requirements.size;
    allocation->type = *type;
    allocation->flags = flags;
    allocation->properties = reported;

    const VkDeviceSize blockSize = blockSizeFor(*type);
    // At the driver's limit of memory objects a wanted (not required) dedicated
    // allocation shares a block instead.
    const bool atLimit = memoryObjects_ >= maxMemoryObjects_;
    // Large requests skip the blocks even at the limit, where allocateMemory then answers with
    // VK_ERROR_TOO_MANY_OBJECTS.
    if ((dedicated && !(atLimit && !requiresDedicated && requirements.size <= blockSize / 2)) ||
        requirements.size > blockSize / 2) {
      VkResult result =
          allocateMemory(*type, requirements.size, priority, dedicatedBuffer, dedicatedImage, &allocation->memory);
      if (result == VK_SUCCESS && mapDedicated &&
          vkMapMemory(device_, allocation->memory, 0, VK_WHOLE_SIZE, 0, &allocation->mapped) != VK_SUCCESS) {
        // Freed through freeMemory so that the object count drops too. The map error is not among
        // the retried ones, so it goes back to the caller.
        freeMemory(allocation->memory);
        result = VK_ERROR_MEMORY_MAP_FAILED;
      }
      if (result != VK_SUCCESS) {
        delete allocation;
        if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY || result == VK_ERROR_OUT_OF_HOST_MEMORY) {
          excluded |= 1u << *type;
          continue;
        }
        return result;
      }
      // Dedicated memory starts at offset 0 and leaves `block` null, which is how release and the
      // destructor recognise it.
      allocation->reserved = allocation->memorySize = requirements.size;
      live_.insert(allocation);
      *out = allocation;
      return VK_SUCCESS;
    }

    // Host-visible blocks align every piece to whole non-coherent atoms, so flushing or
    // invalidating one never touches a neighbour's bytes.
    VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.alignment, 1);
    // Uses the real property, not the reported one. Both values are powers of two, so the larger
    // satisfies both: an alignment of 16 with an atom of 64 gives 64, and a 100-byte buffer then
    // reserves 128.
    if (hostVisible) alignment = std::max(alignment, nonCoherentAtom_);
    const VkDeviceSize reserved = alignUp(requirements.size, alignment);

    // Images live in blocks of their own: an optimal-tiling image never shares a
    // bufferImageGranularity page with a buffer.
    BlockKey key{*type, hostAccess, priority, forImage};
    // Priority is in the key because Vulkan sets it per VkDeviceMemory: resources of different
    // priority can't share a block. Lists stay for the allocator's lifetime, even once empty.
    auto listIt =
        std::find_if(blockLists_.begin(), blockLists_.end(), [&](const BlockList& l) { return l.key == key; });
    if (listIt == blockLists_.end()) listIt = blockLists_.insert(blockLists_.end(), BlockList{key, {}});
    Block* chosen = nullptr;
    VkDeviceSize offset = 0;
    for (Block* block : listIt->blocks)
      if (subAllocate(*block, reserved, alignment, &offset)) {
        chosen = block;
        break;
      }
    // No block of this list has room, so a new one is made. It joins the list only after
    // allocation and mapping both succeed, so a failure has just the two local objects to delete.
    if (!chosen) {
      auto* block = new Block;
      block->size = blockSize;
      VkResult result = allocateMemory(*type, blockSize, priority, VK_NULL_HANDLE, VK_NULL_HANDLE, &block->memory);
      if (result == VK_SUCCESS && visible &&
          vkMapMemory(device_, block->memory, 0, VK_WHOLE_SIZE, 0, &block->mapped) != VK_SUCCESS) {
        freeMemory(block->memory);
        result = VK_ERROR_MEMORY_MAP_FAILED;
      }
      if (result != VK_SUCCESS) {
        delete block;
        delete allocation;
        if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY || result == VK_ERROR_OUT_OF_HOST_MEMORY) {
          // An empty list made for this type stays behind and is found again by a later request
          // with the same key.
          excluded |= 1u << *type;
          continue;
        }
        return result;
      }
      // The whole block starts as one free range, from which the next call takes the first piece
      // at offset 0.
      block->free[0] = blockSize;
      listIt->blocks.push_back(block);
      subAllocate(*block, reserved, alignment, &offset);
      chosen = block;
    }
    allocation->memory = chosen->memory;
    allocation->offset = offset;
    allocation->reserved = reserved;
    allocation->memorySize = chosen->size;
    allocation->mapped = chosen->mapped;
    allocation->block = chosen;
    live_.insert(allocation);
    *out = allocation;
    return VK_SUCCESS;
  }
}

// Undoes allocate. For a shared piece the freed range grows over its free neighbours: with 0 to
// 256 and 768 to 1100 free, returning 256 to 768 first absorbs the right side, then the left, and
// leaves 0 to 1100.
void MemoryAllocator::release(Allocation* allocation) {
  std::lock_guard lock(mutex_);
  // A null pointer or one not in the set ends here, before any of its fields is read.
  if (!live_.erase(allocation)) return;
  if (!allocation->block) {
    freeMemory(allocation->memory);
    delete allocation;
    return;
  }
  auto* block = static_cast<Block*>(allocation->block);
  // Uses the reserved size, not the requested one; otherwise the rounding bytes would be lost and
  // neighbours would no longer touch.
  VkDeviceSize start = allocation->offset, size = allocation->reserved;
  // Merge with the free neighbours on both sides.
  auto next = block->free.lower_bound(start);
  if (next != block->free.end() && next->first == start + size) {
    size += next->second;
    next = block->free.erase(next);
  }
  if (next != block->free.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == start) {
      start = previous->first;
      size += previous->second;
      block->free.erase(previous);
    }
  }
  block->free[start] = size;
  --block->used;
  // Keep one empty block per list so a steady create/destroy pattern does not churn
  // device memory; free the others.
  if (block->used == 0) {
    // A block doesn't know its list, so the lists are searched for it.
    for (BlockList& list : blockLists_) {
      auto it = std::find(list.blocks.begin(), list.blocks.end(), block);
      if (it == list.blocks.end()) continue;
      // This count includes the block just emptied, so a value above 1 means another empty one
      // remains.
      std::size_t empty = std::count_if(list.blocks.begin(), list.blocks.end(), [](Block* b) { return b->used == 0; });
      if (empty > 1) {
        list.blocks.erase(it);
        freeMemory(block->memory);
        delete block;
      }
      break;
    }
  }
  delete allocation;
}

namespace {

// The Vulkan calls that differ between buffers and images, for backWithMemory.
struct BufferKind {
  using Handle = VkBuffer;
  // Goes into the block key through allocate, and so keeps buffers and images in separate blocks.
  static constexpr bool isImage = false;
  static void requirements(VkDevice device, VkBuffer buffer, VkMemoryRequirements2* out) {
    VkBufferMemoryRequirementsInfo2 query =
        vkRecord<VkBufferMemoryRequirementsInfo2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2);
    query.buffer = buffer;
    vkGetBufferMemoryRequirements2(device, &query, out);
  }
  static VkResult bind(VkDevice device, VkBuffer buffer, const Allocation& memory) {
    return vkBindBufferMemory(device, buffer, memory.memory, memory.offset);
  }
  static void destroy(VkDevice device, VkBuffer buffer) { vkDestroyBuffer(device, buffer, nullptr); }
};

// Small images share blocks of their own (never with buffers, so no image shares a
// granularity page with a linear resource); large ones and those the driver wants alone
// get their own memory.
struct ImageKind {
  using Handle = VkImage;
  static constexpr bool isImage = true;
  static void requirements(VkDevice device, VkImage image, VkMemoryRequirements2* out) {
    VkImageMemoryRequirementsInfo2 query =
        vkRecord<VkImageMemoryRequirementsInfo2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2);
    query.image = image;
    vkGetImageMemoryRequirements2(device, &query, out);
  }
  static VkResult bind(VkDevice device, VkImage image, const Allocation& memory) {
    return vkBindImageMemory(device, image, memory.memory, memory.offset);
  }
  static void destroy(VkDevice device, VkImage image) { vkDestroyImage(device, image, nullptr); }
};

}  // namespace

// Expects *allocation to be null on entry, as createBuffer and createImage leave it: the failure
// path uses it to tell whether there is memory to release.
template <class Kind>
VkResult MemoryAllocator::backWithMemory(typename Kind::Handle* object, const AllocationCreateInfo& create,
                                         VkBufferUsageFlags bufferUsage, Allocation** allocation, AllocationInfo* info) {
  VkMemoryDedicatedRequirements dedicatedNeeds =
      vkRecord<VkMemoryDedicatedRequirements>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS);
  // The dedicated record is chained behind this one, so a single query fills both.
  VkMemoryRequirements2 requirements =
      vkRecord<VkMemoryRequirements2>(VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, &dedicatedNeeds);
  Kind::requirements(device_, *object, &requirements);
  const bool dedicated = (create.flags & kAllocationDedicated) || dedicatedNeeds.requiresDedicatedAllocation ||
                         dedicatedNeeds.prefersDedicatedAllocation;
  VkBuffer dedicatedBuffer = VK_NULL_HANDLE;
  VkImage dedicatedImage = VK_NULL_HANDLE;
  if constexpr (Kind::isImage) {
    if (dedicated) dedicatedImage = *object;
  } else {
    if (dedicated) dedicatedBuffer = *object;
  }
  VkResult result = allocate(requirements.memoryRequirements, dedicated, create.flags, create.priority, bufferUsage,
                             dedicatedBuffer, dedicatedImage, allocation, dedicatedNeeds.requiresDedicatedAllocation,
                             Kind::isImage);
  if (result == VK_SUCCESS) result = Kind::bind(device_, *object, **allocation);
  if (result != VK_SUCCESS) {
    // Null if allocate failed, set if only the bind failed.
    if (*allocation) release(*allocation);
    Kind::destroy(device_, *object);
    *object = VK_NULL_HANDLE;
    *allocation = nullptr;
    return result;
  }
  // The parameter `info` hides the method of that name, hence the explicit this.
  if (info) *info = this->info(*allocation);
  return VK_SUCCESS;
}

VkResult MemoryAllocator::createBuffer(const VkBufferCreateInfo& bufferInfo, const AllocationCreateInfo& create,
                                       VkBuffer* buffer, Allocation** allocation, AllocationInfo* info) {
  *buffer = VK_NULL_HANDLE;
  *allocation = nullptr;
  // Vulkan forbids buffers of size zero, so the request fails here before reaching the driver.
  if (bufferInfo.size == 0) return VK_ERROR_INITIALIZATION_FAILED;
  VkResult result = vkCreateBuffer(device_, &bufferInfo, nullptr, buffer);
  if (result != VK_SUCCESS) {
    *buffer = VK_NULL_HANDLE;
    return result;
  }
  return backWithMemory<BufferKind>(buffer, create, bufferInfo.usage, allocation, info);
}

// The buffer goes first, so no object is left bound to memory that release may free or hand to
// another resource. Either argument may be null.
void MemoryAllocator::destroyBuffer(VkBuffer buffer, Allocation* allocation) {
  if (buffer) vkDestroyBuffer(device_, buffer, nullptr);
  if (allocation) release(allocation);
}

VkResult MemoryAllocator::createImage(const VkImageCreateInfo& imageInfo, const AllocationCreateInfo& create,
                                      VkImage* image, Allocation** allocation, AllocationInfo* info) {
  *image = VK_NULL_HANDLE;
  *allocation = nullptr;
  VkResult result = vkCreateImage(device_, &imageInfo, nullptr, image);
  if (result != VK_SUCCESS) {
    *image = VK_NULL_HANDLE;
    return result;
  }
  // Usage 0 keeps chooseMemoryType from taking the image for a staging buffer.
  return backWithMemory<ImageKind>(image, create, 0, allocation, info);
}

void MemoryAllocator::destroyImage(VkImage image, Allocation* allocation) {
  if (image) vkDestroyImage(device_, image, nullptr);
  if (allocation) release(allocation);
}

// Shared by flush and invalidate. Takes no lock: it reads fields that stay unchanged after
// allocate, so the caller must not destroy the allocation meanwhile.
VkResult MemoryAllocator::syncRange(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size, bool flush) {
  if (!allocation) return VK_ERROR_UNKNOWN;
  // With host memory hidden this bit is cleared, so the driver call is made even on coherent
  // memory.
  if (allocation->properties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) return VK_SUCCESS;
  if (!allocation->mapped) return VK_ERROR_MEMORY_MAP_FAILED;
  MemoryRange range =
      alignedMemoryRange(allocation->offset, allocation->size, offset, size, nonCoherentAtom_, allocation->memorySize);
  // Happens for an empty request that falls on an atom boundary.
  if (range.size == 0) return VK_SUCCESS;
  VkMappedMemoryRange mapped = vkRecord<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
  mapped.memory = allocation->memory;
  mapped.offset = range.offset;
  mapped.size = range.size;
  return flush ? vkFlushMappedMemoryRanges(device_, 1, &mapped) : vkInvalidateMappedMemoryRanges(device_, 1, &mapped);
}

VkResult MemoryAllocator::flush(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
  return syncRange(allocation, offset, size, true);
}

VkResult MemoryAllocator::invalidate(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
  return syncRange(allocation, offset, size, false);
}

// A null allocation yields a default record. The pointer is given only to those who asked with
// kAllocationMapped, even though the block around the allocation may be mapped anyway.
AllocationInfo MemoryAllocator::info(const Allocation* allocation) const {
  AllocationInfo out;
  if (!allocation) return out;
  out.memory = allocation->memory;
  out.offset = allocation->offset;
  out.size = allocation->size;
  out.memoryType = allocation->type;
  out.properties = allocation->properties;
  const bool visible = allocation->properties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  if (allocation->mapped && visible && (allocation->flags & kAllocationMapped))
    out.mappedData = static_cast<char*>(allocation->mapped) + allocation->offset;
  return out;
}

std::size_t MemoryAllocator::liveAllocations() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

// Counts shared blocks, including empty ones kept for reuse; dedicated allocations are not in it.
std::size_t MemoryAllocator::blockCount() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const BlockList& list : blockLists_) n += list.blocks.size();
  return n;
}

}  // namespace qv
