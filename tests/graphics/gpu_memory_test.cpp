/*
 * Checks the GPU memory allocator in two layers: the pure rules first, fed with hand-made tables,
 * then real allocations on a live Vulkan device. Device tests call initGraphics before anything
 * else because it fills in qv::vkDevice, whose handles their allocators are built from. Most of
 * them build a private MemoryAllocator, so its counts of blocks and live allocations start from
 * nothing; the threaded test shares the engine's own. Some tests steer an allocator through global
 * switches or a swapped Vulkan function pointer, which must be set before it is constructed and
 * put back afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "graphics/vulkan/device.h"
#include "support/vulkan_display.h"

namespace {

using qv::AllocationCreateInfo;
using qv::MemoryAllocator;

// A discrete GPU's usual types: device-local; host-visible coherent; host-visible cached;
// the resizable-BAR window (device-local and host-visible).
VkPhysicalDeviceMemoryProperties discreteMemory() {
  VkPhysicalDeviceMemoryProperties memory{};
  memory.memoryHeapCount = 2;
  memory.memoryHeaps[0] = {8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  memory.memoryHeaps[1] = {16ull << 30, 0};
  constexpr VkMemoryPropertyFlags D = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, V = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                  C = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, H = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  memory.memoryTypeCount = 4;
  // The second value is the heap index: types 0 and 3 draw on the 8 GiB device heap, 1 and 2 on
  // the 16 GiB system heap. The order matters, because the expected results below are indices into
  // this array.
  memory.memoryTypes[0] = {D, 0};
  memory.memoryTypes[1] = {V | C, 1};
  memory.memoryTypes[2] = {V | C | H, 1};
  memory.memoryTypes[3] = {D | V | C, 0};
  return memory;
}

TEST(GpuMemory, TypeChoiceForAutomaticUsage) {
  const auto memory = discreteMemory();
  using qv::chooseMemoryType;
  // Bit i admits memory type i, so 0xF admits all four types, 0x7 takes away the BAR window (type
  // 3) and 0x1 leaves only plain device memory.
  constexpr std::uint32_t all = 0xF;
  struct Case {
    const char* what;
    std::uint32_t typeBits, flags;
    VkBufferUsageFlags usage;
    // Holds no value when the choice is expected to fail.
    std::optional<std::uint32_t> type;
  };
  // The two "transfer instead" rows show what the flag changes. With 0x7, types 1 and 2 could
  // still be mapped, yet type 0 is expected: once a transfer may stand in for host access, being
  // device-local outweighs being mappable. Without that flag host access is a hard demand, so the
  // last row, limited to type 0, has no answer.
  const std::vector<Case> cases = {
      {"device only", all, 0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 0},
      {"staging upload lives in system memory", all, qv::kAllocationMapped | qv::kAllocationHostSequentialWrite,
       VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 1},
      {"read-back wants cached memory", all, qv::kAllocationMapped | qv::kAllocationHostRandom,
       VK_BUFFER_USAGE_TRANSFER_DST_BIT, 2},
      {"a written vertex buffer prefers the BAR window", all,
       qv::kAllocationMapped | qv::kAllocationHostSequentialWrite, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 3},
      {"transfer instead: device memory that is also mapped", all,
       qv::kAllocationMapped | qv::kAllocationHostSequentialWrite | qv::kAllocationAllowTransferInstead,
       VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 3},
      {"transfer instead without a BAR window: plain device memory", 0x7,
       qv::kAllocationMapped | qv::kAllocationHostSequentialWrite | qv::kAllocationAllowTransferInstead,
       VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 0},
      {"host access with no host-visible type allowed", 0x1, qv::kAllocationHostSequentialWrite,
       VK_BUFFER_USAGE_TRANSFER_SRC_BIT, std::nullopt},
  };
  // The check after the loop passes a mask of types to leave out. With type 0 excluded, a
  // device-only request goes to type 3, the one other device-local type.
  for (const Case& c : cases) EXPECT_EQ(chooseMemoryType(memory, c.typeBits, c.flags, c.usage), c.type) << c.what;
  // A type that failed is passed over.
  EXPECT_EQ(chooseMemoryType(memory, all, 0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 1u << 0), 3u);
}

TEST(GpuMemory, FlushRangesCoverWholeAtoms) {
  struct Case {
    // The offset counts from the start of the allocation, while allocationOffset and expectOffset
    // count from the start of the whole memory object.
    VkDeviceSize allocationOffset, allocationSize, offset, size, atom, memorySize;
    VkDeviceSize expectOffset, expectSize;
  };
  // The start is rounded down to an atom and the end up, then the end is cut at memorySize. Row
  // two covers bytes 266 to 286, which widens to 256 to 320, so 64 bytes. Row five covers 4000 to
  // 4040: the start drops to 3968, the end would rise to 4096 but stops at 4040, which leaves 72.
  const std::vector<Case> cases = {
      {256, 100, 0, VK_WHOLE_SIZE, 64, 4096, 256, 128},
      {256, 100, 10, 20, 64, 4096, 256, 64},
      {256, 128, 60, 10, 64, 4096, 256, 128},             // straddles an atom boundary
      {4000, 96, 0, VK_WHOLE_SIZE, 64, 4096, 3968, 128},  // clipped at the memory's end
      {4000, 40, 0, VK_WHOLE_SIZE, 64, 4040, 3968, 72},   // ... which is not a whole number of atoms
      {0, 100, 50, 1000, 1, 100, 50, 50},                 // a size past the end stops at the allocation's end
  };
  for (const Case& c : cases) {
    qv::MemoryRange range =
        qv::alignedMemoryRange(c.allocationOffset, c.allocationSize, c.offset, c.size, c.atom, c.memorySize);
    EXPECT_EQ(range.offset, c.expectOffset);
    EXPECT_EQ(range.size, c.expectSize);
  }
}

// Sets only the size and usage; every other field stays as vkRecord leaves it.
VkBufferCreateInfo bufferInfo(VkDeviceSize size, VkBufferUsageFlags usage) {
  auto info = qv::vkRecord<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  return info;
}

class GpuMemoryDevice : public qvtest::GraphicsTest {
 protected:
  void TearDown() override {
    // The switch is a global, so it is cleared here rather than in the test bodies: a failed
    // ASSERT leaves a body early, and later tests would then inherit hidden host memory.
    qv::allocatorHidesHostMemory = false;
    GraphicsTest::TearDown();
  }
};

TEST_F(GpuMemoryDevice, SmallBuffersShareBlocksAndAreCounted) {
  ASSERT_EQ(initGraphics(), "");
  MemoryAllocator allocator({qv::vkDevice.physicalDevice, qv::vkDevice.device, false});
  AllocationCreateInfo mapped{qv::kAllocationMapped | qv::kAllocationHostSequentialWrite, 0.5f};
  std::vector<std::pair<VkBuffer, qv::Allocation*>> buffers;
  for (int i = 0; i < 8; ++i) {
    VkBuffer buffer;
    qv::Allocation* allocation;
    qv::AllocationInfo info;
    ASSERT_EQ(
        allocator.createBuffer(bufferInfo(1000, VK_BUFFER_USAGE_TRANSFER_SRC_BIT), mapped, &buffer, &allocation, &info),
        VK_SUCCESS);
    ASSERT_NE(info.mappedData, nullptr);
    // Fills the buffer to its last byte, so a neighbour placed too close would overwrite byte 999,
    // which is read back below.
    std::memset(info.mappedData, i, 1000);
    buffers.push_back({buffer, allocation});
  }
  EXPECT_EQ(allocator.liveAllocations(), 8u);
  // All eight 1000-byte buffers must come out of a single block, not one memory object each.
  EXPECT_EQ(allocator.blockCount(), 1u);
  // Neighbours do not overlap: each still holds its own bytes.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(static_cast<unsigned char*>(allocator.info(buffers[i].second).mappedData)[999], i);
  for (auto& [buffer, allocation] : buffers) allocator.destroyBuffer(buffer, allocation);
  EXPECT_EQ(allocator.liveAllocations(), 0u);
  // A size-0 buffer is refused without touching the driver.
  VkBuffer buffer;
  qv::Allocation* allocation;
  EXPECT_NE(allocator.createBuffer(bufferInfo(0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), {}, &buffer, &allocation),
            VK_SUCCESS);
  // A refusal also has to overwrite the caller's uninitialised handle with null.
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(GpuMemoryDevice, ReportsWhatIsLeftAliveAtDestruction) {
  ASSERT_EQ(initGraphics(), "");
  // The capture starts before the inner scope, whose closing brace runs the allocator's destructor
  // and so produces the warning read below.
  qvtest::LogCapture log;
  {
    MemoryAllocator allocator({qv::vkDevice.physicalDevice, qv::vkDevice.device, false});
    VkBuffer buffer;
    qv::Allocation* allocation;
    ASSERT_EQ(allocator.createBuffer(bufferInfo(64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), {}, &buffer, &allocation),
              VK_SUCCESS);
    vkDestroyBuffer(qv::vkDevice.device, buffer, nullptr);  // the memory itself is left to the allocator
  }
  EXPECT_NE(log.text().find("WARNING: 1 GPU allocation(s) still alive at shutdown"), std::string::npos) << log.text();
}

TEST_F(GpuMemoryDevice, TestSwitchHidesHostVisibilityAndCoherence) {
  // Set ahead of initGraphics, so the engine's own allocator and the one built here are both made
  // with the switch on.
  qv::allocatorHidesHostMemory = true;
  ASSERT_EQ(initGraphics(), "");
  MemoryAllocator allocator({qv::vkDevice.physicalDevice, qv::vkDevice.device, false});
  VkBuffer device, staging;
  qv::Allocation *deviceMemory, *stagingMemory;
  qv::AllocationInfo deviceInfo, stagingInfo;
  // A device buffer asked for as mapped gets no pointer: its user must stage.
  ASSERT_EQ(allocator.createBuffer(
                bufferInfo(256, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT),
                {qv::kAllocationMapped | qv::kAllocationHostSequentialWrite | qv::kAllocationAllowTransferInstead},
                &device, &deviceMemory, &deviceInfo),
            VK_SUCCESS);
  // Creation succeeds even though mapping was asked for, because the transfer-instead flag permits
  // it. Callers using that flag must therefore test mappedData before writing.
  EXPECT_EQ(deviceInfo.mappedData, nullptr);
  EXPECT_FALSE(deviceInfo.properties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
  // A staging buffer is mapped but not coherent: flushes and invalidations really run, on
  // whole atoms (the validation layer checks the ranges).
  ASSERT_EQ(allocator.createBuffer(bufferInfo(100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT),
                                   {qv::kAllocationMapped | qv::kAllocationHostRandom}, &staging, &stagingMemory,
                                   &stagingInfo),
            VK_SUCCESS);
  EXPECT_NE(stagingInfo.mappedData, nullptr);
  EXPECT_FALSE(stagingInfo.properties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // Offset 3 is not a multiple of any atom larger than one byte, so the allocator has to widen
  // this range before Vulkan may accept it.
  EXPECT_EQ(allocator.flush(stagingMemory, 3, 50), VK_SUCCESS);
  EXPECT_EQ(allocator.invalidate(stagingMemory, 0, VK_WHOLE_SIZE), VK_SUCCESS);
  EXPECT_NE(allocator.flush(deviceMemory, 0, VK_WHOLE_SIZE), VK_SUCCESS);  // nothing mapped to flush
  allocator.destroyBuffer(device, deviceMemory);
  allocator.destroyBuffer(staging, stagingMemory);
}

// A device whose flush unit is larger than a dedicated allocation's memory: every flush
// must stop at the memory's end (the validation layer, which knows the real limits,
// reports a range past it).
PFN_vkGetPhysicalDeviceProperties realProperties;
void propertiesWithLargeAtoms(VkPhysicalDevice device, VkPhysicalDeviceProperties* properties) {
  // The real call fills in everything first, so only the atom size differs from the true device.
  // realProperties must be set before this function is installed, since it is called without a
  // check.
  realProperties(device, properties);
  properties->limits.nonCoherentAtomSize = 4096;
}

TEST_F(GpuMemoryDevice, FlushesOfMemoryShorterThanAFlushUnitStopAtItsEnd) {
  qv::allocatorHidesHostMemory = true;
  ASSERT_EQ(initGraphics(), "");
  realProperties = vkGetPhysicalDeviceProperties;
  // The swap lasts only for the constructor, which is where this allocator has to pick up the
  // 4096-byte atom. It is undone before the first ASSERT that follows, so an early exit cannot
  // leave the false limits in place.
  vkGetPhysicalDeviceProperties = &propertiesWithLargeAtoms;
  MemoryAllocator allocator({qv::vkDevice.physicalDevice, qv::vkDevice.device, false});
  vkGetPhysicalDeviceProperties = realProperties;
  VkBuffer staging;
  qv::Allocation* memory;
  qv::AllocationInfo info;
  ASSERT_EQ(allocator.createBuffer(bufferInfo(100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT),
                                   {qv::kAllocationMapped | qv::kAllocationHostRandom | qv::kAllocationDedicated},
                                   &staging, &memory, &info),
            VK_SUCCESS);
  ASSERT_NE(info.mappedData, nullptr);
  // Guards the premise: with 4096 bytes or more, a whole atom would fit and nothing would need
  // clipping.
  ASSERT_LT(info.size, VkDeviceSize(4096));
  EXPECT_EQ(allocator.flush(memory, 0, VK_WHOLE_SIZE), VK_SUCCESS);
  // Bytes 10 to 30 widen to 0 to 4096, which is then cut at the end of the memory.
  EXPECT_EQ(allocator.flush(memory, 10, 20), VK_SUCCESS);
  EXPECT_EQ(allocator.invalidate(memory, 0, VK_WHOLE_SIZE), VK_SUCCESS);
  allocator.destroyBuffer(staging, memory);
}

TEST_F(GpuMemoryDevice, SmallImagesShareImageBlocksLargeOnesTheirOwn) {
  ASSERT_EQ(initGraphics(), "");
  MemoryAllocator allocator({qv::vkDevice.physicalDevice, qv::vkDevice.device, false});
  auto info = qv::vkRecord<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_B8G8R8A8_UNORM;
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VkImage large, small1, small2;
  qv::Allocation *memoryLarge, *memory1, *memory2;
  qv::AllocationInfo infoLarge, info1, info2;
  // 64-bit sizes: width x height x 4 is computed by the driver and kept as VkDeviceSize.
  info.extent = {4096, 4096, 1};
  ASSERT_EQ(allocator.createImage(info, {}, &large, &memoryLarge, &infoLarge), VK_SUCCESS);
  info.extent = {16, 16, 1};
  ASSERT_EQ(allocator.createImage(info, {}, &small1, &memory1, &info1), VK_SUCCESS);
  ASSERT_EQ(allocator.createImage(info, {}, &small2, &memory2, &info2), VK_SUCCESS);
  EXPECT_NE(infoLarge.memory, info1.memory);
  // 4096 x 4096 x 4 is 67,108,864 bytes; the driver may ask for more, so this is a lower bound.
  EXPECT_GE(infoLarge.size, VkDeviceSize(4096) * 4096 * 4);
  EXPECT_EQ(info1.memory, info2.memory);
  // Sharing one memory object is only right if the two images start at different offsets within
  // it.
  EXPECT_NE(info1.offset, info2.offset);
  // A buffer does not land in the images' block.
  VkBuffer buffer;
  qv::Allocation* bufferMemory;
  qv::AllocationInfo bufferAllocation;
  ASSERT_EQ(allocator.createBuffer(bufferInfo(256, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), {}, &buffer, &bufferMemory,
                                   &bufferAllocation),
            VK_SUCCESS);
  // Vulkan's bufferImageGranularity limits how closely buffers and optimally tiled images may sit
  // in one memory object; separate blocks keep that from arising.
  EXPECT_NE(bufferAllocation.memory, info1.memory);
  allocator.destroyBuffer(buffer, bufferMemory);
  allocator.destroyImage(large, memoryLarge);
  allocator.destroyImage(small1, memory1);
  allocator.destroyImage(small2, memory2);
  EXPECT_EQ(allocator.liveAllocations(), 0u);
}

TEST_F(GpuMemoryDevice, TheDevicesLimitOfMemoryObjectsHolds) {
  ASSERT_EQ(initGraphics(), "");
  // Set after initGraphics and cleared right after the constructor, so only this allocator is
  // built under the limit of two memory objects.
  qv::allocatorMemoryObjectLimit = 2;
  MemoryAllocator allocator({qv::vkDevice.physicalDevice, qv::vkDevice.device, false});
  qv::allocatorMemoryObjectLimit = 0;
  // One block and one dedicated buffer reach the limit; a further dedicated request shares
  // the block, and one that cannot is refused rather than passed to the driver.
  VkBuffer small, dedicated, shared, huge;
  qv::Allocation *smallMemory, *dedicatedMemory, *sharedMemory, *hugeMemory;
  qv::AllocationInfo smallInfo, sharedInfo;
  ASSERT_EQ(allocator.createBuffer(bufferInfo(256, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), {}, &small, &smallMemory,
                                   &smallInfo),
            VK_SUCCESS);
  ASSERT_EQ(allocator.createBuffer(bufferInfo(256, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), {qv::kAllocationDedicated},
                                   &dedicated, &dedicatedMemory),
            VK_SUCCESS);
  ASSERT_EQ(allocator.createBuffer(bufferInfo(256, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), {qv::kAllocationDedicated},
                                   &shared, &sharedMemory, &sharedInfo),
            VK_SUCCESS);
  EXPECT_EQ(sharedInfo.memory, smallInfo.memory);
  // 64 MiB does not fit beside the small buffers in the existing block, and a new memory object
  // would be the third.
  EXPECT_EQ(allocator.createBuffer(bufferInfo(VkDeviceSize(64) << 20, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT), {}, &huge,
                                   &hugeMemory),
            VK_ERROR_TOO_MANY_OBJECTS);
  // The handle is null after the refusal, so huge is left out of the clean-up below.
  EXPECT_EQ(huge, VK_NULL_HANDLE);
  allocator.destroyBuffer(small, smallMemory);
  allocator.destroyBuffer(dedicated, dedicatedMemory);
  allocator.destroyBuffer(shared, sharedMemory);
  EXPECT_EQ(allocator.liveAllocations(), 0u);
}

class GpuMemoryThreaded : public GpuMemoryDevice {};

TEST_F(GpuMemoryThreaded, ManyThreadsAllocateAtOnce) {
  ASSERT_EQ(initGraphics(), "");
  MemoryAllocator& allocator = *qv::vkDevice.allocator;
  // The engine's allocator may already hold allocations, so the end is compared with this count
  // and not with zero.
  const std::size_t before = allocator.liveAllocations();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Each thread takes its own copy of t, because the loop goes on changing the variable while
  // threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::pair<VkBuffer, qv::Allocation*>> mine;
      for (int i = 0; i < 50; ++i) {
        VkBuffer buffer;
        qv::Allocation* allocation;
        qv::AllocationInfo info;
        if (allocator.createBuffer(bufferInfo(512 + 64 * i, VK_BUFFER_USAGE_TRANSFER_SRC_BIT),
                                   {qv::kAllocationMapped | qv::kAllocationHostSequentialWrite}, &buffer, &allocation,
                                   &info) != VK_SUCCESS) {
          ++failures;
          continue;
        }
        // 512 is the smallest size requested (i = 0; the largest is 3648 at i = 49), so the write
        // fits every buffer. The thread's number serves as its mark.
        std::memset(info.mappedData, t, 512);
        mine.push_back({buffer, allocation});
        // Frees the oldest buffer on every third round, so releases mix with other threads'
        // allocations. The list cannot be empty here, as a buffer was just added. Without
        // failures, 17 of the 50 go this way and 33 stay for the check below.
        if (i % 3 == 0) {
          allocator.destroyBuffer(mine.front().first, mine.front().second);
          mine.erase(mine.begin());
        }
      }
      for (auto& [buffer, allocation] : mine) {
        // Byte 100 lies inside the marked 512, so a different value means that another thread's
        // memory overlapped this buffer.
        if (static_cast<unsigned char*>(allocator.info(allocation).mappedData)[100] != t) ++failures;
        allocator.destroyBuffer(buffer, allocation);
      }
    });
  // The threads refer to locals of this function, and both final checks need their work finished,
  // so all are joined first.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(allocator.liveAllocations(), before);
}

}  // namespace
