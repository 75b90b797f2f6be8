// The picture of the bundled demo game that scripts/screenshot.sh takes from an Xvfb
// screen: a PNG of the window with the scene's colours where the scene puts them.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_run.h"

namespace {
namespace fs = std::filesystem;

struct Png {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // rows from the top
  unsigned at(int x, int y) const {
    const unsigned char* p = &rgb[(std::size_t(y) * width + x) * 3];
    return unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
  }
};

Png readPng(const fs::path& path) {
  Png out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return out;
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgb = std::move(pixels);
  return out;
}

int red(unsigned c) { return int(c >> 16); }
int green(unsigned c) { return int(c >> 8 & 0xFF); }
int blue(unsigned c) { return int(c & 0xFF); }

std::string hex(unsigned c) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", c);
  return text;
}

TEST(DemoPicture, TheScreenshotShowsTheDemosScene) {
  qvtest::TempFolder folder;
  const fs::path shot = folder.path() / "demo.png";
  // The engine as the engine runs start it: the software device preloaded, so a sanitized
  // build's leak check names its library (see engine_run.cpp). The script's own wait for
  // the scene and the whole run have the engine-run time limit.
  std::ostringstream limit;
  limit << qvtest::engineRunSeconds();
  std::string command = "cd '" + qvtest::sourceRoot().string() + "' && QV_BUILD_DIR='" +
                        qvtest::engineBinary().parent_path().string() +
                        "' QV_SHOT_DELAY=2 QV_SHOT_WAIT=" + limit.str() + " LD_PRELOAD=libvulkan_lvp.so "
                        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
                        "timeout --kill-after=10 " + limit.str() + " bash scripts/screenshot.sh '" +
                        shot.string() + "' > '" + (folder.path() / "log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string log = qvtest::readFile(folder.path() / "log");
  // timeout's status: 124 when its TERM ended the script, 137 when the KILL after it did.
  const bool limitReached = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
  ASSERT_FALSE(limitReached) << "scripts/screenshot.sh was ended at the engine-run time limit of " << limit.str()
                             << " s\n" << log;
  ASSERT_EQ(status, 0) << log;

  const Png p = readPng(shot);
  ASSERT_EQ(p.width, 1280) << log;
  ASSERT_EQ(p.height, 720) << log;
  // The 320 x 180 game fills the window four times over: game pixel (x, y), counted from
  // the bottom, is window pixel (4x + 1, 720 - 4y - 2) in the picture.
  auto game = [&p](int x, int y) { return p.at(4 * x + 1, 720 - 4 * y - 2); };

  // Not blank: many colours, but most of the picture is the dark blue background.
  std::map<unsigned, std::size_t> colours;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) ++colours[p.at(x, y)];
  unsigned background = 0;
  std::size_t backgroundPixels = 0;
  for (const auto& [colour, count] : colours)
    if (count > backgroundPixels) background = colour, backgroundPixels = count;
  EXPECT_GT(colours.size(), 20u);
  EXPECT_GT(backgroundPixels, std::size_t(p.width) * p.height / 2) << hex(background);
  EXPECT_GT(blue(background), red(background) + 20) << hex(background);
  EXPECT_GT(blue(background), green(background) + 20) << hex(background);
  EXPECT_LT(blue(background), 160) << hex(background);

  // The gem at the centre: its pale core however it has turned, gold and orange around it.
  const unsigned core = game(160, 90);
  EXPECT_GT(red(core), 220) << hex(core);
  EXPECT_GT(green(core), 220) << hex(core);
  std::size_t gold = 0;
  for (int y = 70; y <= 110; ++y)
    for (int x = 140; x <= 180; ++x) {
      const unsigned c = game(x, y);
      gold += red(c) > 180 && green(c) >= 100 && green(c) < 220 && blue(c) < 60;
    }
  EXPECT_GT(gold, 50u);

  // The ground map, drawn at 0.4 of its size from its pre-rendered chunk image the
  // right way up: brown earth under a green grass line along the bottom, the grey stone
  // ledge above it in the middle.
  const unsigned earth = game(10, 3), grass = game(10, 11), ledge = game(140, 27);
  EXPECT_GT(red(earth), blue(earth) + 40) << hex(earth);
  EXPECT_GT(green(grass), red(grass) + 40) << hex(grass);
  EXPECT_GT(green(ledge), 120) << hex(ledge);
  EXPECT_LT(std::abs(red(ledge) - green(ledge)), 30) << hex(ledge);

  // The radar canvas in the top right corner: its green background inside a light frame.
  const unsigned radar = game(252, 140);
  EXPECT_GT(green(radar), red(radar) + 20) << hex(radar);
  EXPECT_GT(green(radar), blue(radar)) << hex(radar);
  EXPECT_NE(game(248, 150), background) << "the radar's frame";
  EXPECT_EQ(game(246, 150), background) << "left of the radar";
}

}  // namespace
