#pragma once
// Buffer memory of the renderer: host-mapped buffers (`MappedBuffer`) and device buffers
// with an optional staging side (`GpuBuffer`), their synchronous map / read-back / upload
// paths, and the barrier that hands a buffer from one use and queue to another.
//
// How to use:
// - CPU-written data for the GPU: `createRingBuffer(size, usage, keepStaging, buffer)`, then
//   `mapBuffer(buffer, recorder)` for a pointer, write, `uploadBuffer(buffer, use, recorder)`.
//   On host-visible memory that is a pointer and no GPU work; otherwise the staged copy is
//   submitted and waited for there.
// - Reading GPU results: a buffer made with readBack set; `mapBuffer` copies (when staged),
//   makes the device's writes visible to the host and returns the pointer.
// - `destroyBuffer` when done (after the GPU no longer uses it: keep it alive through a
//   ticket). Every call returns a code; nothing is logged here.

#include <cstdint>

#include "graphics/vulkan/vulkan.h"

namespace qv {

struct Allocation;
struct CommandRecorder;
struct GpuQueue;

struct MappedBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  Allocation* allocation = nullptr;
  void* data = nullptr;  // persistent mapping; null when the memory is not host-visible
  bool coherent = false;
};

// The use a buffer is handed to: what will access it, in which stages, on which queue.
struct BufferUse {
  VkAccessFlags access = 0;
  VkPipelineStageFlags stages = 0;
  GpuQueue* queue = nullptr;
};

struct GpuBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  Allocation* allocation = nullptr;
  // How the CPU reaches the buffer: the device allocation itself (no buffer of its own)
  // when host-visible, else the staging buffer once one exists.
  MappedBuffer cpuSide;
  std::uint64_t size = 0;
  VkAccessFlags lastAccess = 0;
  VkPipelineStageFlags lastStage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  GpuQueue* queue = nullptr;  // the family that owns it; null before its first barrier
  bool readBack = false;
  bool upload = false;
  bool keepStaging = false;
  bool needsStaging = false;
  // While serving an upload ring.
  std::uint8_t* ringBase = nullptr;
  std::uint64_t bytesLeft = 0;
};

// The uses a staged copy needs; their queue is the device's transfer queue.
BufferUse transferWriteUse();
BufferUse transferReadUse();

// 0 on success, 1 for size 0 or an allocator failure (the output then holds nothing).
int createBuffer(std::uint64_t size, bool readBack, bool upload, MappedBuffer& out);
int createRingBuffer(std::uint64_t size, VkBufferUsageFlags usage, bool keepStaging, GpuBuffer& out);
// A device buffer that the GPU writes and the CPU reads back (copies out of images, say).
int createReadBackBuffer(std::uint64_t size, VkBufferUsageFlags usage, GpuBuffer& out);

void* mapBuffer(GpuBuffer& buffer, CommandRecorder& recorder);
int uploadBuffer(GpuBuffer& buffer, const BufferUse& use, CommandRecorder& recorder);
void transitionBuffer(GpuBuffer& buffer, const BufferUse& use, CommandRecorder& recorder);
void destroyBuffer(GpuBuffer& buffer);
void destroyMappedBuffer(MappedBuffer& buffer);

// The synchronous idiom: queue the recorder's work, submit everything pending, wait for
// it, and leave the recorder recording on `queue` again.
void finishRecorderNow(CommandRecorder& recorder, GpuQueue* queue);

}  // namespace qv
