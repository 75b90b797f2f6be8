#pragma once
// Every piece of GPU work goes through a CommandRecorder: the command buffers it recorded on
// one or more queues, in order, and beside them what must outlive that work. Command
// buffers come from per-family pools that are recycled whole once their work retires.

#include <cstdint>
#include <vector>

#include "graphics/vulkan/upload_ring.h"
#include "graphics/vulkan/vulkan.h"

namespace qv {

struct DescriptorLayout;
struct GpuQueue;
struct KeepAlive;

// A descriptor set handed back by the stage instance that used it; it reaches its
// layout's free list when the work that used it retires.
struct SetReturn {
  VkDescriptorSet set = VK_NULL_HANDLE;
  DescriptorLayout* layout = nullptr;
};

// Owned by exactly one holder at a time: its queue's free list, a recorder, the pending
// submission or a ticket. Destroyed only at shutdown.
struct CommandPool {
  VkCommandPool pool = VK_NULL_HANDLE;
  GpuQueue* queue = nullptr;
  std::vector<VkCommandBuffer> buffers;  // every buffer ever allocated, in allocation order
  std::uint32_t next = 0;                // the next buffer to hand out (0 after a reset)
};

struct RecorderEntry {
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  CommandPool* pool = nullptr;
  GpuQueue* queue = nullptr;
};

// Empty when default-constructed; used by one thread at a time.
struct CommandRecorder {
  VkCommandBuffer current = VK_NULL_HANDLE;  // where callers record; null after a failure
  std::vector<RecorderEntry> entries;  // in recording order
  std::vector<KeepAlive*> keepAlives;  // objects given one use for this work
  std::vector<SetReturn> setReturns;   // descriptor sets this work used last
  std::vector<RingReturn> ringReturns; // upload-ring buffers this work reads
};

CommandPool* acquireCommandPool(GpuQueue* queue);
VkCommandBuffer nextCommandBuffer(CommandPool* pool);
// Makes the recorder's current command buffer one that records on `queue`; null on failure.
void commandBufferForQueue(CommandRecorder& recorder, GpuQueue* queue);

// Test switch: while set, commandBufferForQueue gets no command buffer (as when the
// driver refuses one), so the paths that must report that failure can be run.
extern bool recordersRefuseCommandBuffers;

// Drops everything recorded and not yet queued: the command pools are reset and go back
// to their queues, the keep-alive uses are given back.
void discardRecorder(CommandRecorder& recorder);

// Shutdown: destroys every pool on the queue's free list.
void destroyCommandPools(GpuQueue* queue);

}  // namespace qv
