#pragma once
// Recorded work becomes GPU submissions here, ordered and waited for only through timeline
// semaphores: every submitPending ends with one value of timeline semaphore 0, the ticket,
// and retiring a ticket waits for that value and then releases what the work held.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/vulkan.h"

namespace qv {

// The lifetime header of a shared GPU object. The owner, letting go, installs the deleter;
// the object is destroyed when the owner has let go and no queued or submitted work uses it.
struct KeepAlive {
  void* owner = nullptr;
  std::mutex mutex;
  std::int32_t users = 0;
  void (*deleter)(void* owner) = nullptr;
};

// Gives the object one use; false when it is being destroyed (the caller must then not
// use it). Every use is dropped once by releaseKeepAliveUse, which runs the deleter when
// it was the last use of an object its owner has let go.
bool addKeepAliveUse(KeepAlive& keepAlive);
void releaseKeepAliveUse(KeepAlive& keepAlive);
// Gives the object one use for the work being recorded; false when it is being destroyed
// (the caller must then not bind or draw it).
bool keepAliveThisFrame(CommandRecorder& recorder, KeepAlive& keepAlive);
// The owner lets go: the deleter runs now when nothing uses the object, else at the
// retirement that drops the last use.
void releaseKeepAlive(KeepAlive& keepAlive, void (*deleter)(void* owner));

struct SubmitBatch {
  struct Buffer {
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    bool moreFollow = false;  // the same recorder's next command buffer is the next batch
  };
  std::vector<Buffer> buffers;
  // Four lists kept in step: semaphore, its index in timelineSemaphores (-1 for the
  // binary image-available semaphore), value, stage.
  std::vector<VkSemaphore> waitSemaphores;
  std::vector<std::int64_t> waitIndices;
  std::vector<std::uint64_t> waitValues;
  std::vector<VkPipelineStageFlags> waitStages;
  GpuQueue* queue = nullptr;
  // Its commands draw into the acquired swapchain image: the image-available wait is its.
  bool drawsSwapchainImage = false;
};

// A value of semaphore 0 and what to release once it is reached. Empty when
// default-constructed; retiring an empty ticket does nothing.
struct SubmitTicket {
  std::vector<std::vector<KeepAlive*>> keepAlives;
  std::vector<std::vector<SetReturn>> setReturns;
  std::vector<RingReturn> ringReturns;
  std::set<CommandPool*> pools;
  std::uint64_t value = 0;
};

// Lock order: submitMutex before a GpuQueue's mutex, never the other way round. It guards
// everything below and every use of a VkQueue (submission, presentation and the device-idle
// wait of a swapchain rebuild). Apart from that idle wait it is never held while waiting
// for the GPU.
extern std::mutex submitMutex;

struct SubmissionState {
  std::vector<SubmitBatch> pendingBatches;
  std::vector<std::vector<KeepAlive*>> pendingKeepAlives;
  std::vector<std::vector<SetReturn>> pendingSetReturns;
  std::vector<RingReturn> pendingRingReturns;
  std::set<CommandPool*> pendingPools;
  // Semaphore 0 is the submission clock; the others chain command buffers within one
  // submitPending and are reused by every later one. Counters: the last value that
  // submitted work signals on each.
  std::vector<VkSemaphore> timelineSemaphores;
  std::vector<std::uint64_t> timelineValue;
  // Set once a vkQueueSubmit fails: the game has been asked to end.
  bool submitFailed = false;
};
extern SubmissionState submission;

// Hands the recorder's work to the pending submission; the recorder is empty afterwards.
void queueCommandBuffer(CommandRecorder& recorder);
// Test switch: while set, runs after every queueCommandBuffer, outside the lock, where
// another thread's submission can come between two recorders queued one after the other.
extern std::atomic<void (*)()> afterQueueingCommandBuffer;
// Submits everything pending. `ticket` must be empty; imageAvailable and renderFinished are
// binary semaphores or null. The image-available wait goes on the first batch queued as
// drawing into the swapchain image (at the colour-output stage, so its earlier stages and
// every other batch run before the image is there); without one, on a final empty
// graphics batch. The ticket's value covers everything submitted so far: with nothing
// pending (another thread's submission took the caller's work), that earlier work.
void submitPending(SubmitTicket& ticket, VkSemaphore imageAvailable = VK_NULL_HANDLE,
                   VkSemaphore renderFinished = VK_NULL_HANDLE);
// The window's frame: queues `drawing`, whose first graphics command buffer renders into
// the acquired swapchain image, and submits everything pending with the image's waits, all
// under one hold of the lock. Queued apart, another thread's synchronous submission (a
// staged upload on a loader thread) could take the drawing between the two and submit it
// without the image-available wait, drawing into an image that may still be shown.
void submitWindowFrame(CommandRecorder& drawing, SubmitTicket& ticket, VkSemaphore imageAvailable,
                       VkSemaphore renderFinished);
// Waits for the ticket's value and releases what it holds; the ticket is empty afterwards.
void retireSubmitTicket(SubmitTicket& ticket);
VkResult addTimelineSemaphore();
// Synchronous use: submits everything pending and waits for it.
void finishPendingWork();

// Shutdown: destroys the timeline semaphores and forgets their counters.
void destroyTimelineSemaphores();

}  // namespace qv
