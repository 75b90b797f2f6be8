#pragma once
// Device memory for buffers and images: the engine's own allocator layer over
// vkAllocateMemory. Small buffers and small images share large blocks (never with each
// other); large or driver-preferred resources get a dedicated allocation, within the
// device's limit of memory objects. Host-visible memory stays mapped for its whole life.
// Every call is thread-safe (one mutex per allocator); the allocator counts what is still
// alive when it is destroyed.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "graphics/vulkan/vulkan.h"

namespace qv {

// How the CPU reaches an allocation. Memory usage is always "automatic": the type is
// chosen from these flags and the resource's usage.
enum AllocationFlags : std::uint32_t {
  kAllocationMapped = 1u << 0,                // give back a persistent CPU pointer when host-visible
  kAllocationHostSequentialWrite = 1u << 1,   // the CPU writes it front to back (uploads)
  kAllocationHostRandom = 1u << 2,            // the CPU reads it back
  kAllocationAllowTransferInstead = 1u << 3,  // device memory preferred; the caller stages when unmapped
  kAllocationDedicated = 1u << 4,             // always its own VkDeviceMemory
};

struct AllocationCreateInfo {
  std::uint32_t flags = 0;
  float priority = 0.5f;  // passed to the driver only when VK_EXT_memory_priority is on
};

struct Allocation;

// What an allocation is; `properties` are those the engine must act on (see the test switch).
struct AllocationInfo {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  void* mappedData = nullptr;
  std::uint32_t memoryType = 0;
  VkMemoryPropertyFlags properties = 0;
};

struct AllocatorCreateInfo {
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  bool memoryPriority = false;  // the device's memoryPriority feature is enabled
};

// Test switch, read when an allocator is created: memory then behaves as neither
// host-visible (for device-side allocations, which then need staging) nor host-coherent
// (for host-access allocations, which then need flushes and invalidations). The software
// device's only memory type is both, so without this the staging paths never run.
extern bool allocatorHidesHostMemory;
// Test switch, read when an allocator is created: a lower limit of VkDeviceMemory objects
// than the device's maxMemoryAllocationCount (0: the device's).
extern std::uint32_t allocatorMemoryObjectLimit;

// The memory-type choice for automatic usage: the best type allowed by typeBits, or none.
// `excluded` holds types that already failed for this request.
std::optional<std::uint32_t> chooseMemoryType(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t typeBits,
                                              std::uint32_t flags, VkBufferUsageFlags bufferUsage,
                                              std::uint32_t excluded = 0);

// The range of a flush or invalidate widened to whole non-coherent atoms and kept inside
// the VkDeviceMemory. offset/size are relative to the allocation (size may be VK_WHOLE_SIZE).
struct MemoryRange {
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
};
MemoryRange alignedMemoryRange(VkDeviceSize allocationOffset, VkDeviceSize allocationSize, VkDeviceSize offset,
                               VkDeviceSize size, VkDeviceSize atom, VkDeviceSize memorySize);

class MemoryAllocator {
 public:
  explicit MemoryAllocator(const AllocatorCreateInfo& info);
  // Frees all device memory it still holds; logs a warning naming how many allocations
  // were still alive.
  ~MemoryAllocator();
  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const AllocationCreateInfo& allocationInfo,
                        VkBuffer* buffer, Allocation** allocation, AllocationInfo* info = nullptr);
  void destroyBuffer(VkBuffer buffer, Allocation* allocation);
  VkResult createImage(const VkImageCreateInfo& imageInfo, const AllocationCreateInfo& allocationInfo, VkImage* image,
                       Allocation** allocation, AllocationInfo* info = nullptr);
  void destroyImage(VkImage image, Allocation* allocation);

  // Make CPU writes visible to the device / device writes visible to the CPU. Nothing to
  // do (success) for host-coherent memory.
  VkResult flush(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);
  VkResult invalidate(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);

  AllocationInfo info(const Allocation* allocation) const;
  std::size_t liveAllocations() const;
  std::size_t blockCount() const;

 private:
  struct Block;
  struct BlockKey {
    std::uint32_t type;
    bool hostAccess;
    float priority;
    bool image;
    bool operator==(const BlockKey&) const = default;
  };
  struct BlockList {
    BlockKey key;
    std::vector<Block*> blocks;
  };

  VkResult allocate(const VkMemoryRequirements& requirements, bool dedicated, std::uint32_t flags, float priority,
                    VkBufferUsageFlags bufferUsage, VkBuffer dedicatedBuffer, VkImage dedicatedImage, Allocation** out,
                    bool requiresDedicated, bool forImage);
  // What createBuffer and createImage share once the object exists: its memory (alone
  // when asked for or when the driver wants it so), bound to it; on a failure the object
  // and its memory are gone again and both outputs are null.
  template <class Kind>
  VkResult backWithMemory(typename Kind::Handle* object, const AllocationCreateInfo& create,
                          VkBufferUsageFlags bufferUsage, Allocation** allocation, AllocationInfo* info);
  void freeMemory(VkDeviceMemory memory);
  VkResult allocateMemory(std::uint32_t type, VkDeviceSize size, float priority, VkBuffer dedicatedBuffer,
                          VkImage dedicatedImage, VkDeviceMemory* memory);
  bool subAllocate(Block& block, VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset);
  void release(Allocation* allocation);
  VkResult syncRange(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size, bool flush);
  VkMemoryPropertyFlags reportedProperties(std::uint32_t type, bool hostAccess) const;
  VkDeviceSize blockSizeFor(std::uint32_t type) const;

  VkDevice device_;
  VkPhysicalDeviceMemoryProperties memory_{};
  VkDeviceSize nonCoherentAtom_ = 1;
  bool memoryPriority_;
  bool hideHostMemory_;
  std::uint32_t maxMemoryObjects_ = 4096;
  std::uint32_t memoryObjects_ = 0;  // live VkDeviceMemory objects (blocks and dedicated)

  // One lock for the whole allocator: allocations are rare next to the work they back.
  mutable std::mutex mutex_;
  std::vector<BlockList> blockLists_;
  std::unordered_set<Allocation*> live_;
};

}  // namespace qv
