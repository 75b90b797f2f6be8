// The start-up road's renderer step when the renderer cannot display: a window the
// Vulkan driver cannot draw on (made without Vulkan) stands in for a machine whose
// driver fails, which the software device never does.
#include "core/renderer_start.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/window_record.h"
#include "graphics/vulkan/device.h"
#include "support/log_capture.h"
#include "support/vulkan_display.h"

namespace {

TEST(RendererStart, AFailureIsLoggedAndBoxedAndEndsTheRoad) {
  qvtest::useVulkanDisplay();  // also sends message boxes to the log
  qv::WindowRecord record;
  record.window = SDL_CreateWindow("no Vulkan", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(record.window, nullptr) << SDL_GetError();
  record.width = 320;
  record.height = 240;
  qvtest::LogCapture log;
  EXPECT_FALSE(qv::startRenderer(record));
  qv::shutdownGraphics();
  SDL_DestroyWindow(record.window);
  const std::string text = log.text();
  const std::string message = "Quorvantis Engine cannot display properly on this system.\n";
  EXPECT_EQ(text.rfind("ERROR: " + message, 0), 0u) << text;
  EXPECT_NE(text.find("\nMESSAGE BOX [QVE Graphics Error]: " + message), std::string::npos) << text;
}

}  // namespace
