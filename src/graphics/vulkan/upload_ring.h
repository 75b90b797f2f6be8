#pragma once
// Per-frame upload rings: the vertex data and uniform blocks of one frame's draws.
//
// How to use (a canvas frame owns one vertex ring and one uniform ring):
// - per draw: `allocateUpload(ring, uploadRecorder, n, &buffer, &offset)` gives n writable
//   bytes (null when no memory can be had: record nothing then). No alignment is applied:
//   keep offsets aligned through the sizes asked for.
// - at the frame's end: `recycleUploadRing(ring, upload, reader)` records the buffers'
//   uploads on `upload` and hands the buffers to `reader`, the recorder of the draws that
//   read them, queued after `upload`; when the ticket that the reader's work joins
//   retires, they go back to their pool, from which later frames take them again.
// The fast path (the current buffer has room) is a pointer bump: no lock, no GPU work.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "graphics/vulkan/buffers.h"

namespace qv {

struct PooledBuffer {
  GpuBuffer buffer;         // keeps its staging side
  std::uint64_t stamp = 0;  // the pool's returnCount when it was given back
};

struct UploadRingPool {
  std::uint64_t initialSize = 2048;
  BufferUse use;
  // Guards `free` and `returnCount`.
  std::mutex mutex;
  std::map<std::uint64_t, std::vector<PooledBuffer>> free;  // by exact size
  VkBufferUsageFlags usage = 0;
  std::uint64_t returnCount = 0;
};

// Buffer 0 is a placeholder without a buffer whose size is the hint for the frame's first
// real buffer.
struct UploadRing {
  std::vector<GpuBuffer> buffers;
  UploadRingPool* pool = nullptr;
};

struct RingReturn {
  std::vector<GpuBuffer> buffers;
  UploadRingPool* pool = nullptr;
};

struct UploadRings {
  UploadRingPool vertex;
  UploadRingPool uniform;
};
extern UploadRings uploadRings;

// Device set-up: the two pools' settings (graphics queue uses, sizes, start counts).
void initUploadRingPools();

// An empty ring with its placeholder (size hint: half the pool's initial size).
void resetUploadRing(UploadRing& ring, UploadRingPool& pool);

// The slow path of allocateUpload: a new buffer for the ring.
void* allocateUploadSlow(UploadRing& ring, CommandRecorder& recorder, std::uint64_t n, VkBuffer* outBuffer,
                         VkDeviceSize* outOffset);

// A request of 0 bytes gets null and no buffer: the placeholder has no memory to point
// into, and a draw of nothing records nothing.
inline void* allocateUpload(UploadRing& ring, CommandRecorder& recorder, std::uint64_t n, VkBuffer* outBuffer,
                            VkDeviceSize* outOffset) {
  if (n == 0) {
    *outBuffer = VK_NULL_HANDLE;
    *outOffset = 0;
    return nullptr;
  }
  GpuBuffer& last = ring.buffers.back();
  if (last.bytesLeft >= n) {
    const std::uint64_t offset = last.size - last.bytesLeft;
    last.bytesLeft -= n;
    *outBuffer = last.buffer;
    *outOffset = offset;
    return last.ringBase + offset;
  }
  return allocateUploadSlow(ring, recorder, n, outBuffer, outOffset);
}

// Non-zero when a buffer's data could not be flushed or copied to the device side: the
// frame's draws then read what that buffer held before. The buffers go with the reader,
// not with the uploads: a submission from another thread can take the uploads alone, and
// its ticket may retire before the draws have even been submitted.
int recycleUploadRing(UploadRing& ring, CommandRecorder& upload, CommandRecorder& reader);

// Retirement: the buffers of one ring's frame go back to their pool (purging old ones).
void returnRingBuffers(RingReturn& returned);

// Shutdown: destroys every pooled buffer.
void destroyRingPool(UploadRingPool& pool);

// The pure rules of the rings.
// Size of the ring's next buffer after one of `lastSize` bytes, for a request of n bytes.
std::uint64_t nextRingBufferSize(std::uint64_t lastSize, std::uint64_t initialSize, std::uint64_t n);
// The next frame's size hint after a frame that used `used` bytes.
std::uint64_t ringSizeHint(std::uint64_t used, std::uint64_t initialSize);
// Whether a pooled buffer with `stamp` is destroyed by the purge at `returnCount` (a
// multiple of the purge period).
bool ringBufferExpired(std::uint64_t stamp, std::uint64_t returnCount);
constexpr std::uint64_t kRingPurgePeriod = 60000;

}  // namespace qv
