// The game size: requests, the letterbox and the follow view.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/canvas.h"
#include "graphics/game_size.h"
#include "graphics/lua_game_size.h"
#include "graphics/vulkan/device.h"
#include "support/vulkan_display.h"

namespace {

TEST(GameSizeRules, LockRequestsAreClamped) {
  // The inputs are 64-bit and the outputs 32-bit, so a request has to be clamped before it is
  // narrowed. Each axis is clamped on its own, to 1..7680 across and 1..4320 down: 0 and -5 both
  // become 1, and 7681 x 4321 becomes 7680 x 4320.
  struct Case {
    std::int64_t width, height;
    std::int32_t expectedWidth, expectedHeight;
  } cases[] = {
      {0, -5, 1, 1}, {10000, 10000, 7680, 4320}, {320, 240, 320, 240}, {7680, 4320, 7680, 4320}, {7681, 4321, 7680, 4320},
  };
  for (const Case& c : cases) {
    std::int32_t w, h;
    qv::clampGameSize(c.width, c.height, w, h);
    EXPECT_EQ(w, c.expectedWidth) << c.width;
    EXPECT_EQ(h, c.expectedHeight) << c.height;
  }
}

// The arguments go through the Lua integer conversion: numbers without an exact integer
// value and non-numbers (numeric strings too) read as 0, then clamp.
TEST(GameSizeRules, LockGameSizeReadsItsArgumentsAsLuaIntegers) {
  // A rejected argument spoils only its own axis: 320.5 reads as 0 and clamps to 1 while the 24
  // beside it stands. 24.0 has an exact integer value and passes; 2^70 is a float beyond the
  // integer range and ends as 1.
  struct Case {
    const char* arguments;
    std::int32_t width, height;
  } cases[] = {
      {"320, 240", 320, 240},  {"320.5, 24", 1, 24},  {"'100', '50'", 1, 1}, {"100, '50'", 100, 1},
      {"24.0, 2^70", 24, 1}, {"nil, true", 1, 1},   {"0/0, -1/0", 1, 1},
  };
  // The state opens no standard libraries, so the argument strings can use only literals and
  // operators.
  lua_State* L = luaL_newstate();
  ASSERT_TRUE(qv::registerLuaGlobals(L, qv::gameSizeGlobals));
  // The request is a global that outlives this test, so it is put back after the loop.
  const qv::GameSize saved = qv::requestedGameSize;
  for (const Case& c : cases) {
    ASSERT_EQ(luaL_dostring(L, (std::string("lockGameSize(") + c.arguments + ")").c_str()), LUA_OK) << c.arguments;
    EXPECT_EQ(qv::requestedGameSize.gameWidth, c.width) << c.arguments;
    EXPECT_EQ(qv::requestedGameSize.gameHeight, c.height) << c.arguments;
    EXPECT_FALSE(qv::requestedGameSize.followsWindow) << c.arguments;
  }
  qv::requestedGameSize = saved;
  lua_close(L);
}

TEST(GameSizeRules, Letterbox) {
  // The smaller of the two ratios sets the picture's size, and the spare space is halved into an
  // offset. For the wider window 1080 / 240 = 4.5, so the width is 320 * 4.5 = 1440 and the left
  // offset (1920 - 1440) / 2 = 240. The zero-sized rows expect a scale of 1, where a plain
  // division would give no finite number.
  struct Case {
    const char* what;
    qv::GameSize size;
    qv::MouseView expected;
  } cases[] = {
      {"wider window", {320, 240, 1920, 1080, 1920, 1080, false}, {240, 0, 1440, 1080, 1 / 4.5, 1 / 4.5}},
      {"taller window", {320, 240, 1000, 1000, 1000, 1000, false}, {0, 125, 1000, 750, 1 / 3.125, 1 / 3.125}},
      {"equal ratios take the second branch", {320, 240, 640, 480, 640, 480, false}, {0, 0, 640, 480, 0.5, 0.5}},
      {"a swapchain of twice the window's pixels", {320, 240, 1280, 960, 640, 480, false}, {0, 0, 2560, 1920, 0.125, 0.125}},
      {"no swapchain yet", {320, 240, 0, 0, 0, 0, false}, {0, 0, 0, 0, 1, 1}},
      {"a window of zero height", {320, 240, 640, 0, 640, 0, false}, {0, 0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const qv::MouseView v = qv::letterboxView(c.size);
    EXPECT_EQ(v.xOffset, c.expected.xOffset) << c.what;
    EXPECT_EQ(v.yOffset, c.expected.yOffset) << c.what;
    EXPECT_EQ(v.width, c.expected.width) << c.what;
    EXPECT_EQ(v.height, c.expected.height) << c.what;
    EXPECT_DOUBLE_EQ(v.xScale, c.expected.xScale) << c.what;
    EXPECT_DOUBLE_EQ(v.yScale, c.expected.yScale) << c.what;
    EXPECT_TRUE(std::isfinite(v.xScale) && std::isfinite(v.yScale)) << c.what;
  }
}

TEST(GameSizeRules, FollowViewKeepsTheOffsets) {
  // The old size and scale differ from every value expected below, so a view that merely copied
  // them would fail.
  qv::MouseView previous{0, 0, 9, 9, 3, 3};
  const qv::MouseView v = qv::followView({800, 600, 800, 600, 400, 300, true}, previous);
  EXPECT_EQ(v.width, 800u);
  EXPECT_EQ(v.height, 600u);
  EXPECT_DOUBLE_EQ(v.xScale, 0.5);
  EXPECT_DOUBLE_EQ(v.yScale, 0.5);
  // With all sizes zero the scale falls back to 1, neither 0 / 0 nor the previous 3.
  const qv::MouseView none = qv::followView({0, 0, 0, 0, 0, 0, true}, previous);
  EXPECT_DOUBLE_EQ(none.xScale, 1.0);
}

class GameCanvas : public qvtest::GraphicsTest {};

// A locked game size whose canvas the device refuses: drawing goes on into the window over
// the game's background, and the canvas is made, with that background, once the window
// changes and the device has room again.
TEST_F(GameCanvas, OneThatCannotBeMadeLeavesTheWindowAndIsTriedAgain) {
  ASSERT_EQ(initGraphics(), "");
  qv::updateDisplaySize();
  ASSERT_FALSE(qv::windowCanvas.clearValues.empty());
  // Blue marks the background so that it can be followed from canvas to canvas.
  qv::windowCanvas.clearValues[0].color = {{0, 0, 1, 1}};  // the game's background
  // Alpha is tested too, because it tells the opaque background from transparent black.
  auto blue = [](const std::vector<VkClearValue>& clear) {
    return !clear.empty() && clear[0].color.float32[2] == 1.0f && clear[0].color.float32[3] == 1.0f;
  };
  PFN_vkCreateImage real = vkCreateImage;
  // vkCreateImage is a global function pointer, so this makes every image creation through it fail
  // until the real one is put back.
  vkCreateImage = [](VkDevice, const VkImageCreateInfo*, const VkAllocationCallbacks*, VkImage*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  };
  qv::requestedGameSize.gameWidth = 32;
  qv::requestedGameSize.gameHeight = 18;
  qv::requestedGameSize.followsWindow = false;
  qv::updateDisplaySize();
  // Restored before the checks, so that the later attempt can succeed.
  vkCreateImage = real;
  EXPECT_EQ(qv::gameCanvas, nullptr);
  EXPECT_EQ(qv::defaultCanvas(), &qv::windowCanvas);
  EXPECT_TRUE(blue(qv::windowCanvas.clearValues));
  qv::closeCanvasStack();
  EXPECT_EQ(qv::currentCanvas, &qv::windowCanvas);
  // Nothing changed: no new attempt.
  qv::updateDisplaySize();
  // Image creation works again by now, so a canvas still null shows that none was tried.
  EXPECT_EQ(qv::gameCanvas, nullptr);
  // The game size stays 32 x 18; the changed window width alone brings on the new attempt.
  qv::requestedGameSize.windowWidth += 10;
  qv::updateDisplaySize();
  ASSERT_NE(qv::gameCanvas, nullptr);
  EXPECT_EQ(qv::gameCanvas->width, 32u);
  EXPECT_EQ(qv::gameCanvas->height, 18u);
  EXPECT_EQ(qv::defaultCanvas(), qv::gameCanvas);
  // The background is the game image's; the bars around it are transparent black.
  EXPECT_TRUE(blue(qv::gameCanvas->clearValues));
  EXPECT_EQ(qv::windowCanvas.clearValues[0].color.float32[3], 0.0f);
}

}  // namespace
