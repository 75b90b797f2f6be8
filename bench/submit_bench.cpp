// Submitting and retiring empty work through the ticket system against the floor: a bare
// vkQueueSubmit of one pre-recorded empty command buffer that signals a timeline value,
// followed by a host wait for it. Needs a Vulkan device.

#include <benchmark/benchmark.h>

#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"
#include "hidden_renderer.h"
#include "quick.h"

namespace {

// Both benchmarks first ask for the shared hidden renderer and skip with an error when there is
// none, so the global qv::vkDevice is read only after that check. One sends every iteration
// through a recorder, the pending submissions and a ticket; the other builds its pool, command
// buffer and semaphore ahead of the timed loop, which leaves only submit and wait in its figure.
// Both take the same iteration count, so the figures compare directly.
bool renderer() { return qvbench::hiddenRenderer("submit_bench"); }

void TicketSubmitAndRetire(benchmark::State& state) {
  if (!renderer()) return state.SkipWithError("no Vulkan window");
  // The recorder outlives the loop and is given a command buffer anew each time, while the ticket
  // is fresh per iteration. Retiring waits for the device, so the figure is a full round trip.
  qv::CommandRecorder recorder;
  for (auto _ : state) {
    qv::commandBufferForQueue(recorder, qv::vkDevice.graphicsQueue);
    qv::queueCommandBuffer(recorder);
    qv::SubmitTicket ticket;
    qv::submitPending(ticket);
    qv::retireSubmitTicket(ticket);
  }
}
BENCHMARK(TicketSubmitAndRetire)->Iterations(qvbench::quickOr(100, 10000))->Unit(benchmark::kMicrosecond);

void BareSubmitAndWait(benchmark::State& state) {
  if (!renderer()) return state.SkipWithError("no Vulkan window");
  VkDevice device = qv::vkDevice.device;
  // A command buffer may only be submitted to queues of its pool's family, hence the graphics
  // queue's own index.
  auto poolInfo = qv::vkRecord<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  poolInfo.queueFamilyIndex = qv::vkDevice.graphicsQueue->familyIndex;
  VkCommandPool pool;
  vkCreateCommandPool(device, &poolInfo, nullptr, &pool);
  auto allocate = qv::vkRecord<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  allocate.commandPool = pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  VkCommandBuffer buffer;
  vkAllocateCommandBuffers(device, &allocate, &buffer);
  auto begin = qv::vkRecord<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  vkBeginCommandBuffer(buffer, &begin);
  vkEndCommandBuffer(buffer);
  auto type = qv::vkRecord<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  auto semaphoreInfo = qv::vkRecord<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
  VkSemaphore semaphore;
  vkCreateSemaphore(device, &semaphoreInfo, nullptr, &semaphore);
  // Each signal of a timeline semaphore must raise its value, so this counts up: the first
  // iteration signals and awaits 1, the second 2. The wait also makes it legal to submit the same
  // command buffer again.
  std::uint64_t value = 0;
  VkQueue queue = qv::vkDevice.graphicsQueue->queue;
  for (auto _ : state) {
    ++value;
    auto timeline = qv::vkRecord<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    timeline.signalSemaphoreValueCount = 1;
    timeline.pSignalSemaphoreValues = &value;
    auto submit = qv::vkRecord<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO, &timeline);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &buffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &semaphore;
    vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    auto wait = qv::vkRecord<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    wait.semaphoreCount = 1;
    wait.pSemaphores = &semaphore;
    wait.pValues = &value;
    vkWaitSemaphores(device, &wait, UINT64_MAX);
  }
  // The last wait has already seen the final signal, so the device no longer uses these.
  // Destroying the pool frees its command buffer too.
  vkDestroySemaphore(device, semaphore, nullptr);
  vkDestroyCommandPool(device, pool, nullptr);
}
BENCHMARK(BareSubmitAndWait)->Iterations(qvbench::quickOr(100, 10000))->Unit(benchmark::kMicrosecond);

}  // namespace
