#include "support/vulkan_display.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "core/event_loop.h"
#include "core/log.h"
#include "core/window_record.h"
#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/instance.h"
#include "graphics/vulkan/swapchain.h"
#include "support/engine_run.h"
#include "support/vulkan_layers.h"

namespace qvtest {

void useVulkanDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    static TempFolder runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("DISPLAY", sharedDisplay().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("QV_MESSAGE_BOX", "log", 1);
    // The loader unloads the driver with the last instance; kept loaded, what it leaks
    // (once per process, in code it compiles while drawing) still names its library at
    // exit, where the leak check's suppressions can match it.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  });
  // Another test in this process may have started video on another driver.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (SDL_WasInit(SDL_INIT_VIDEO) && driver && std::strcmp(driver, "x11") != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
}

VulkanWindow::VulkanWindow(int width, int height) {
  window_ = SDL_CreateWindow("qv test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                             SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  EXPECT_NE(window_, nullptr) << SDL_GetError();
}

VulkanWindow::~VulkanWindow() {
  if (window_) SDL_DestroyWindow(window_);
}

ValidationWatch::ValidationWatch() {
  qv::instanceDebugHook.callback = reinterpret_cast<PFN_vkDebugUtilsMessengerCallbackEXT>(&ValidationWatch::callback);
  qv::instanceDebugHook.userData = this;
}

ValidationWatch::~ValidationWatch() { qv::instanceDebugHook = {}; }

std::vector<std::string> ValidationWatch::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

unsigned int ValidationWatch::callback(unsigned int severity, unsigned int, const void* data, void* self) {
  const auto* message = static_cast<const VkDebugUtilsMessengerCallbackDataEXT*>(data);
  auto* watch = static_cast<ValidationWatch*>(self);
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    std::lock_guard lock(watch->mutex_);
    watch->errors_.push_back(message->pMessage ? message->pMessage : "(no text)");
  } else {
    std::fprintf(stderr, "validation: %s\n", message->pMessage ? message->pMessage : "");
  }
  return VK_FALSE;
}

void GraphicsTest::SetUp() {
  useVulkanDisplay();
  // The loader reads these when the instance is made.
  if (transferFamily_)
    for (const auto& [name, value] : transferFamilyEnvironment(false)) setenv(name.c_str(), value.c_str(), 1);
  window_ = std::make_unique<VulkanWindow>();
  ASSERT_NE(window_->get(), nullptr);
  watch_ = std::make_unique<ValidationWatch>();
}

void GraphicsTest::TearDown() {
  // What the test's engine calls posted for an event loop that never ran (a view for the
  // mouse, a title), with their payloads: once an earlier test in the process registered
  // the engine's event type they are really queued, and video's end would drop them unfreed.
  qv::discardQueuedUserEvents();
  qv::shutdownGraphics();
  for (const std::string& error : watch_->errors()) ADD_FAILURE() << "validation: " << error;
  watch_.reset();
  window_.reset();
  if (transferFamily_)
    for (const auto& [name, value] : transferFamilyEnvironment(false)) unsetenv(name.c_str());
}

void recordScreenPass(qv::CommandRecorder& recorder) {
  auto begin = qv::vkRecord<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  VkClearValue clear{};
  begin.renderPass = qv::displayTargets.screenRenderPass;
  begin.framebuffer = qv::displayTargets.framebuffers[qv::displayTargets.imageIndex];
  begin.renderArea = qv::displayTargets.renderArea;
  begin.clearValueCount = 1;
  begin.pClearValues = &clear;
  vkCmdBeginRenderPass(recorder.current, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdEndRenderPass(recorder.current);
}

std::string GraphicsTest::initGraphics(const std::string& deviceName) {
  int width = 0, height = 0;
  SDL_Vulkan_GetDrawableSize(window_->get(), &width, &height);
  std::string error =
      qv::initGraphicsDevice(deviceName, "qvtest", window_->get(), std::uint32_t(width), std::uint32_t(height));
  if (transferFamily_ && error.empty()) {
    // The loader skips a layer it cannot find without a word.
    EXPECT_TRUE(processMapsLibrary(0, "libVkLayer_qv_transfer_family.so"));
    EXPECT_NE(qv::vkDevice.transferQueue, qv::vkDevice.graphicsQueue);
    EXPECT_EQ(qv::vkDevice.queues.size(), 2u);
  }
  return error;
}

}  // namespace qvtest
