#include <gtest/gtest.h>

#include <cstdlib>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {

bool near(unsigned pixel, unsigned expected) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((pixel >> shift) & 255) - int((expected >> shift) & 255)) > 4) return false;
  return true;
}

constexpr unsigned kFloor = 0x785532, kBackground = 0x3f4b6c;

// The ball is shaded from orange to yellow: its red and blue stay, its green varies.
size_t ballPixels(const qvtest::WindowPicture& picture) {
  size_t count = 0;
  for (unsigned pixel : picture.pixels) count += near(pixel & 0xff00ff, 0xe6003c);
  return count;
}

// The demo game's ground: its Tiled map loads with its tileset, its solid objects become
// static shapes, and the balls the scene drops come to rest on them (two on the ledge,
// one on the floor); the window shows the map's chunk image and the balls.
TEST(DemoGroundRun, TheBallsComeToRestOnTheMapsShapes) {
  qvtest::EngineRun run = qvtest::demoGameRun();
  qvtest::WindowPicture picture;
  // The window is read until it shows the ground and the balls: after the line, a busy
  // machine may still show frames from before the ground's chunk image reached the window.
  // The run's time limit bounds the wait.
  run.whileRunning = [&picture](const std::string& output) {
    if (output.find("Demo ground: the balls came to rest") == std::string::npos) return false;
    picture = qvtest::windowPicture(qvtest::sharedDisplay(), "Quorvantis Demo 1.0");
    return picture.width == 1280 && picture.height == 720 && near(picture.fromBottom(10, 10), kFloor) &&
           ballPixels(picture) > 3u * 200;
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Demo ground: Demo ground, 50 x 6 tiles, 2 solid shapes, 3 balls")) << result.output;
  // The ledge's top is 80 px up and the floor's 32: balls of radius 8 rest on them.
  EXPECT_TRUE(result.contains("Demo ground: the balls came to rest at heights 88, 88, ")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  ASSERT_EQ(picture.width, 1280);
  ASSERT_EQ(picture.height, 720);
  // The scene, drawn at 0.4 of its size onto the 320 x 180 game image that fills the
  // window four times over: the ground's pre-rendered chunk runs along the bottom, its
  // floor tiles brown, and the three balls (the tileset's yellow ball tile) lie on it.
  for (int x : {10, 400, 1270}) {
    EXPECT_PRED2(near, picture.fromBottom(x, 10), kFloor) << x;
    EXPECT_PRED2(near, picture.fromBottom(x, 300), kBackground) << x;
  }
  EXPECT_GT(ballPixels(picture), 3u * 200) << "each ball covers some 400 window pixels";
}

}  // namespace
