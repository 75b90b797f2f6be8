/*
 * Creates host-mapped and device buffers and moves data between CPU and GPU, directly when the
 * device memory is mapped and through a staging buffer when it is not. Creation decides this once
 * in needsStaging, and mapBuffer and uploadBuffer follow it. transitionBuffer keeps each
 * GpuBuffer's last access, stage and queue, from which the next barrier is built. Staged copies
 * are submitted and waited for on the spot, so the pointer or the device data is ready when the
 * call returns.
 */
#include "graphics/vulkan/buffers.h"

#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/memory.h"
#include "graphics/vulkan/submission.h"

namespace qv {

BufferUse transferWriteUse() {
  return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, vkDevice.transferQueue};
}

BufferUse transferReadUse() {
  return {VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, vkDevice.transferQueue};
}

int createBuffer(std::uint64_t size, bool readBack, bool upload, MappedBuffer& out) {
  out = MappedBuffer{};
  if (size == 0) return 1;
  VkBufferCreateInfo info = vkRecord<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  // The directions are those of the staging buffer: an upload copies out of it, a read-back copies
  // into it.
  info.usage = (upload ? VK_BUFFER_USAGE_TRANSFER_SRC_BIT : 0) | (readBack ? VK_BUFFER_USAGE_TRANSFER_DST_BIT : 0);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  AllocationCreateInfo allocation;
  allocation.flags = kAllocationMapped | (upload ? std::uint32_t(kAllocationHostSequentialWrite) : 0u) |
                     (readBack ? std::uint32_t(kAllocationHostRandom) : 0u);
  allocation.priority = 0.75f;
  AllocationInfo made;
  if (vkDevice.allocator->createBuffer(info, allocation, &out.buffer, &out.allocation, &made) != VK_SUCCESS) {
    // Resets the output so that a later destroy finds no handle left from the failed call.
    out = MappedBuffer{};
    return 1;
  }
  out.data = made.mappedData;
  out.coherent = made.properties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  return 0;
}

namespace {

int createDeviceBuffer(std::uint64_t size, VkBufferUsageFlags usage, std::uint32_t flags, GpuBuffer& out) {
  out = GpuBuffer{};
  if (size == 0) return 1;
  VkBufferCreateInfo info = vkRecord<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  AllocationCreateInfo allocation;
  allocation.flags = flags;
  allocation.priority = 0.5f;
  AllocationInfo made;
  if (vkDevice.allocator->createBuffer(info, allocation, &out.buffer, &out.allocation, &made) != VK_SUCCESS) {
    out = GpuBuffer{};
    return 1;
  }
  out.size = size;
  const bool visible = made.properties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  // The CPU side borrows the device allocation but keeps a null buffer handle. That null marks it
  // as not owned, and dropStaging relies on it.
  if (visible) out.cpuSide = {VK_NULL_HANDLE, out.allocation, made.mappedData, bool(made.properties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)};
  // Visible memory without a mapping also goes through staging, since there is no pointer to write
  // to.
  out.needsStaging = !visible || !made.mappedData;
  return 0;
}

// Releases any staging buffer the device buffer has; the host-visible side names none.
void dropStaging(GpuBuffer& buffer) {
  // Tests the buffer, not the allocation: for host-visible memory the allocation is the device
  // buffer's own, and releasing it here would free it under that buffer.
  if (!buffer.cpuSide.buffer) return;
  destroyMappedBuffer(buffer.cpuSide);
}

}  // namespace

int createRingBuffer(std::uint64_t size, VkBufferUsageFlags usage, bool keepStaging, GpuBuffer& out) {
  std::uint32_t flags = kAllocationMapped;
  // Lets the allocator choose memory the CPU cannot map, in which case needsStaging is set.
  // Transfer destination usage is added below in either case, as the staged copy writes into this
  // buffer.
  if (keepStaging) flags |= kAllocationHostSequentialWrite | kAllocationAllowTransferInstead;
  if (createDeviceBuffer(size, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, flags, out) != 0) return 1;
  out.upload = true;
  out.keepStaging = keepStaging;
  return 0;
}

int createReadBackBuffer(std::uint64_t size, VkBufferUsageFlags usage, GpuBuffer& out) {
  const std::uint32_t flags = kAllocationMapped | kAllocationHostRandom | kAllocationAllowTransferInstead;
  // Source usage serves the copy to staging in mapBuffer; destination usage lets GPU copies write
  // their results here.
  if (createDeviceBuffer(size, usage | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, flags, out) != 0)
    return 1;
  out.readBack = true;
  return 0;
}

void finishRecorderNow(CommandRecorder& recorder, GpuQueue* queue) {
  queueCommandBuffer(recorder);
  SubmitTicket ticket;
  submitPending(ticket);
  // The wait lets mapBuffer read the results, and uploadBuffer release the staging buffer,
  // straight afterwards.
  retireSubmitTicket(ticket);
  commandBufferForQueue(recorder, queue);
}

void* mapBuffer(GpuBuffer& buffer, CommandRecorder& recorder) {
  // Staging is made on the first map and reused while it exists; after uploadBuffer has dropped
  // it, the next map makes a new one.
  if (buffer.needsStaging && !buffer.cpuSide.buffer &&
      createBuffer(buffer.size, buffer.readBack, buffer.upload, buffer.cpuSide) != 0)
    return nullptr;
  if (buffer.readBack) {
    // The device's writes reach the host only through a barrier to HOST_READ; waiting for
    // the work alone makes them visible to the device, not to the CPU.
    GpuQueue* transfer = vkDevice.transferQueue;
    if (buffer.needsStaging) {
      transitionBuffer(buffer, transferReadUse(), recorder);
      if (!recorder.current) return nullptr;
      VkBufferCopy region{0, 0, buffer.size};
      vkCmdCopyBuffer(recorder.current, buffer.buffer, buffer.cpuSide.buffer, 1, &region);
      VkBufferMemoryBarrier toHost = vkRecord<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
      toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      toHost.buffer = buffer.cpuSide.buffer;
      toHost.size = VK_WHOLE_SIZE;
      vkCmdPipelineBarrier(recorder.current, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                           nullptr, 1, &toHost, 0, nullptr);
      finishRecorderNow(recorder, transfer);
    } else if (buffer.lastAccess != 0 && buffer.lastAccess != VK_ACCESS_HOST_READ_BIT) {
      // Reached only when the GPU has used the buffer since it was last made readable. The barrier
      // runs on the owning queue, so ownership does not move, and it leaves HOST_READ as the last
      // access, which lets a second map skip this work.
      BufferUse host{VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT, buffer.queue ? buffer.queue : transfer};
      transitionBuffer(buffer, host, recorder);
      finishRecorderNow(recorder, transfer);
    }
    // Must follow the finished GPU work: on non-coherent memory the CPU could otherwise read stale
    // cached bytes.
    if (!buffer.cpuSide.coherent && vkDevice.allocator->invalidate(buffer.cpuSide.allocation, 0, VK_WHOLE_SIZE) != VK_SUCCESS)
      return nullptr;
  }
  return buffer.cpuSide.data;
}

int uploadBuffer(GpuBuffer& buffer, const BufferUse& use, CommandRecorder& recorder) {
  if (buffer.upload) {
    // Must precede the submission, or the copy could read old bytes from non-coherent memory. For
    // a buffer without staging this flush is the whole upload, and `use` is not applied.
    if (!buffer.cpuSide.coherent && vkDevice.allocator->flush(buffer.cpuSide.allocation, 0, VK_WHOLE_SIZE) != VK_SUCCESS)
      return 1;
    if (buffer.needsStaging && buffer.cpuSide.buffer) {
      // Without a command buffer at either step the copy or its hand-over never runs, and
      // the device side would be read uninitialised by work that believed it uploaded.
      transitionBuffer(buffer, transferWriteUse(), recorder);
      bool recorded = recorder.current != VK_NULL_HANDLE;
      if (recorded) {
        VkBufferCopy region{0, 0, buffer.size};
        vkCmdCopyBuffer(recorder.current, buffer.cpuSide.buffer, buffer.buffer, 1, &region);
      }
      transitionBuffer(buffer, use, recorder);
      recorded = recorded && recorder.current != VK_NULL_HANDLE;
      // The copy reads the staging buffer, so it has to finish before dropStaging below.
      finishRecorderNow(recorder, use.queue);
      if (!recorded) return 1;
    }
  }
  if (buffer.needsStaging && !buffer.keepStaging) dropStaging(buffer);
  return 0;
}

// Needs a non-null use.queue. Records one barrier when the queue family stays the same, and
// otherwise a release on the old family's queue followed by an acquire on the new one.
void transitionBuffer(GpuBuffer& buffer, const BufferUse& use, CommandRecorder& recorder) {
  VkBufferMemoryBarrier barrier = vkRecord<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
  barrier.srcAccessMask = buffer.lastAccess;
  barrier.dstAccessMask = use.access;
  barrier.buffer = buffer.buffer;
  barrier.offset = 0;
  barrier.size = VK_WHOLE_SIZE;
  // A buffer without an owner takes the new queue as its own, so its first use needs no ownership
  // transfer.
  if (!buffer.queue) buffer.queue = use.queue;
  commandBufferForQueue(recorder, buffer.queue);
  const std::uint32_t from = buffer.queue->familyIndex, to = use.queue->familyIndex;
  barrier.srcQueueFamilyIndex = from;
  barrier.dstQueueFamilyIndex = to;
  // Ownership belongs to families, not queues, so two queues of one family need only a plain
  // barrier.
  if (buffer.queue == use.queue || from == to) {
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    if (recorder.current)
      vkCmdPipelineBarrier(recorder.current, buffer.lastStage, use.stages, 0, 0, nullptr, 1, &barrier, 0, nullptr);
  } else {
    // Release and acquire must name the same two families. Each drops the access mask that belongs
    // to the other side: the release has no destination access, the acquire no source access.
    VkBufferMemoryBarrier release = barrier;
    release.dstAccessMask = 0;
    if (recorder.current)
      vkCmdPipelineBarrier(recorder.current, buffer.lastStage, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 1,
                           &release, 0, nullptr);
    commandBufferForQueue(recorder, use.queue);
    VkBufferMemoryBarrier acquire = barrier;
    acquire.srcAccessMask = 0;
    if (recorder.current)
      vkCmdPipelineBarrier(recorder.current, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, use.stages, 0, 0, nullptr, 1, &acquire,
                           0, nullptr);
  }
  // The new use is noted even if no command buffer was there to record into, which is why
  // uploadBuffer tests recorder.current after each call.
  buffer.lastAccess = use.access;
  buffer.lastStage = use.stages;
  buffer.queue = use.queue;
}

void destroyMappedBuffer(MappedBuffer& buffer) {
  if (buffer.buffer || buffer.allocation) vkDevice.allocator->destroyBuffer(buffer.buffer, buffer.allocation);
  buffer = MappedBuffer{};
}

// Staging goes first, then the device buffer with its allocation. With host-visible memory the
// first step does nothing, so the shared allocation is freed once. The reset makes a repeated call
// harmless.
void destroyBuffer(GpuBuffer& buffer) {
  dropStaging(buffer);
  if (buffer.buffer) vkDevice.allocator->destroyBuffer(buffer.buffer, buffer.allocation);
  buffer = GpuBuffer{};
}

}  // namespace qv
