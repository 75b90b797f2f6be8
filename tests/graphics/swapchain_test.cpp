#include "graphics/vulkan/swapchain.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "core/frame_hooks.h"
#include "core/quit_request.h"
#include "core/render_step.h"
#include "core/window_record.h"
#include "graphics/game_size.h"
#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"
#include "support/engine_run.h"
#include "support/vulkan_display.h"
#include "support/x11_client.h"

namespace {

VkSurfaceCapabilitiesKHR capabilities(std::uint32_t minImages, std::uint32_t maxImages) {
  VkSurfaceCapabilitiesKHR c{};
  c.minImageCount = minImages;
  c.maxImageCount = maxImages;
  c.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  c.minImageExtent = {1, 1};
  c.maxImageExtent = {4096, 4096};
  return c;
}

TEST(SwapchainChoice, ExtentImageCountAndAlpha) {
  // The surface lets the swapchain choose: the window size, clamped per direction.
  EXPECT_EQ(qv::chooseSwapchainExtent(capabilities(2, 0), {5000, 100}), (qv::WindowSize{4096, 100}));
  VkSurfaceCapabilitiesKHR fixed = capabilities(2, 0);
  fixed.currentExtent = {640, 480};
  EXPECT_EQ(qv::chooseSwapchainExtent(fixed, {5000, 100}), (qv::WindowSize{640, 480}));

  EXPECT_EQ(qv::chooseSwapchainImageCount(capabilities(2, 0)), 3u);
  EXPECT_EQ(qv::chooseSwapchainImageCount(capabilities(4, 0)), 4u);
  EXPECT_EQ(qv::chooseSwapchainImageCount(capabilities(2, 2)), 2u);

  EXPECT_EQ(qv::chooseCompositeAlpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR),
            VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
  EXPECT_EQ(qv::chooseCompositeAlpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR),
            VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
  EXPECT_EQ(qv::unpackWindowSize(qv::packWindowSize(1280, 720)), (qv::WindowSize{1280, 720}));
}

class Swapchain : public qvtest::GraphicsTest {};

TEST_F(Swapchain, ImagesFormatAndTargets) {
  ASSERT_EQ(initGraphics(), "");
  const qv::DisplayTargets& targets = qv::displayTargets;
  ASSERT_NE(targets.swapchain, nullptr);
  EXPECT_EQ(targets.surfaceFormat.format, VK_FORMAT_B8G8R8A8_SRGB);
  EXPECT_EQ(targets.imageCount, 3u);
  EXPECT_EQ(targets.swapchainImages.size(), targets.imageCount);
  EXPECT_EQ(targets.framebuffers.size(), targets.imageCount);
  EXPECT_EQ(targets.extent, (qv::WindowSize{320, 240}));
  EXPECT_EQ(targets.notedWindowSize, (qv::WindowSize{320, 240}));
  EXPECT_EQ(targets.renderArea.extent.width, 320u);
  for (const qv::GpuImage& image : targets.swapchainImages) {
    EXPECT_EQ(image.aspect, std::uint32_t(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(image.allocation, nullptr);
  }
  for (VkSemaphore s : targets.imageAvailable) EXPECT_NE(s, nullptr);
  for (VkSemaphore s : targets.renderFinished) EXPECT_NE(s, nullptr);
}

void drawFrame(std::uint32_t slot) {
  qv::CommandRecorder recorder;
  qv::commandBufferForQueue(recorder, qv::vkDevice.graphicsQueue);
  qvtest::recordScreenPass(recorder);
  qv::SubmitTicket ticket;
  qv::submitWindowFrame(recorder, ticket, qv::displayTargets.imageAvailable[slot], qv::acquiredImageRenderFinished());
  EXPECT_EQ(qv::presentSwapchainImage(), qv::FrameOutcome::Go);
  qv::retireSubmitTicket(ticket);
}

std::vector<VkResult> acquireResults;
PFN_vkAcquireNextImageKHR realAcquire;
VkResult watchingAcquire(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout, VkSemaphore semaphore,
                         VkFence fence, std::uint32_t* index) {
  VkResult result = realAcquire(device, swapchain, timeout, semaphore, fence, index);
  acquireResults.push_back(result);
  return result;
}

// After a window resize the surface reports the old swapchain as no longer fitting (this
// X server says suboptimal at the acquire): the frame still goes out, and the present's
// look at the window size rebuilds the swapchain at the new size.
TEST_F(Swapchain, ResizeRebuildsTheSwapchain) {
  ASSERT_EQ(initGraphics(), "");
  ASSERT_EQ(qv::acquireSwapchainImage(0), qv::FrameOutcome::Go);
  drawFrame(0);
  const VkSwapchainKHR before = qv::displayTargets.swapchain;

  // A title of this process's own, so that the X server's answer is about this window.
  const std::string title = "Swapchain resize " + std::to_string(getpid());
  SDL_SetWindowTitle(window_->get(), title.c_str());
  SDL_SetWindowSize(window_->get(), 400, 300);
  // What the window-size filter does when SDL reports the change.
  qv::resizedSize.store(qv::packWindowSize(400, 300));
  // The surface sees the new size once the X server has made the change, however long a
  // busy machine takes: the test waits for the server to show it, not for a fixed while.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (qvtest::windowSize(qvtest::sharedDisplay(), title) != std::make_pair(400, 300) &&
         std::chrono::steady_clock::now() < giveUp) {
    SDL_PumpEvents();
    SDL_Delay(5);
  }
  ASSERT_EQ(qvtest::windowSize(qvtest::sharedDisplay(), title), std::make_pair(400, 300));
  SDL_PumpEvents();
  acquireResults.clear();
  realAcquire = vkAcquireNextImageKHR;
  vkAcquireNextImageKHR = &watchingAcquire;
  const qv::FrameOutcome outcome = qv::acquireSwapchainImage(1);
  vkAcquireNextImageKHR = realAcquire;
  ASSERT_EQ(outcome, qv::FrameOutcome::Go);
  ASSERT_FALSE(acquireResults.empty());
  EXPECT_TRUE(acquireResults[0] == VK_SUBOPTIMAL_KHR || acquireResults[0] == VK_ERROR_OUT_OF_DATE_KHR)
      << acquireResults[0];
  drawFrame(1);
  EXPECT_NE(qv::displayTargets.swapchain, before);
  EXPECT_EQ(qv::displayTargets.extent, (qv::WindowSize{400, 300}));
  EXPECT_EQ(qv::displayTargets.notedWindowSize, (qv::WindowSize{400, 300}));
  EXPECT_EQ(qv::displayTargets.framebuffers.size(), qv::displayTargets.imageCount);

  acquireResults.clear();
  vkAcquireNextImageKHR = &watchingAcquire;
  EXPECT_EQ(qv::acquireSwapchainImage(2), qv::FrameOutcome::Go);
  vkAcquireNextImageKHR = realAcquire;
  EXPECT_EQ(acquireResults, (std::vector<VkResult>{VK_SUCCESS}));
  drawFrame(2);
}

// A size change the swapchain already has (it was made again before the window's event
// came): the present notes it for the game without another rebuild.
TEST_F(Swapchain, ASizeTheSwapchainAlreadyHasIsNotedWithoutARebuild) {
  ASSERT_EQ(initGraphics(), "");
  const VkSwapchainKHR before = qv::displayTargets.swapchain;
  qv::resizedSize.store(qv::packWindowSize(320, 240));
  qv::displayTargets.notedWindowSize = {200, 100};
  qv::requestedGameSize.pixelWidth = qv::requestedGameSize.windowWidth = 1;
  ASSERT_EQ(qv::acquireSwapchainImage(0), qv::FrameOutcome::Go);
  drawFrame(0);
  EXPECT_EQ(qv::displayTargets.swapchain, before);
  EXPECT_EQ(qv::displayTargets.notedWindowSize, (qv::WindowSize{320, 240}));
  EXPECT_EQ(qv::requestedGameSize.pixelWidth, 320);
  EXPECT_EQ(qv::requestedGameSize.windowHeight, 240);
  EXPECT_EQ(qv::requestedGameSize.gameWidth, 320);  // the game follows the window
}

// An acquire that finds the swapchain out of date rebuilds it and acquires again.
TEST_F(Swapchain, OutOfDateAcquireRebuildsAndAcquiresAgain) {
  ASSERT_EQ(initGraphics(), "");
  const VkSwapchainKHR before = qv::displayTargets.swapchain;
  acquireResults.clear();
  realAcquire = vkAcquireNextImageKHR;
  vkAcquireNextImageKHR = [](VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout, VkSemaphore semaphore,
                             VkFence fence, std::uint32_t* index) {
    // The first answer is the surface's verdict; nothing was acquired with it.
    if (acquireResults.empty()) {
      acquireResults.push_back(VK_ERROR_OUT_OF_DATE_KHR);
      return VK_ERROR_OUT_OF_DATE_KHR;
    }
    return watchingAcquire(device, swapchain, timeout, semaphore, fence, index);
  };
  const qv::FrameOutcome outcome = qv::acquireSwapchainImage(0);
  vkAcquireNextImageKHR = realAcquire;
  EXPECT_EQ(outcome, qv::FrameOutcome::Go);
  EXPECT_EQ(acquireResults, (std::vector<VkResult>{VK_ERROR_OUT_OF_DATE_KHR, VK_SUCCESS}));
  EXPECT_NE(qv::displayTargets.swapchain, before);
  drawFrame(0);
}

// Any other acquire or present answer ends the game: logged, and the quit requested.
TEST_F(Swapchain, AcquireAndPresentFailuresEndTheGame) {
  ASSERT_EQ(initGraphics(), "");
  qvtest::LogCapture log;
  qv::gameRunning.store(1);
  realAcquire = vkAcquireNextImageKHR;
  vkAcquireNextImageKHR = [](VkDevice, VkSwapchainKHR, std::uint64_t, VkSemaphore, VkFence, std::uint32_t*) {
    return VK_ERROR_DEVICE_LOST;
  };
  EXPECT_EQ(qv::acquireSwapchainImage(0), qv::FrameOutcome::Fatal);
  vkAcquireNextImageKHR = realAcquire;
  EXPECT_EQ(qv::gameRunning.load(), 0);
  EXPECT_NE(log.text().find("ERROR: panic S"), std::string::npos) << log.text();

  qv::gameRunning.store(1);
  ASSERT_EQ(qv::acquireSwapchainImage(1), qv::FrameOutcome::Go);
  PFN_vkQueuePresentKHR realPresent = vkQueuePresentKHR;
  vkQueuePresentKHR = [](VkQueue, const VkPresentInfoKHR*) { return VK_ERROR_SURFACE_LOST_KHR; };
  qv::CommandRecorder recorder;
  qv::commandBufferForQueue(recorder, qv::vkDevice.graphicsQueue);
  qv::queueCommandBuffer(recorder);
  qv::SubmitTicket ticket;
  qv::submitPending(ticket, qv::displayTargets.imageAvailable[1], VK_NULL_HANDLE);
  EXPECT_EQ(qv::presentSwapchainImage(), qv::FrameOutcome::Fatal);
  vkQueuePresentKHR = realPresent;
  qv::retireSubmitTicket(ticket);
  EXPECT_EQ(qv::gameRunning.load(), 0);
  EXPECT_NE(log.text().find("ERROR: panic E"), std::string::npos) << log.text();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  qv::gameRunning.store(1);
}

TEST_F(Swapchain, ZeroExtentBuildsNothingUntilTheWindowHasSizeAgain) {
  ASSERT_EQ(initGraphics(), "");
  PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR real = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
  // A minimised window: the surface reports a zero extent.
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR = [](VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR* c) {
    *c = VkSurfaceCapabilitiesKHR{};
    c->minImageCount = 2;
    c->currentExtent = {0, 0};
    return VK_SUCCESS;
  };
  EXPECT_EQ(qv::recreateSwapchain(), qv::kSwapchainZeroExtent);
  EXPECT_EQ(qv::displayTargets.swapchain, nullptr);
  EXPECT_TRUE(qv::displayTargets.framebuffers.empty());
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR = real;
  EXPECT_EQ(qv::recreateSwapchain(), qv::kSwapchainDone);
  EXPECT_NE(qv::displayTargets.swapchain, nullptr);
}

TEST_F(Swapchain, RenderedStepsDrawNothingWhileNoSwapchainCanBeMade) {
  ASSERT_EQ(initGraphics(), "");
  int draws = 0;
  qv::addDrawHook({[&draws] { ++draws; }, 0});
  PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR real = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR = [](VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR* c) {
    *c = VkSurfaceCapabilitiesKHR{};
    c->minImageCount = 2;
    c->currentExtent = {0, 0};
    return VK_SUCCESS;
  };
  ASSERT_EQ(qv::recreateSwapchain(), qv::kSwapchainZeroExtent);
  // Each step tries again, draws nothing and lets the game go on.
  for (int step = 0; step < 3; ++step) EXPECT_TRUE(qv::runRenderStep());
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(qv::displayTargets.swapchain, nullptr);
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR = real;
  EXPECT_TRUE(qv::runRenderStep());
  EXPECT_EQ(draws, 1);
  EXPECT_NE(qv::displayTargets.swapchain, nullptr);
  qv::finishPendingWork();
  qv::drawHooks().pop_back();
}

TEST_F(Swapchain, FailedCreationLeavesNothingHalfBuilt) {
  ASSERT_EQ(initGraphics(), "");
  PFN_vkCreateFramebuffer real = vkCreateFramebuffer;
  vkCreateFramebuffer = [](VkDevice, const VkFramebufferCreateInfo*, const VkAllocationCallbacks*, VkFramebuffer*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  };
  EXPECT_EQ(qv::recreateSwapchain(), qv::kSwapchainTargetsFailed);
  vkCreateFramebuffer = real;
  EXPECT_EQ(qv::displayTargets.swapchain, nullptr);
  EXPECT_TRUE(qv::displayTargets.swapchainImages.empty());
  PFN_vkCreateSwapchainKHR realSwapchain = vkCreateSwapchainKHR;
  vkCreateSwapchainKHR = [](VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*, VkSwapchainKHR*) {
    return VK_ERROR_INITIALIZATION_FAILED;
  };
  EXPECT_EQ(qv::recreateSwapchain(), qv::kSwapchainCreateFailed);
  vkCreateSwapchainKHR = realSwapchain;
  EXPECT_EQ(qv::displayTargets.swapchain, nullptr);
}

// A rebuild's idle wait uses every queue, as a loader thread's upload submission does:
// the wait must hold the submission lock. The wrappers count queue uses in a plain
// integer (ThreadSanitizer reports unguarded uses), and the idle wait asks a third thread
// whether the lock is free.
int queueUses = 0;
std::atomic<int> waitsWithTheLockFree{0};
PFN_vkQueueSubmit realQueueSubmit;
PFN_vkDeviceWaitIdle realDeviceWaitIdle;

VkResult countingSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* infos, VkFence fence) {
  ++queueUses;
  return realQueueSubmit(queue, count, infos, fence);
}

VkResult probingWaitIdle(VkDevice device) {
  ++queueUses;
  bool lockFree = std::async(std::launch::async, [] {
                    if (!qv::submitMutex.try_lock()) return false;
                    qv::submitMutex.unlock();
                    return true;
                  }).get();
  if (lockFree) ++waitsWithTheLockFree;
  return realDeviceWaitIdle(device);
}

class SwapchainThreaded : public qvtest::GraphicsTest {};

TEST_F(SwapchainThreaded, ARebuildHoldsTheSubmissionLockWhileAnotherThreadSubmits) {
  ASSERT_EQ(initGraphics(), "");
  realQueueSubmit = vkQueueSubmit;
  realDeviceWaitIdle = vkDeviceWaitIdle;
  vkQueueSubmit = &countingSubmit;
  vkDeviceWaitIdle = &probingWaitIdle;
  waitsWithTheLockFree = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> uploads{0};
  std::thread loader([&] {
    qv::CommandRecorder recorder;
    while (!stop.load()) {
      qv::commandBufferForQueue(recorder, qv::vkDevice.graphicsQueue);
      qv::queueCommandBuffer(recorder);
      qv::SubmitTicket ticket;
      qv::submitPending(ticket);
      qv::retireSubmitTicket(ticket);
      ++uploads;
    }
  });
  constexpr int rebuilds = 6;
  for (int i = 0; i < rebuilds; ++i) {
    // Each rebuild starts once the loader has submitted since the last one.
    for (int seen = uploads.load(); uploads.load() == seen;) std::this_thread::yield();
    EXPECT_EQ(qv::recreateSwapchain(), qv::kSwapchainDone);
  }
  stop = true;
  loader.join();
  vkQueueSubmit = realQueueSubmit;
  vkDeviceWaitIdle = realDeviceWaitIdle;
  EXPECT_EQ(waitsWithTheLockFree.load(), 0);
  EXPECT_GE(queueUses, rebuilds);
  EXPECT_NE(qv::displayTargets.swapchain, nullptr);
}

}  // namespace
