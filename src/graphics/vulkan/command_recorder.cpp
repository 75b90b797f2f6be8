/*
 * Hands out Vulkan command buffers to recorders from pools that are reused rather than freed after
 * their work. commandBufferForQueue keeps the current buffer while the queue stays the same;
 * otherwise it takes the next buffer from the pool the recorder already holds for that queue, or
 * takes a pool off the queue's free list. The queue's mutex guards that list, and discardRecorder
 * puts the pools back on it. destroyCommandPools reaches only pools that are back on the list.
 */
#include "graphics/vulkan/command_recorder.h"

#include <algorithm>
#include <new>

#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"

namespace qv {

CommandPool* acquireCommandPool(GpuQueue* queue) {
  {
    // The lock covers only the free list. A new pool is created below without it, so other threads
    // are not held up by the driver.
    std::lock_guard lock(queue->mutex);
    if (!queue->freeCommandPools.empty()) {
      CommandPool* pool = queue->freeCommandPools.back();
      queue->freeCommandPools.pop_back();
      return pool;
    }
  }
  auto* pool = new (std::nothrow) CommandPool;
  if (!pool) return nullptr;
  VkCommandPoolCreateInfo info = vkRecord<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  info.queueFamilyIndex = queue->familyIndex;
  if (vkCreateCommandPool(vkDevice.device, &info, nullptr, &pool->pool) != VK_SUCCESS) {
    delete pool;
    return nullptr;
  }
  pool->queue = queue;
  return pool;
}

// Allocates only when every buffer of the pool is in use. With 3 buffers and next at 3 a fourth is
// allocated and next becomes 4; after a reset next is 0 and the same four are handed out again.
VkCommandBuffer nextCommandBuffer(CommandPool* pool) {
  if (pool->next == pool->buffers.size()) {
    VkCommandBufferAllocateInfo info =
        vkRecord<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    info.commandPool = pool->pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(vkDevice.device, &info, &buffer) != VK_SUCCESS || !buffer) return VK_NULL_HANDLE;
    pool->buffers.push_back(buffer);
  }
  VkCommandBuffer buffer = pool->buffers[pool->next++];
  VkCommandBufferBeginInfo begin = vkRecord<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(buffer, &begin);
  return buffer;
}

bool recordersRefuseCommandBuffers = false;

void commandBufferForQueue(CommandRecorder& recorder, GpuQueue* queue) {
  if (recordersRefuseCommandBuffers) {
    recorder.current = VK_NULL_HANDLE;
    return;
  }
  // Only the last entry is compared, because entries keep recording order. Recording on queues A,
  // B, A gives three entries but two pools.
  if (!recorder.entries.empty() && recorder.entries.back().queue == queue) return;
  // Every entry of one queue in one recorder shares the pool of its earliest entry.
  CommandPool* pool = nullptr;
  for (const RecorderEntry& entry : recorder.entries)
    if (entry.queue == queue) {
      pool = entry.pool;
      break;
    }
  if (!pool) pool = acquireCommandPool(queue);
  VkCommandBuffer buffer = pool ? nextCommandBuffer(pool) : VK_NULL_HANDLE;
  if (!buffer) {
    // A pool taken just now and left without an entry goes back to its queue.
    if (pool && pool->next == 0) {
      std::lock_guard lock(queue->mutex);
      queue->freeCommandPools.push_back(pool);
    }
    recorder.current = VK_NULL_HANDLE;
    return;
  }
  recorder.entries.push_back({buffer, pool, queue});
  recorder.current = buffer;
}

void discardRecorder(CommandRecorder& recorder) {
  std::vector<CommandPool*> pools;
  // Several entries can share one pool, so the pools are gathered without duplicates. A pool
  // pushed twice onto the free list would later be handed to two owners.
  for (const RecorderEntry& entry : recorder.entries)
    if (std::find(pools.begin(), pools.end(), entry.pool) == pools.end()) pools.push_back(entry.pool);
  for (CommandPool* pool : pools) {
    for (std::uint32_t i = 0; i < pool->next; ++i) vkEndCommandBuffer(pool->buffers[i]);
    pool->next = 0;
    vkResetCommandPool(vkDevice.device, pool->pool, 0);
    std::lock_guard lock(pool->queue->mutex);
    pool->queue->freeCommandPools.push_back(pool);
  }
  for (KeepAlive* keepAlive : recorder.keepAlives) releaseKeepAliveUse(*keepAlive);
  recorder.entries.clear();
  recorder.keepAlives.clear();
  recorder.current = VK_NULL_HANDLE;
}

void destroyCommandPools(GpuQueue* queue) {
  std::lock_guard lock(queue->mutex);
  for (CommandPool* pool : queue->freeCommandPools) {
    vkDestroyCommandPool(vkDevice.device, pool->pool, nullptr);
    delete pool;
  }
  queue->freeCommandPools.clear();
}

}  // namespace qv
