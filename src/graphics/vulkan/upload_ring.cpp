/*
 * Gives each frame upload memory from buffers that grow by doubling, then cycles those buffers
 * through a pool keyed by exact size. A ring begins with a placeholder that carries only a size
 * hint, so real buffers start at index 1. Recycling records the uploads, hands the list to the
 * reader and sets a new hint from the bytes used. When that return is processed, the buffers are
 * stamped and filed in the pool, whose mutex guards the free lists and the count; the ring itself
 * has no lock.
 */
#include "graphics/vulkan/upload_ring.h"

#include <bit>

#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/memory.h"

namespace qv {

UploadRings uploadRings;

namespace {

std::uint64_t powerOfTwoAtLeast(std::uint64_t n) {
  if (n <= 1) return 1;
  // std::bit_ceil is undefined when its result does not fit the type, hence the cap at 2^63.
  if (n > (std::uint64_t(1) << 63)) return std::uint64_t(1) << 63;
  return std::bit_ceil(n);
}

void destroyPooled(GpuBuffer& buffer) { destroyBuffer(buffer); }

}  // namespace

std::uint64_t nextRingBufferSize(std::uint64_t lastSize, std::uint64_t initialSize, std::uint64_t n) {
  // Above 2^62 doubling could overflow, so the size stays as it is. After 1024 bytes, a request
  // for 100 gets 2048, and one for 5000 gets 8192.
  std::uint64_t size = lastSize == 0 ? initialSize : (lastSize > (std::uint64_t(1) << 62) ? lastSize : lastSize * 2);
  if (size < n) size = powerOfTwoAtLeast(n);
  return size;
}

// The hint is halved because nextRingBufferSize doubles it: 5000 bytes used gives 4096, so the
// next frame starts with one buffer of 8192. One byte used gives 0, which is read there as
// initialSize.
std::uint64_t ringSizeHint(std::uint64_t used, std::uint64_t initialSize) {
  if (used == 0) return initialSize / 2;
  if (used > (std::uint64_t(1) << 63)) return std::uint64_t(1) << 62;
  return powerOfTwoAtLeast(used) / 2;
}

bool ringBufferExpired(std::uint64_t stamp, std::uint64_t returnCount) {
  // Unsigned: the first purge (returnCount 120000) compares with 60000, below every stamp.
  return stamp < returnCount - kRingPurgePeriod;
}

void initUploadRingPools() {
  UploadRingPool& vertex = uploadRings.vertex;
  vertex.initialSize = 2048;
  vertex.use = {VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, vkDevice.graphicsQueue};
  vertex.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  // Starting above one purge period keeps the subtraction in ringBufferExpired from wrapping. The
  // different starts also part the pools' first purges: after 40000 returns here, after 59999 for
  // uniforms.
  vertex.returnCount = 80000;
  UploadRingPool& uniform = uploadRings.uniform;
  uniform.initialSize = 2048;
  uniform.use = {VK_ACCESS_UNIFORM_READ_BIT,
                 VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, vkDevice.graphicsQueue};
  uniform.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  uniform.returnCount = 60001;
}

void resetUploadRing(UploadRing& ring, UploadRingPool& pool) {
  ring.pool = &pool;
  ring.buffers.clear();
  GpuBuffer placeholder;
  placeholder.size = pool.initialSize / 2;
  ring.buffers.push_back(placeholder);
}

void* allocateUploadSlow(UploadRing& ring, CommandRecorder& recorder, std::uint64_t n, VkBuffer* outBuffer,
                         VkDeviceSize* outOffset) {
  UploadRingPool& pool = *ring.pool;
  const std::uint64_t size = nextRingBufferSize(ring.buffers.back().size, pool.initialSize, n);
  GpuBuffer buffer;
  {
    std::lock_guard lock(pool.mutex);
    auto it = pool.free.find(size);
    if (it != pool.free.end() && !it->second.empty()) {
      buffer = it->second.back().buffer;
      it->second.pop_back();
    } else if (createRingBuffer(size, pool.usage, true, buffer) != 0) {
      return nullptr;
    }
    // A pooled buffer comes back with no bytes left and no base pointer, so both are set for
    // reused and new buffers alike.
    buffer.bytesLeft = size;
    buffer.ringBase = static_cast<std::uint8_t*>(mapBuffer(buffer, recorder));
  }
  if (!buffer.ringBase) {
    // A buffer that cannot be written is of no use to any frame: destroy it, staging side
    // included, rather than leave it to nobody.
    destroyBuffer(buffer);
    return nullptr;
  }
  // allocateUpload looks at the last buffer only, so room left in the earlier ones stays unused
  // this frame.
  ring.buffers.push_back(buffer);
  GpuBuffer& last = ring.buffers.back();
  last.bytesLeft -= n;
  *outBuffer = last.buffer;
  *outOffset = 0;
  return last.ringBase;
}

int recycleUploadRing(UploadRing& ring, CommandRecorder& upload, CommandRecorder& reader) {
  UploadRingPool& pool = *ring.pool;
  std::uint64_t used = 0;
  int result = 0;
  for (std::size_t i = 1; i < ring.buffers.size(); ++i) {
    GpuBuffer& buffer = ring.buffers[i];
    if (uploadBuffer(buffer, pool.use, upload) != 0) result = 1;
    // A failed upload keeps its staging side; the ring's buffers go back to the pool all
    // the same, without it.
    if (buffer.needsStaging && !buffer.keepStaging) destroyMappedBuffer(buffer.cpuSide);
    used += buffer.size - buffer.bytesLeft;
  }
  RingReturn returned;
  returned.pool = &pool;
  // The swap takes the vector's storage away with the buffers; reserving the same capacity spares
  // the next frame the regrowth.
  const std::size_t capacity = ring.buffers.capacity();
  returned.buffers.swap(ring.buffers);
  ring.buffers.reserve(capacity);
  reader.ringReturns.push_back(std::move(returned));
  GpuBuffer placeholder;
  placeholder.size = ringSizeHint(used, pool.initialSize);
  ring.buffers.push_back(placeholder);
  return result;
}

void returnRingBuffers(RingReturn& returned) {
  UploadRingPool& pool = *returned.pool;
  std::lock_guard lock(pool.mutex);
  // The purge runs before this return's buffers are filed, so it looks only at those already
  // waiting.
  if (pool.returnCount % kRingPurgePeriod == 0) {
    for (auto& [size, list] : pool.free) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (ringBufferExpired(list[i].stamp, pool.returnCount))
          destroyPooled(list[i].buffer);
        else
          list[kept++] = list[i];
      }
      list.resize(kept);
    }
  }
  for (std::size_t i = 1; i < returned.buffers.size(); ++i) {
    GpuBuffer& buffer = returned.buffers[i];
    buffer.ringBase = nullptr;
    buffer.bytesLeft = 0;
    pool.free[buffer.size].push_back({buffer, pool.returnCount});
  }
  returned.buffers.clear();
  // Counted once per ring returned, so buffers of the same return share a stamp.
  ++pool.returnCount;
}

void destroyRingPool(UploadRingPool& pool) {
  std::lock_guard lock(pool.mutex);
  for (auto& [size, list] : pool.free)
    for (PooledBuffer& pooled : list) destroyPooled(pooled.buffer);
  pool.free.clear();
}

}  // namespace qv
