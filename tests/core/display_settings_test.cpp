/*
 * Runs one table of display settings through the clamp and compares the game, window, minimum and
 * maximum sizes afterwards. The expected values show limits of 192 x 48 and 7680 x 4320 for
 * windows, while a game may be as small as 1 x 1.
 */
#include <gtest/gtest.h>

#include "core/display_settings.h"

namespace {

// The tables fill this by position, so the order of the fields must match theirs.
struct Sizes {
  int gameW, gameH, winW, winH, minW, minH, maxW, maxH;
};

TEST(DisplaySettings, ClampsWindowLimitsAndSizes) {
  struct Case {
    const char* what;
    Sizes in, out;
  };
  // A window size of -1 takes the game's size and is then held to the limits: a 3 x 2 game gets a
  // 192 x 48 window but stays 3 x 2 itself. A limit of -1 becomes the smallest or largest window
  // size.
  const Case cases[] = {
      {"small minimum, no maximum, window follows the game", {640, 480, -1, -1, 100, 20, -1, -1},
       {640, 480, 640, 480, 192, 48, 7680, 4320}},
      {"a maximum below the minimum swaps with it", {640, 480, -1, -1, 800, 600, 400, 300},
       {640, 480, 640, 480, 400, 300, 800, 600}},
      {"a tiny game's window is raised to the minimum", {3, 2, -1, -1, -1, -1, -1, -1},
       {3, 2, 192, 48, 192, 48, 7680, 4320}},
      {"sizes beyond the largest window", {9000, 5000, 9000, 9000, 9000, 9000, 10000, 10000},
       {7680, 4320, 7680, 4320, 7680, 4320, 7680, 4320}},
      {"an explicit window size within the limits", {320, 240, 1000, 700, 200, 100, 1200, 800},
       {320, 240, 1000, 700, 200, 100, 1200, 800}},
      {"a window larger than the maximum", {320, 240, 1000, 700, 200, 100, 800, 600},
       {320, 240, 800, 600, 200, 100, 800, 600}},
      {"a small maximum is raised to the smallest window", {0, -4, -1, -1, -1, -1, 10, 10},
       {1, 1, 192, 48, 192, 48, 192, 48}},
  };
  for (const Case& c : cases) {
    qv::DisplaySettings s;
    s.gameWidth = c.in.gameW, s.gameHeight = c.in.gameH;
    s.windowWidth = c.in.winW, s.windowHeight = c.in.winH;
    s.minWidth = c.in.minW, s.minHeight = c.in.minH;
    s.maxWidth = c.in.maxW, s.maxHeight = c.in.maxH;
    qv::clampDisplaySettings(s);
    // Names the case in a failure of any check below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.gameWidth, c.out.gameW);
    EXPECT_EQ(s.gameHeight, c.out.gameH);
    EXPECT_EQ(s.windowWidth, c.out.winW);
    EXPECT_EQ(s.windowHeight, c.out.winH);
    EXPECT_EQ(s.minWidth, c.out.minW);
    EXPECT_EQ(s.minHeight, c.out.minH);
    EXPECT_EQ(s.maxWidth, c.out.maxW);
    EXPECT_EQ(s.maxHeight, c.out.maxH);
  }
}

}  // namespace
