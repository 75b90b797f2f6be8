/*
 * Runs the graphics start-up and shutdown code on a software Vulkan device with a window, then
 * checks the returned error text, the global state in qv and the captured log. Some tests start
 * through initGraphics; the others call startGraphicsInstance, chooseGraphicsDevice and
 * setUpGraphicsDevice themselves, in that order, so that a fault can be placed between two steps.
 * Faults come from overwriting volk's global function pointers with fakes. The fakes are plain
 * functions that can hold no state, so their counters and saved real pointers are globals that a
 * test must set first. An empty error string means success.
 */
#include <gtest/gtest.h>

#include <functional>

#include "graphics/vulkan/device.h"
#include "graphics/vulkan/instance.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/swapchain.h"
#include "support/vulkan_display.h"

namespace {

using qvtest::GraphicsTest;
using qvtest::LogCapture;

// Swaps one of volk's entry points for the life of the object.
template <typename Pointer>
class EntryPointSwap {
 public:
  // Both members are initialised before the body runs, so original_ holds the real pointer by the
  // time the slot is overwritten. The slot is taken by reference because the global itself has to
  // change.
  EntryPointSwap(Pointer& slot, Pointer fake) : slot_(slot), original_(slot) { slot = fake; }
  // Restores at the end of the enclosing scope, also when a failed ASSERT returns early, so later
  // tests and the fixture's teardown don't run on the fake.
  ~EntryPointSwap() { slot_ = original_; }
  Pointer original() const { return original_; }

 private:
  Pointer& slot_;
  Pointer original_;
};

class GraphicsDevice : public GraphicsTest {};

TEST_F(GraphicsDevice, SetsUpTheSoftwareDeviceAndTakesItDown) {
  LogCapture log;
  ASSERT_EQ(initGraphics(), "");
  EXPECT_NE(qv::vkDevice.device, nullptr);
  // One family serves every role on the software device: one queue record.
  EXPECT_EQ(qv::vkDevice.queues.size(), 1u);
  // With a single queue record, the graphics, present and transfer handles must all be the same
  // queue.
  EXPECT_EQ(qv::vkDevice.graphicsQueue, qv::vkDevice.presentQueue);
  EXPECT_EQ(qv::vkDevice.graphicsQueue, qv::vkDevice.transferQueue);
  EXPECT_TRUE(qv::vkDevice.enabledFeatures.fillModeNonSolid);
  EXPECT_TRUE(qv::vkDevice.enabledExtensions.count("VK_KHR_swapchain"));
  // The EXT name stands in for line rasterization here.
  EXPECT_TRUE(qv::vkDevice.enabledExtensions.count("VK_EXT_line_rasterization"));
  EXPECT_TRUE(qv::vkDevice.lineRasterization);
  EXPECT_NE(qv::vkDevice.depthFormat, VK_FORMAT_UNDEFINED);
  EXPECT_NE(qv::vkDevice.depthStencilFormat, VK_FORMAT_UNDEFINED);
  // Surface extensions come from SDL for the window's system; nothing else is asked for
  // beyond what the validation watch adds.
  EXPECT_TRUE(qv::vkInstance.enabledExtensions.count("VK_KHR_surface"));
  EXPECT_TRUE(qv::vkInstance.enabledExtensions.count("VK_KHR_xlib_surface"));
  EXPECT_TRUE(qv::vkInstance.enabledLayers.count("VK_LAYER_KHRONOS_validation"));
  EXPECT_EQ(qv::submission.timelineSemaphores.size(), 1u);
  EXPECT_NE(qv::displayTargets.swapchain, nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("Vulkan 1.3"), std::string::npos) << text;
  EXPECT_NE(text.find(" on llvmpipe"), std::string::npos) << text;
}

TEST_F(GraphicsDevice, ConfiguredDeviceThatIsNotThere) {
  LogCapture log;
  // A configured name that matches no device is not an error: the start still succeeds on the
  // device that is there.
  ASSERT_EQ(initGraphics("Imaginary GPU 9000"), "");
  const std::string text = log.text();
  // The text includes the device count and list, so this passes only where llvmpipe is the one
  // device available.
  const std::string note =
      "Your config file asks for 'Imaginary GPU 9000'.\nThat graphics device could not be found.\nThis machine has 1 "
      "device available:\n * llvmpipe";
  // The same note must appear twice, once as a log line and once as a message box, hence two
  // searches with different prefixes.
  EXPECT_NE(text.find("NOTE: " + note), std::string::npos) << text;
  EXPECT_NE(text.find("MESSAGE BOX [QVE Graphics Note]: " + note), std::string::npos) << text;
  EXPECT_NE(text.find("\nQVE will now try that one instead."), std::string::npos) << text;
  EXPECT_NE(text.find("Trying llvmpipe"), std::string::npos) << text;
  EXPECT_NE(text.find("Achieved Vulkan 1.3"), std::string::npos) << text;
}

// A driver that reports Vulkan 1.1 for every device.
PFN_vkGetPhysicalDeviceProperties realProperties;
// Calls the real function first and changes only the version, so the device keeps its name, which
// the test looks for in the error. realProperties must be set before any call gets here.
void oldDriverProperties(VkPhysicalDevice device, VkPhysicalDeviceProperties* properties) {
  realProperties(device, properties);
  properties->apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
}

TEST_F(GraphicsDevice, OldDriverIsSkippedAndTheSurfaceStillFreed) {
  LogCapture log;
  ASSERT_EQ(qv::startGraphicsInstance("qvtest", window_->get()), "");
  // Made after the instance start, because volk writes these pointers when it loads an instance
  // and would replace a fake put in earlier.
  EntryPointSwap swap(vkGetPhysicalDeviceProperties, &oldDriverProperties);
  realProperties = swap.original();
  const std::string error = qv::chooseGraphicsDevice("llvmpipe", window_->get());
  // rfind with position 0 can only match at the very start, so this is a "starts with" check.
  EXPECT_EQ(error.rfind("\nllvmpipe", 0), 0u) << error;
  EXPECT_NE(error.find(" is incompatible:\n * Driver has Vulkan 1.1.0, but QVE requires Vulkan 1.2+.\n\nMake sure "
                       "you have the latest graphics drivers installed.\nYou may need to update them manually"),
            std::string::npos)
      << error;
  EXPECT_EQ(qv::vkDevice.device, nullptr);
  // Kept from its creation, so teardown destroys it (the validation watch reports a
  // surface left at instance destruction).
  EXPECT_NE(qv::displayTargets.surface, nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("MESSAGE BOX [QVE Graphics Note]: QVE is skipping graphics device llvmpipe"), std::string::npos)
      << text;
}

// Reports success with a count of zero, so the caller meets an empty list and not a failed call.
VkResult noDevices(VkInstance, std::uint32_t* count, VkPhysicalDevice*) {
  *count = 0;
  return VK_SUCCESS;
}
VkResult failingDeviceCreation(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*, VkDevice*) {
  return VK_ERROR_INITIALIZATION_FAILED;
}

TEST_F(GraphicsDevice, DriverAnswersThatEndTheChoice) {
  ASSERT_EQ(qv::startGraphicsInstance("qvtest", window_->get()), "");
  {
    EntryPointSwap swap(vkEnumeratePhysicalDevices, &noDevices);
    EXPECT_EQ(qv::chooseGraphicsDevice("", window_->get()), "No Vulkan-compatible devices detected");
  }
  {
    // The first block has already put the real enumeration back; otherwise the choice would end at
    // the empty list and never reach device creation.
    EntryPointSwap swap(vkCreateDevice, &failingDeviceCreation);
    const std::string error = qv::chooseGraphicsDevice("", window_->get());
    EXPECT_NE(error.find("is incompatible:\n * Connection fail."), std::string::npos) << error;
  }
}

// Serves both halves of Vulkan's two-call pattern: a null array gets only the count, and an array
// with room for one entry is filled.
VkResult unormOnlyFormats(VkPhysicalDevice, VkSurfaceKHR, std::uint32_t* count, VkSurfaceFormatKHR* formats) {
  if (formats && *count >= 1) formats[0] = {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  *count = 1;
  return VK_SUCCESS;
}

TEST_F(GraphicsDevice, UnormOnlySurfaceWarnsAndWorks) {
  LogCapture log;
  ASSERT_EQ(qv::startGraphicsInstance("qvtest", window_->get()), "");
  ASSERT_EQ(qv::chooseGraphicsDevice("", window_->get()), "");
  // The device is chosen with the real format list; only set-up sees the reduced one.
  EntryPointSwap swap(vkGetPhysicalDeviceSurfaceFormatsKHR, &unormOnlyFormats);
  ASSERT_EQ(qv::setUpGraphicsDevice(320, 240), "");
  EXPECT_EQ(qv::displayTargets.surfaceFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_NE(qv::displayTargets.swapchain, nullptr);
  EXPECT_NE(log.text().find("WARNING: Non-standard display format"), std::string::npos) << log.text();
}

VkResult noFormats(VkPhysicalDevice, VkSurfaceKHR, std::uint32_t* count, VkSurfaceFormatKHR*) {
  *count = 0;
  return VK_SUCCESS;
}
int semaphoresMade = 0;
PFN_vkCreateSemaphore realCreateSemaphore;
VkResult fourthSemaphoreFails(VkDevice device, const VkSemaphoreCreateInfo* info, const VkAllocationCallbacks* a,
                              VkSemaphore* out) {
  // Calls 1 to 3 reach the driver, call 4 fails, and any later call would go through again.
  if (++semaphoresMade == 4) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return realCreateSemaphore(device, info, a, out);
}

// Set-up that stops after the device exists leaves what it made to teardown, which must
// cope with each stage (the validation watch reports anything left or destroyed twice).
TEST_F(GraphicsDevice, SetUpFailuresAfterTheDeviceChoice) {
  ASSERT_EQ(qv::startGraphicsInstance("qvtest", window_->get()), "");
  ASSERT_EQ(qv::chooseGraphicsDevice("", window_->get()), "");
  {
    EntryPointSwap swap(vkGetPhysicalDeviceSurfaceFormatsKHR, &noFormats);
    EXPECT_EQ(qv::setUpGraphicsDevice(320, 240), "Display error");
  }
  qv::shutdownGraphics();
  ASSERT_EQ(qv::startGraphicsInstance("qvtest", window_->get()), "");
  ASSERT_EQ(qv::chooseGraphicsDevice("", window_->get()), "");
  // The counter is a global and keeps its value between runs, so it is cleared before counting.
  semaphoresMade = 0;
  EntryPointSwap swap(vkCreateSemaphore, &fourthSemaphoreFails);
  realCreateSemaphore = swap.original();
  EXPECT_EQ(qv::setUpGraphicsDevice(320, 240), "Display error");
  // Three semaphores were created before the failure, yet every handle must already read null
  // here, before the test has called any shutdown.
  for (VkSemaphore semaphore : qv::displayTargets.imageAvailable) EXPECT_EQ(semaphore, nullptr);
  for (VkSemaphore semaphore : qv::displayTargets.renderFinished) EXPECT_EQ(semaphore, nullptr);
}

// Teardown after each set-up step that can fail: nothing is left alive (the allocator
// names what is, the validation layer any Vulkan object), and the next start works.
int failAtCall = 0, callsMade = 0;
PFN_vkCreateSemaphore realSemaphore;
PFN_vkCreateRenderPass realRenderPass;
PFN_vkCreateBuffer realBuffer;
// Fails just the call whose number equals failAtCall: with 6, five succeed and the sixth fails.
VkResult failingSemaphore(VkDevice d, const VkSemaphoreCreateInfo* i, const VkAllocationCallbacks* a, VkSemaphore* s) {
  if (++callsMade == failAtCall) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return realSemaphore(d, i, a, s);
}
VkResult failingRenderPass(VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*, VkRenderPass*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
// Picks its victim by size and not by call count; a buffer of any other size goes to the driver.
VkResult failingBuffer(VkDevice d, const VkBufferCreateInfo* i, const VkAllocationCallbacks* a, VkBuffer* b) {
  // The built-in meshes are the set-up's only buffer.
  if (i->size == 56) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return realBuffer(d, i, a, b);
}

TEST_F(GraphicsDevice, EveryFailedSetUpStepTearsDownLeavingNothingAlive) {
  struct Case {
    const char* what;
    const char* expected;
    // restore may be empty. The first case leaves it so, because the loop itself resets the
    // surface format pointer after each case.
    std::function<void()> inject, restore;
  } cases[] = {
      {"no surface formats", "Display error",
       [] { vkGetPhysicalDeviceSurfaceFormatsKHR = &noFormats; }, {}},
      {"no screen render pass", "Display error",
       [] {
         realRenderPass = vkCreateRenderPass;
         vkCreateRenderPass = &failingRenderPass;
       },
       [] { vkCreateRenderPass = realRenderPass; }},
      {"the last frame semaphore", "Display error",
       [] {
         realSemaphore = vkCreateSemaphore;
         vkCreateSemaphore = &failingSemaphore;
         // Calls 1 to 6 make the frame semaphores and call 7 the timeline one, as in the next
         // case. If set-up makes a different number or changes the order, both values must follow.
         failAtCall = 6;
       },
       [] { vkCreateSemaphore = realSemaphore; }},
      {"the timeline semaphore", "Cmd fail",
       [] {
         realSemaphore = vkCreateSemaphore;
         vkCreateSemaphore = &failingSemaphore;
         failAtCall = 7;
       },
       [] { vkCreateSemaphore = realSemaphore; }},
      {"the built-in meshes", "Meshes fail",
       [] {
         realBuffer = vkCreateBuffer;
         vkCreateBuffer = &failingBuffer;
       },
       [] { vkCreateBuffer = realBuffer; }},
  };
  const auto realFormats = vkGetPhysicalDeviceSurfaceFormatsKHR;
  for (const Case& c : cases) {
    LogCapture log;
    ASSERT_EQ(qv::startGraphicsInstance("qvtest", window_->get()), "") << c.what;
    ASSERT_EQ(qv::chooseGraphicsDevice("", window_->get()), "") << c.what;
    // Reset after the device choice, so only semaphores made by setUpGraphicsDevice count.
    callsMade = 0;
    c.inject();
    // EXPECT and not ASSERT, so a mismatch still reaches the restore and shutdown below and the
    // next case starts clear of this one's fake.
    EXPECT_EQ(qv::setUpGraphicsDevice(320, 240), c.expected) << c.what;
    if (c.restore) c.restore();
    vkGetPhysicalDeviceSurfaceFormatsKHR = realFormats;
    // Runs after the real pointers are back, so teardown meets only the partial set-up and no
    // fake. The log is searched afterwards to include what teardown reports.
    qv::shutdownGraphics();
    EXPECT_EQ(log.text().find("still alive"), std::string::npos) << c.what << "\n" << log.text();
    EXPECT_EQ(qv::vkDevice.device, nullptr) << c.what;
  }
  // One complete start after all the failed ones shows that they left nothing behind that blocks
  // it.
  EXPECT_EQ(initGraphics(), "");
}

}  // namespace
