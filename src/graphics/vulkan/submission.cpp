#include "graphics/vulkan/submission.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "core/log.h"
#include "core/quit_request.h"
#include "graphics/vulkan/descriptor_cache.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/upload_ring.h"

namespace qv {

std::mutex submitMutex;
SubmissionState submission;

namespace {

// Every wait blocks all of the batch's commands. A wait limited to TOP_OF_PIPE would order
// nothing after it, so neither the chained copies nor the drawing into an acquired image
// would be held back.
constexpr VkPipelineStageFlags kWaitStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;

// Semaphore 0's handle, written once when it is created and read without the lock by
// retirement (the list itself may grow under submitMutex meanwhile).
std::atomic<VkSemaphore> clockSemaphore{VK_NULL_HANDLE};

// The acquired image is first touched by the render pass's layout change and clear, which
// its external dependency puts at the colour-output stage.
constexpr VkPipelineStageFlags kImageWaitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

void addWait(SubmitBatch& batch, VkSemaphore semaphore, std::int64_t index, std::uint64_t value, std::size_t at,
             VkPipelineStageFlags stage = kWaitStage) {
  batch.waitSemaphores.insert(batch.waitSemaphores.begin() + std::ptrdiff_t(at), semaphore);
  batch.waitIndices.insert(batch.waitIndices.begin() + std::ptrdiff_t(at), index);
  batch.waitValues.insert(batch.waitValues.begin() + std::ptrdiff_t(at), value);
  batch.waitStages.insert(batch.waitStages.begin() + std::ptrdiff_t(at), stage);
}

// One VkSubmitInfo with its timeline values; the vectors keep the pointers valid.
struct SubmitInfoStore {
  std::vector<VkSemaphore> waits;
  std::vector<std::uint64_t> waitValues;
  std::vector<VkPipelineStageFlags> stages;
  std::vector<VkSemaphore> signals;
  std::vector<std::uint64_t> signalValues;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  VkTimelineSemaphoreSubmitInfo timeline =
      vkRecord<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
  VkSubmitInfo info = vkRecord<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);

  void finish() {
    timeline.waitSemaphoreValueCount = std::uint32_t(waitValues.size());
    timeline.pWaitSemaphoreValues = waitValues.data();
    timeline.signalSemaphoreValueCount = std::uint32_t(signalValues.size());
    timeline.pSignalSemaphoreValues = signalValues.data();
    info.pNext = &timeline;
    info.waitSemaphoreCount = std::uint32_t(waits.size());
    info.pWaitSemaphores = waits.data();
    info.pWaitDstStageMask = stages.data();
    info.commandBufferCount = buffer ? 1 : 0;
    info.pCommandBuffers = buffer ? &buffer : nullptr;
    info.signalSemaphoreCount = std::uint32_t(signals.size());
    info.pSignalSemaphores = signals.data();
  }
};

// A submission that did not happen leaves counters ahead of any signal: every later wait
// on them, on the GPU or in a retirement, would never return. Wait for what did reach the
// GPU, then bring each semaphore up to its counter from the host, so every ticket handed
// out stays reachable; and end the game, since its frames can no longer be trusted.
void recoverFromFailedSubmit(VkResult result) {
  logError("GPU submission failed (" + std::to_string(int(result)) + ")");
  vkDeviceWaitIdle(vkDevice.device);
  for (std::size_t i = 0; i < submission.timelineSemaphores.size(); ++i) {
    VkSemaphore semaphore = submission.timelineSemaphores[i];
    std::uint64_t reached = 0;
    if (!semaphore || vkGetSemaphoreCounterValue(vkDevice.device, semaphore, &reached) != VK_SUCCESS) continue;
    if (reached >= submission.timelineValue[i]) continue;
    VkSemaphoreSignalInfo signal = vkRecord<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
    signal.semaphore = semaphore;
    signal.value = submission.timelineValue[i];
    vkSignalSemaphore(vkDevice.device, &signal);
  }
  if (!submission.submitFailed) {
    submission.submitFailed = true;
    requestQuit();
  }
}

}  // namespace

bool addKeepAliveUse(KeepAlive& keepAlive) {
  std::lock_guard lock(keepAlive.mutex);
  if (keepAlive.users == 0 && keepAlive.deleter) return false;
  ++keepAlive.users;
  return true;
}

void releaseKeepAliveUse(KeepAlive& keepAlive) {
  void (*deleter)(void*) = nullptr;
  void* owner = nullptr;
  {
    std::lock_guard lock(keepAlive.mutex);
    if (--keepAlive.users == 0) {
      deleter = keepAlive.deleter;
      owner = keepAlive.owner;
    }
  }
  // The deleter may free the header itself, so the lock is gone before it runs.
  if (deleter) deleter(owner);
}

bool keepAliveThisFrame(CommandRecorder& recorder, KeepAlive& keepAlive) {
  if (!addKeepAliveUse(keepAlive)) return false;
  recorder.keepAlives.push_back(&keepAlive);
  return true;
}

void releaseKeepAlive(KeepAlive& keepAlive, void (*deleter)(void* owner)) {
  void* owner = nullptr;
  {
    std::lock_guard lock(keepAlive.mutex);
    keepAlive.deleter = deleter;
    if (keepAlive.users > 0) return;
    owner = keepAlive.owner;
  }
  // The deleter may free the header itself, so the lock is gone before it runs.
  if (deleter) deleter(owner);
}

VkResult addTimelineSemaphore() {
  submission.timelineSemaphores.push_back(VK_NULL_HANDLE);
  submission.timelineValue.push_back(0);
  VkSemaphoreTypeCreateInfo type = vkRecord<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  type.initialValue = 0;
  VkSemaphoreCreateInfo info = vkRecord<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
  VkResult result = vkCreateSemaphore(vkDevice.device, &info, nullptr, &submission.timelineSemaphores.back());
  if (result != VK_SUCCESS) {
    // A slot without a semaphore is never kept: the next request tries again.
    submission.timelineSemaphores.pop_back();
    submission.timelineValue.pop_back();
  } else if (submission.timelineSemaphores.size() == 1) {
    clockSemaphore.store(submission.timelineSemaphores[0]);
  }
  return result;
}

std::atomic<void (*)()> afterQueueingCommandBuffer{nullptr};

namespace {

// queueCommandBuffer's work, with submitMutex held.
void queueLocked(CommandRecorder& recorder, bool drawsSwapchainImage) {
  for (std::size_t i = 0; i < recorder.entries.size(); ++i) {
    const RecorderEntry& entry = recorder.entries[i];
    SubmitBatch batch;
    batch.queue = entry.queue;
    if (drawsSwapchainImage && entry.queue == vkDevice.graphicsQueue) {
      batch.drawsSwapchainImage = true;
      drawsSwapchainImage = false;  // the render pass begins in the first graphics buffer
    }
    batch.buffers.push_back({entry.buffer, i + 1 < recorder.entries.size()});
    submission.pendingBatches.push_back(std::move(batch));
    submission.pendingPools.insert(entry.pool);
  }
  if (!recorder.keepAlives.empty()) {
    std::vector<KeepAlive*> handed;
    handed.reserve(recorder.keepAlives.capacity());
    handed.swap(recorder.keepAlives);
    submission.pendingKeepAlives.push_back(std::move(handed));
  }
  if (!recorder.setReturns.empty()) {
    std::vector<SetReturn> handed;
    handed.reserve(recorder.setReturns.capacity());
    handed.swap(recorder.setReturns);
    submission.pendingSetReturns.push_back(std::move(handed));
  }
  for (RingReturn& returned : recorder.ringReturns) submission.pendingRingReturns.push_back(std::move(returned));
  recorder.ringReturns.clear();
  recorder.entries.clear();
  recorder.current = VK_NULL_HANDLE;
}

// submitPending's work, with submitMutex held.
void submitLocked(SubmitTicket& ticket, VkSemaphore imageAvailable, VkSemaphore renderFinished) {
  ticket.keepAlives = std::move(submission.pendingKeepAlives);
  submission.pendingKeepAlives.clear();
  ticket.setReturns = std::move(submission.pendingSetReturns);
  submission.pendingSetReturns.clear();
  ticket.ringReturns = std::move(submission.pendingRingReturns);
  submission.pendingRingReturns.clear();
  std::vector<SubmitBatch>& batches = submission.pendingBatches;

  // The acquired image must be waited for by the work that draws into it, not by whatever
  // a loader thread queued first (a texture upload, a chunk canvas), which would then wait
  // for the display for nothing. Without such work a final empty graphics batch, whose
  // signalling submit comes after everything, carries the wait: a binary semaphore that
  // was signalled must always be waited on, or the next acquire with it is invalid.
  if (imageAvailable) {
    auto drawing =
        std::find_if(batches.begin(), batches.end(), [](const SubmitBatch& b) { return b.drawsSwapchainImage; });
    if (drawing == batches.end()) {
      batches.push_back(SubmitBatch{});
      batches.back().queue = vkDevice.graphicsQueue;
      drawing = batches.end() - 1;
    }
    addWait(*drawing, imageAvailable, -1, 0, drawing->waitSemaphores.size(), kImageWaitStage);
  } else if (renderFinished && batches.empty()) {
    batches.push_back(SubmitBatch{});
    batches.back().queue = vkDevice.graphicsQueue;
  }

  const bool nothingToDo = batches.empty() || submission.timelineSemaphores.empty();
  if (!nothingToDo) {
    const std::uint64_t c0 = submission.timelineValue[0];
    std::size_t fresh = 1;
    bool failed = false;
    for (std::size_t v = 0; v < batches.size() && !failed; ++v) {
      SubmitBatch& batch = batches[v];
      const bool last = v + 1 == batches.size();
      std::size_t reuse = 0;
      if (std::find(batch.waitIndices.begin(), batch.waitIndices.end(), 0) == batch.waitIndices.end()) {
        addWait(batch, submission.timelineSemaphores[0], 0, c0, 0);
        reuse = v == 0 ? 0 : 1;
      }

      std::vector<SubmitInfoStore> infos(batch.buffers.size() + (last ? 1 : 0));
      // A binary semaphore is waited on once: by the first submit of its batch.
      auto addBatchWaits = [&](SubmitInfoStore& store, bool withBinary) {
        for (std::size_t w = 0; w < batch.waitSemaphores.size(); ++w) {
          if (batch.waitIndices[w] < 0 && !withBinary) continue;
          store.waits.push_back(batch.waitSemaphores[w]);
          store.waitValues.push_back(batch.waitValues[w]);
          store.stages.push_back(batch.waitStages[w]);
        }
      };
      for (std::size_t b = 0; b < batch.buffers.size(); ++b) {
        SubmitInfoStore& store = infos[b];
        addBatchWaits(store, b == 0);
        // A command buffer that cannot be ended is left out, but its signal is still
        // submitted: later batches and the ticket count on it.
        if (vkEndCommandBuffer(batch.buffers[b].buffer) == VK_SUCCESS) store.buffer = batch.buffers[b].buffer;
        while (reuse < batch.waitIndices.size() && batch.waitIndices[reuse] < 0) ++reuse;
        std::size_t index;
        if (reuse < batch.waitIndices.size()) {
          index = std::size_t(batch.waitIndices[reuse++]);
        } else {
          index = fresh++;
          if (index == submission.timelineSemaphores.size() && addTimelineSemaphore() != VK_SUCCESS) {
            failed = true;
            recoverFromFailedSubmit(VK_ERROR_OUT_OF_DEVICE_MEMORY);
            break;
          }
        }
        const std::uint64_t value = ++submission.timelineValue[index];
        VkSemaphore semaphore = submission.timelineSemaphores[index];
        store.signals.push_back(semaphore);
        store.signalValues.push_back(value);
        if (batch.buffers[b].moreFollow && v + 1 < batches.size())
          addWait(batches[v + 1], semaphore, std::int64_t(index), value, batches[v + 1].waitSemaphores.size());
      }
      if (failed) break;

      std::uint64_t ticketValue = 0;
      // When every command buffer of the submission signalled the clock itself (one
      // recorder, or batches chained one after another), the last of them already marks
      // the end of all the work: it carries the ticket and the render-finished signal.
      const bool clockEndsIt = last && fresh == 1 && !batch.buffers.empty() &&
                               infos[batch.buffers.size() - 1].signals.front() == submission.timelineSemaphores[0];
      if (clockEndsIt) {
        infos.pop_back();
        ticketValue = submission.timelineValue[0];
        if (renderFinished) {
          infos.back().signals.push_back(renderFinished);
          infos.back().signalValues.push_back(0);
        }
      } else if (last) {
        // The signalling submit needs no command buffer of its own: it waits for every
        // semaphore this submission signalled and for the previous clock value, then
        // moves the clock on; a submit without command buffers still signals.
        SubmitInfoStore& store = infos.back();
        if (batch.buffers.empty()) addBatchWaits(store, true);
        for (std::size_t i = 0; i < fresh; ++i) {
          store.waits.push_back(submission.timelineSemaphores[i]);
          store.waitValues.push_back(submission.timelineValue[i]);
          store.stages.push_back(kWaitStage);
        }
        ticketValue = submission.timelineValue[0] + 1;
        store.signals.push_back(submission.timelineSemaphores[0]);
        store.signalValues.push_back(ticketValue);
        if (renderFinished) {
          store.signals.push_back(renderFinished);
          store.signalValues.push_back(0);
        }
      }

      std::vector<VkSubmitInfo> submitInfos;
      for (SubmitInfoStore& store : infos) {
        store.finish();
        submitInfos.push_back(store.info);
      }
      VkResult result =
          vkQueueSubmit(batch.queue->queue, std::uint32_t(submitInfos.size()), submitInfos.data(), VK_NULL_HANDLE);
      if (last && result == VK_SUCCESS) {
        submission.timelineValue[0] = ticketValue;
        ticket.value = ticketValue;
      } else if (last) {
        submission.timelineValue[0] = ticketValue;  // the host brings the clock there below
      }
      if (result != VK_SUCCESS) {
        failed = true;
        recoverFromFailedSubmit(result);
      }
    }
  }

  // Nothing of the caller's own left to submit does not mean its work is done: another
  // thread's submission may have taken it between its queueing and this call (a loader's
  // staged upload queued just as the game thread submits its frame). The ticket then waits
  // for everything submitted so far, which includes that work, so a synchronous caller
  // never frees a staging buffer the GPU is still copying from.
  if (nothingToDo && !submission.timelineSemaphores.empty()) ticket.value = submission.timelineValue[0];

  ticket.pools.insert(submission.pendingPools.begin(), submission.pendingPools.end());
  submission.pendingPools.clear();
  batches.clear();
}

}  // namespace

void queueCommandBuffer(CommandRecorder& recorder) {
  // Destroyed after the lock guard below: the switch runs once the lock is gone.
  struct AfterQueueing {
    ~AfterQueueing() {
      if (void (*run)() = afterQueueingCommandBuffer.load()) run();
    }
  } afterQueueing;
  std::lock_guard lock(submitMutex);
  queueLocked(recorder, false);
}

void submitPending(SubmitTicket& ticket, VkSemaphore imageAvailable, VkSemaphore renderFinished) {
  std::lock_guard lock(submitMutex);
  submitLocked(ticket, imageAvailable, renderFinished);
}

void submitWindowFrame(CommandRecorder& drawing, SubmitTicket& ticket, VkSemaphore imageAvailable,
                       VkSemaphore renderFinished) {
  std::lock_guard lock(submitMutex);
  queueLocked(drawing, true);
  submitLocked(ticket, imageAvailable, renderFinished);
}

void retireSubmitTicket(SubmitTicket& ticket) {
  if (ticket.value) {
    VkSemaphore clock = clockSemaphore.load();
    VkSemaphoreWaitInfo wait = vkRecord<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    wait.semaphoreCount = 1;
    wait.pSemaphores = &clock;
    wait.pValues = &ticket.value;
    vkWaitSemaphores(vkDevice.device, &wait, UINT64_MAX);
  }
  for (std::vector<KeepAlive*>& list : ticket.keepAlives)
    for (KeepAlive* keepAlive : list) releaseKeepAliveUse(*keepAlive);
  for (std::vector<SetReturn>& list : ticket.setReturns)
    for (const SetReturn& returned : list) returnDescriptorSet(returned);
  for (RingReturn& returned : ticket.ringReturns) returnRingBuffers(returned);
  for (CommandPool* pool : ticket.pools) {
    pool->next = 0;
    vkResetCommandPool(vkDevice.device, pool->pool, 0);
    std::lock_guard lock(pool->queue->mutex);
    pool->queue->freeCommandPools.push_back(pool);
  }
  ticket.keepAlives.clear();
  ticket.setReturns.clear();
  ticket.ringReturns.clear();
  ticket.pools.clear();
  ticket.value = 0;
}

void finishPendingWork() {
  SubmitTicket ticket;
  submitPending(ticket);
  retireSubmitTicket(ticket);
}

void destroyTimelineSemaphores() {
  std::lock_guard lock(submitMutex);
  for (VkSemaphore semaphore : submission.timelineSemaphores)
    if (semaphore) vkDestroySemaphore(vkDevice.device, semaphore, nullptr);
  submission = SubmissionState{};
  clockSemaphore.store(VK_NULL_HANDLE);
}

}  // namespace qv
