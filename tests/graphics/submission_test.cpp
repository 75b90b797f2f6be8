#include "graphics/vulkan/submission.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/quit_request.h"
#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/swapchain.h"
#include "support/vulkan_display.h"

namespace {

// What one VkSubmitInfo asked for.
struct SubmitSeen {
  VkQueue queue;
  std::vector<VkSemaphore> waits, signals;
  std::vector<std::uint64_t> waitValues, signalValues;
  std::uint32_t commandBuffers;
  std::vector<VkPipelineStageFlags> stages;  // one per wait
  std::vector<VkCommandBuffer> buffers;
};
std::vector<std::vector<SubmitSeen>> calls;  // one entry per vkQueueSubmit
PFN_vkQueueSubmit realSubmit;
int failSubmitCall = -1;  // index of the vkQueueSubmit call to fail

VkResult watchingSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* infos, VkFence fence) {
  std::vector<SubmitSeen> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    const VkSubmitInfo& info = infos[i];
    const auto* timeline = static_cast<const VkTimelineSemaphoreSubmitInfo*>(info.pNext);
    SubmitSeen s{queue, {}, {}, {}, {}, info.commandBufferCount, {}, {}};
    s.waits.assign(info.pWaitSemaphores, info.pWaitSemaphores + info.waitSemaphoreCount);
    s.stages.assign(info.pWaitDstStageMask, info.pWaitDstStageMask + info.waitSemaphoreCount);
    s.buffers.assign(info.pCommandBuffers, info.pCommandBuffers + info.commandBufferCount);
    s.signals.assign(info.pSignalSemaphores, info.pSignalSemaphores + info.signalSemaphoreCount);
    s.waitValues.assign(timeline->pWaitSemaphoreValues, timeline->pWaitSemaphoreValues + info.waitSemaphoreCount);
    s.signalValues.assign(timeline->pSignalSemaphoreValues,
                          timeline->pSignalSemaphoreValues + info.signalSemaphoreCount);
    seen.push_back(std::move(s));
  }
  const int index = int(calls.size());
  calls.push_back(std::move(seen));
  if (index == failSubmitCall) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return realSubmit(queue, count, infos, fence);
}

// The value of `semaphore` among a submit's waits, or 0 when it does not wait on it.
std::uint64_t waitValue(const SubmitSeen& submit, VkSemaphore semaphore) {
  for (std::size_t i = 0; i < submit.waits.size(); ++i)
    if (submit.waits[i] == semaphore) return submit.waitValues[i];
  return 0;
}

class Submission : public qvtest::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_EQ(initGraphics(), "");
    // The set-up's own upload (the built-in meshes) goes out before anything is watched.
    qv::finishPendingWork();
    graphics = qv::vkDevice.graphicsQueue;
    // A second record of the same family stands for a separate transfer queue.
    other.familyIndex = graphics->familyIndex;
    other.queue = graphics->queue;
    calls.clear();
    failSubmitCall = -1;
    realSubmit = vkQueueSubmit;
    vkQueueSubmit = &watchingSubmit;
  }
  void TearDown() override {
    vkQueueSubmit = realSubmit;
    qv::finishPendingWork();
    qv::destroyCommandPools(&other);
    if (qv::vkDevice.transferQueue == &other) qv::vkDevice.transferQueue = graphics;
    GraphicsTest::TearDown();
  }
  VkSemaphore clock() const { return qv::submission.timelineSemaphores[0]; }

  qv::GpuQueue* graphics = nullptr;
  qv::GpuQueue other;
};

TEST_F(Submission, RecorderEntriesAcrossQueues) {
  qv::CommandRecorder recorder;
  qv::commandBufferForQueue(recorder, graphics);
  qv::commandBufferForQueue(recorder, graphics);  // the same queue again: no new entry
  qv::commandBufferForQueue(recorder, &other);
  qv::commandBufferForQueue(recorder, graphics);
  ASSERT_EQ(recorder.entries.size(), 3u);
  EXPECT_EQ(recorder.current, recorder.entries[2].buffer);
  qv::CommandPool* pool = recorder.entries[0].pool;
  EXPECT_EQ(recorder.entries[2].pool, pool);
  EXPECT_NE(recorder.entries[1].pool, pool);
  ASSERT_EQ(pool->buffers.size(), 2u);
  EXPECT_EQ(recorder.entries[0].buffer, pool->buffers[0]);
  EXPECT_EQ(recorder.entries[2].buffer, pool->buffers[1]);

  qv::queueCommandBuffer(recorder);
  EXPECT_TRUE(recorder.entries.empty());
  EXPECT_EQ(recorder.current, nullptr);
  qv::SubmitTicket ticket;
  qv::submitPending(ticket);
  ASSERT_EQ(calls.size(), 3u);
  // Each batch waits for the value the one before signalled; the last adds the signal
  // of the ticket, after everything.
  for (std::size_t k = 1; k < 3; ++k) {
    ASSERT_EQ(calls[k - 1][0].signals.size(), 1u);
    const VkSemaphore chained = calls[k - 1][0].signals[0];
    EXPECT_EQ(waitValue(calls[k][0], chained), calls[k - 1][0].signalValues[0]) << k;
  }
  EXPECT_EQ(calls[1][0].queue, other.queue);
  // The chain ran on the clock alone, so its last signal is the ticket: no separate
  // signalling submit is needed.
  ASSERT_EQ(calls[2].size(), 1u);
  const SubmitSeen& completion = calls[2][0];
  ASSERT_EQ(completion.signals.size(), 1u);
  EXPECT_EQ(completion.signals[0], clock());
  EXPECT_EQ(completion.signalValues[0], ticket.value);
  EXPECT_GT(ticket.value, 0u);
  EXPECT_EQ(ticket.pools.size(), 2u);
  qv::retireSubmitTicket(ticket);
  std::uint64_t reached = 0;
  vkGetSemaphoreCounterValue(qv::vkDevice.device, clock(), &reached);
  EXPECT_GE(reached, completion.signalValues[0]);

  // Retired pools come back first (last in, first out), reset, their buffers reused.
  qv::CommandRecorder again;
  qv::commandBufferForQueue(again, graphics);
  EXPECT_EQ(again.entries[0].pool, pool);
  EXPECT_EQ(again.entries[0].buffer, pool->buffers[0]);
  EXPECT_EQ(pool->next, 1u);
  EXPECT_EQ(pool->buffers.size(), 2u);
  qv::queueCommandBuffer(again);
}

TEST_F(Submission, EverySubmissionWaitsForThePreviousOne) {
  qv::CommandRecorder a, b;
  qv::commandBufferForQueue(a, graphics);
  qv::commandBufferForQueue(b, &other);
  qv::queueCommandBuffer(a);
  qv::queueCommandBuffer(b);
  qv::SubmitTicket first;
  qv::submitPending(first);
  // Unchained batches: the second signals a semaphore of its own, and the completion
  // waits for both.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[1][0].signals[0], clock());
  EXPECT_GT(waitValue(calls[1][1], calls[1][0].signals[0]), 0u);
  EXPECT_GT(waitValue(calls[1][1], clock()), 0u);

  qv::commandBufferForQueue(a, graphics);
  qv::commandBufferForQueue(b, &other);
  qv::queueCommandBuffer(a);
  qv::queueCommandBuffer(b);
  qv::SubmitTicket second;
  qv::submitPending(second);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(waitValue(calls[2][0], clock()), first.value);
  EXPECT_EQ(waitValue(calls[3][0], clock()), first.value);
  qv::retireSubmitTicket(second);
  qv::retireSubmitTicket(first);
}

struct Tracked {
  qv::KeepAlive keepAlive;
  int deleted = 0;
};
void deleteTracked(void* owner) { ++static_cast<Tracked*>(owner)->deleted; }

TEST_F(Submission, KeptAliveObjectsGoWithTheirLastUse) {
  Tracked object;
  object.keepAlive.owner = &object;
  auto frame = [&] {
    qv::CommandRecorder recorder;
    EXPECT_TRUE(qv::keepAliveThisFrame(recorder, object.keepAlive));
    qv::commandBufferForQueue(recorder, graphics);
    qv::queueCommandBuffer(recorder);
    qv::SubmitTicket ticket;
    qv::submitPending(ticket);
    return ticket;
  };
  qv::SubmitTicket t1 = frame(), t2 = frame();
  EXPECT_EQ(object.keepAlive.users, 2);
  qv::releaseKeepAlive(object.keepAlive, &deleteTracked);  // the owner lets go
  qv::SubmitTicket t3 = frame();                           // a use added in between delays the end
  qv::retireSubmitTicket(t1);
  qv::retireSubmitTicket(t2);
  EXPECT_EQ(object.deleted, 0);
  qv::retireSubmitTicket(t3);
  EXPECT_EQ(object.deleted, 1);
  qv::retireSubmitTicket(t3);  // retiring twice releases nothing more
  EXPECT_EQ(object.deleted, 1);
  // Being destroyed: no new use.
  qv::CommandRecorder late;
  EXPECT_FALSE(qv::keepAliveThisFrame(late, object.keepAlive));
  EXPECT_EQ(object.keepAlive.users, 0);
}

// Nothing pending may mean that another thread's submission took the caller's work just
// before: the ticket then waits for everything submitted so far.
TEST_F(Submission, NothingPendingSubmitsNothingButWaitsForWhatWentBeforeAndStillReleases) {
  qv::CommandRecorder mine;
  qv::commandBufferForQueue(mine, graphics);
  qv::queueCommandBuffer(mine);
  qv::SubmitTicket theirs;
  qv::submitPending(theirs);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_NE(theirs.value, 0u);
  qv::SubmitTicket own;
  qv::submitPending(own);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(own.value, theirs.value) << "the ticket of an empty submission waited for nothing";
  qv::retireSubmitTicket(own);
  std::uint64_t reached = 0;
  vkGetSemaphoreCounterValue(qv::vkDevice.device, clock(), &reached);
  EXPECT_GE(reached, theirs.value);
  qv::retireSubmitTicket(theirs);
  calls.clear();

  Tracked object;
  object.keepAlive.owner = &object;
  qv::CommandRecorder recorder;
  ASSERT_TRUE(qv::keepAliveThisFrame(recorder, object.keepAlive));
  qv::queueCommandBuffer(recorder);
  qv::SubmitTicket ticket;
  qv::submitPending(ticket);
  EXPECT_TRUE(calls.empty());
  qv::releaseKeepAlive(object.keepAlive, &deleteTracked);
  EXPECT_EQ(object.deleted, 0);
  qv::retireSubmitTicket(ticket);
  EXPECT_EQ(object.deleted, 1);
}

PFN_vkEndCommandBuffer realEnd;
VkCommandBuffer refusedBuffer;
VkResult refusingEnd(VkCommandBuffer buffer) {
  if (buffer == refusedBuffer) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return realEnd(buffer);
}

// A command buffer that cannot be ended is left out, but the signal it carried is still
// submitted, so the next batch's wait and the ticket are reached.
TEST_F(Submission, UnendedCommandBufferKeepsItsSignal) {
  qv::CommandRecorder recorder;
  qv::commandBufferForQueue(recorder, graphics);
  refusedBuffer = recorder.current;
  qv::commandBufferForQueue(recorder, &other);
  qv::queueCommandBuffer(recorder);
  realEnd = vkEndCommandBuffer;
  vkEndCommandBuffer = &refusingEnd;
  qv::SubmitTicket ticket;
  qv::submitPending(ticket);
  vkEndCommandBuffer = realEnd;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][0].commandBuffers, 0u);
  ASSERT_EQ(calls[0][0].signals.size(), 1u);
  EXPECT_EQ(waitValue(calls[1][0], calls[0][0].signals[0]), calls[0][0].signalValues[0]);
  EXPECT_GT(ticket.value, 0u);
  qv::retireSubmitTicket(ticket);  // returns: the value is reached
}

// A failed vkQueueSubmit ends the game instead of leaving the clock ahead of every signal.
TEST_F(Submission, FailedSubmitEndsTheGameAndLeavesNoWaitBehind) {
  qvtest::LogCapture log;
  qv::gameRunning.store(1);
  qv::CommandRecorder recorder;
  qv::commandBufferForQueue(recorder, graphics);
  qv::commandBufferForQueue(recorder, &other);
  qv::queueCommandBuffer(recorder);
  failSubmitCall = 0;
  qv::SubmitTicket ticket;
  qv::submitPending(ticket);
  EXPECT_EQ(calls.size(), 1u);  // nothing after the failure is submitted
  EXPECT_TRUE(qv::submission.submitFailed);
  EXPECT_EQ(qv::gameRunning.load(), 0);
  EXPECT_NE(log.text().find("ERROR: GPU submission failed"), std::string::npos) << log.text();
  qv::retireSubmitTicket(ticket);
  // The counters and the semaphores agree again: later work still completes.
  failSubmitCall = -1;
  qv::commandBufferForQueue(recorder, graphics);
  qv::queueCommandBuffer(recorder);
  qv::finishPendingWork();
  for (std::size_t i = 0; i < qv::submission.timelineSemaphores.size(); ++i) {
    std::uint64_t reached = 0;
    vkGetSemaphoreCounterValue(qv::vkDevice.device, qv::submission.timelineSemaphores[i], &reached);
    EXPECT_EQ(reached, qv::submission.timelineValue[i]) << i;
  }
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  qv::gameRunning.store(1);
}

// The image-available wait belongs to the command buffer that draws into the swapchain
// image, at the colour-output stage, never to a copy on another queue nor to a loader
// thread's graphics work queued before it; the batches keep their order. With no
// drawing queued, the final signalling submit carries it.
TEST_F(Submission, ImageAvailableWaitGoesOnTheSwapchainDrawing) {
  qv::vkDevice.transferQueue = &other;
  // Where the wait went: {call, submit} of every wait on `semaphore`, and its stage.
  struct Wait {
    std::size_t call, submit;
    VkPipelineStageFlags stage;
  };
  auto waitsOn = [](VkSemaphore semaphore) {
    std::vector<Wait> found;
    for (std::size_t c = 0; c < calls.size(); ++c)
      for (std::size_t s = 0; s < calls[c].size(); ++s)
        for (std::size_t w = 0; w < calls[c][s].waits.size(); ++w)
          if (calls[c][s].waits[w] == semaphore) found.push_back({c, s, calls[c][s].stages[w]});
    return found;
  };

  const VkSemaphore available = qv::displayTargets.imageAvailable[0];
  ASSERT_EQ(qv::acquireSwapchainImage(0), qv::FrameOutcome::Go);
  qv::CommandRecorder loaderBefore, upload, draw, loaderAfter;
  qv::commandBufferForQueue(loaderBefore, graphics);  // a texture upload on the graphics queue
  qv::commandBufferForQueue(upload, &other);
  qv::commandBufferForQueue(loaderAfter, graphics);  // a chunk canvas queued after the uploads
  qv::commandBufferForQueue(draw, graphics);
  qvtest::recordScreenPass(draw);
  const VkCommandBuffer order[4] = {loaderBefore.current, upload.current, loaderAfter.current, draw.current};
  qv::queueCommandBuffer(loaderBefore);
  qv::queueCommandBuffer(upload);
  qv::queueCommandBuffer(loaderAfter);
  qv::SubmitTicket frame;
  qv::submitWindowFrame(draw, frame, available, qv::acquiredImageRenderFinished());
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t c = 0; c < 4; ++c) {
    ASSERT_FALSE(calls[c].empty());
    EXPECT_EQ(calls[c][0].buffers, std::vector<VkCommandBuffer>{order[c]}) << c;
  }
  std::vector<Wait> waits = waitsOn(available);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].call, 3u);
  EXPECT_EQ(waits[0].submit, 0u);
  EXPECT_EQ(waits[0].stage, VkPipelineStageFlags(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT));
  EXPECT_EQ(qv::presentSwapchainImage(), qv::FrameOutcome::Go);
  qv::retireSubmitTicket(frame);

  // Nothing draws into the image: graphics work from a loader and a copy do not take the
  // wait; an empty graphics submit after them does.
  calls.clear();
  const VkSemaphore next = qv::displayTargets.imageAvailable[1];
  ASSERT_EQ(qv::acquireSwapchainImage(1), qv::FrameOutcome::Go);
  qv::commandBufferForQueue(loaderBefore, graphics);
  qv::commandBufferForQueue(upload, &other);
  qv::queueCommandBuffer(loaderBefore);
  qv::queueCommandBuffer(upload);
  qv::SubmitTicket copyOnly;
  qv::submitPending(copyOnly, next, VK_NULL_HANDLE);
  ASSERT_EQ(calls.size(), 3u);
  waits = waitsOn(next);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].call, 2u);
  EXPECT_EQ(calls[2][waits[0].submit].queue, graphics->queue);
  EXPECT_EQ(calls[2][waits[0].submit].commandBuffers, 0u);
  qv::retireSubmitTicket(copyOnly);
}

}  // namespace

namespace {

class SubmissionThreaded : public qvtest::GraphicsTest {};

// Loader threads and the game thread record, queue, submit and retire at once, sharing
// one kept-alive object whose owner lets go half-way.
TEST_F(SubmissionThreaded, ThreadsSubmitAndRetireTogether) {
  ASSERT_EQ(initGraphics(), "");
  Tracked shared;
  shared.keepAlive.owner = &shared;
  std::atomic<int> refused{0};
  auto worker = [&] {
    qv::CommandRecorder recorder;
    for (int i = 0; i < 40; ++i) {
      if (!qv::keepAliveThisFrame(recorder, shared.keepAlive)) ++refused;
      qv::commandBufferForQueue(recorder, qv::vkDevice.graphicsQueue);
      qv::queueCommandBuffer(recorder);
      qv::SubmitTicket ticket;
      qv::submitPending(ticket);
      qv::retireSubmitTicket(ticket);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  qv::releaseKeepAlive(shared.keepAlive, &deleteTracked);
  for (auto& thread : threads) thread.join();
  qv::finishPendingWork();
  EXPECT_EQ(shared.deleted, 1);
  EXPECT_EQ(shared.keepAlive.users, 0);
}

}  // namespace
