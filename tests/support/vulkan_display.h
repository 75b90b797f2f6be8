#pragma once
// What graphics tests share: a real Vulkan window on the shared Xvfb display with the
// software device, the validation layer reporting to a debug messenger (any validation
// error fails the test), and a fixture that brings the renderer up and takes it down.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"

struct SDL_Window;

namespace qv {
struct CommandRecorder;
}

namespace qvtest {

// Points this process at the shared Xvfb server, SDL's x11 driver, a private runtime folder
// and the software Vulkan device, and starts SDL video. Safe to call again.
void useVulkanDisplay();

// A hidden Vulkan window, destroyed with the object.
class VulkanWindow {
 public:
  explicit VulkanWindow(int width = 320, int height = 240);
  ~VulkanWindow();
  VulkanWindow(const VulkanWindow&) = delete;
  VulkanWindow& operator=(const VulkanWindow&) = delete;
  SDL_Window* get() const { return window_; }

 private:
  SDL_Window* window_ = nullptr;
};

// Installs the validation watch for the instances created while it lives.
class ValidationWatch {
 public:
  ValidationWatch();
  ~ValidationWatch();
  std::vector<std::string> errors() const;

 private:
  static unsigned int callback(unsigned int severity, unsigned int types, const void* data, void* self);
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

// Records an empty render pass over the acquired swapchain image (it clears the image), as
// the smallest frame that draws into it.
void recordScreenPass(qv::CommandRecorder& recorder);

// Brings the renderer up on a fresh window (set-up stage by stage so a test can change the
// driver's answers in between) and takes it down, failing on any validation error.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The whole initGraphicsDevice; "" on success.
  std::string initGraphics(const std::string& deviceName = "");

  // Set by a fixture before SetUp: the device gets a transfer-only queue family through the
  // tests' layer (support/vulkan_layers.h), stacked below the validation layer, so that
  // uploads go through the transfer queue and its ownership transfers. initGraphics then
  // fails the test unless the layer ran and the engine took that family for its copies.
  bool transferFamily_ = false;

  std::unique_ptr<VulkanWindow> window_;
  std::unique_ptr<ValidationWatch> watch_;
};

}  // namespace qvtest
